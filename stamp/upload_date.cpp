/*
 * Turns three typed answers into one packed date, and packed dates back into text. EvaluateDate
 * parses each answer with ParseNumber, stops at the first that is no number, and packs the rest
 * through DateWord above a zero time word. Neither direction checks the calendar: the formatters
 * print whatever the bit fields hold.
 */
#include "stamp/upload_date.h"

#include <cstdio>

namespace stamp {
namespace {

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<std::int32_t> ParseNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  // Empty or blank text, a lone sign and a lone "$" all end here.
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    int digit = DigitValue(text[i], hex);
    if (digit < 0) return std::nullopt;
    // The limit below is tested after each digit, so this cannot overflow 64 bits. The sign comes
    // last, so -2147483648 is refused too.
    value = value * (hex ? 16 : 10) + digit;
    if (value > INT32_MAX) return std::nullopt;  // far beyond four characters
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

std::uint16_t DateWord(std::uint16_t year, std::uint16_t month,
                       std::uint16_t day) {
  // 1994-01-02 gives 14 * 512 + 1 * 32 + 2 = 7202.
  std::uint16_t a = static_cast<std::uint16_t>(year - 1980);
  a = static_cast<std::uint16_t>(a * 512);
  std::uint16_t b = static_cast<std::uint16_t>(month * 32);
  return static_cast<std::uint16_t>(a + b + day);
}

DateResult EvaluateDate(std::string_view year, std::string_view month,
                        std::string_view day) {
  auto y = ParseNumber(year);
  if (!y) return {DateAnswerError::Year};
  auto m = ParseNumber(month);
  if (!m) return {DateAnswerError::Month};
  auto d = ParseNumber(day);
  if (!d) return {DateAnswerError::Day};
  constexpr std::uint16_t kTimeWord = 0;  // 00:00:00
  // Held in 32 bits so that the shift keeps the whole word. The casts keep each number's low 16
  // bits: 67530 packs as 1994.
  std::uint32_t date = DateWord(static_cast<std::uint16_t>(*y),
                                static_cast<std::uint16_t>(*m),
                                static_cast<std::uint16_t>(*d));
  return {DateAnswerError::None, date << 16 | kTimeWord};
}

std::string FormatDateWord(UploadDate date) {
  const unsigned word = date >> 16;
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", (word >> 9) + 1980, (word >> 5) & 15,
                word & 31);
  return text;
}

std::string FormatUploadDate(UploadDate date) {
  const unsigned time = date & 0xFFFF;
  std::string result = FormatDateWord(date);
  if (time != 0) {
    char text[16];
    // Seconds are stored halved, so time word 0x1882 prints as 03:04:04.
    std::snprintf(text, sizeof text, " %02u:%02u:%02u", time >> 11, (time >> 5) & 63,
                  (time & 31) * 2);
    result += text;
  }
  return result;
}

}  // namespace stamp
