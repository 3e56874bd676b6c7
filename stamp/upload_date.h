// The upload date every record receives: a packed date and time in the board
// system's file-date format, date word high, time word (always 0) low.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stamp {

using UploadDate = std::uint32_t;

// A record's date field: four bytes, least significant first, whatever the
// machine's order.
inline UploadDate ReadDateField(const std::uint8_t* field) {
  return field[0] | field[1] << 8 | field[2] << 16 | static_cast<UploadDate>(field[3]) << 24;
}
inline void WriteDateField(std::uint8_t* field, UploadDate date) {
  for (int i = 0; i < 4; ++i) field[i] = static_cast<std::uint8_t>(date >> (8 * i));
}

// "1994-01-02": the date word alone, the fields as it holds them, even where
// they make no date.
std::string FormatDateWord(UploadDate date);
// The same, with " 03:04:05" after it when the time word is not 00:00:00.
std::string FormatUploadDate(UploadDate date);

// Blanks first, an optional sign, then decimal digits or "$" and hexadecimal
// digits, running to the end. Anything else is no number (nullopt).
std::optional<std::int32_t> ParseNumber(std::string_view text);

// Packs in 16-bit arithmetic: no field is masked, so a month above 15 carries
// into the year bits and a year outside 1980..2107 wraps.
std::uint16_t DateWord(std::uint16_t year, std::uint16_t month,
                       std::uint16_t day);

// Which answer is no number, if any; they are judged year, month, day.
enum class DateAnswerError { None, Year, Month, Day };

struct DateResult {
  DateAnswerError error = DateAnswerError::None;
  UploadDate date = 0;
};

// The run's date from the three answers; which answer is no number is for
// the front end to say.
DateResult EvaluateDate(std::string_view year, std::string_view month,
                        std::string_view day);

}  // namespace stamp
