// The number parser and the date packing on arbitrary answers, no longer
// than the fields: never undefined behaviour, a number only where the
// parser's grammar allows one, and a calendar date read back field by field.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "stamp/upload_date.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Whatever it holds, a number needs at least one digit.
bool HasDigit(const std::string& text) {
  return text.find_first_of("0123456789abcdefABCDEF") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string year = input.ConsumeRandomLengthString(4);
  const std::string month = input.ConsumeRandomLengthString(2);
  const std::string day = input.ConsumeRandomLengthString(2);
  const std::string longer = input.ConsumeRandomLengthString(64);

  for (const std::string* text : {&year, &month, &day, &longer}) {
    if (auto n = stamp::ParseNumber(*text)) {
      Check(HasDigit(*text));
      if (text->size() <= 4) Check(*n >= -999 && *n <= 9999);
    }
  }
  const stamp::DateResult result = stamp::EvaluateDate(year, month, day);
  if (result.error == stamp::DateAnswerError::None) {
    Check((result.date & 0xFFFF) == 0);  // 00:00:00
  }

  // Dates the word can hold come back as they went in.
  const auto y = input.ConsumeIntegralInRange<std::uint16_t>(1980, 2107);
  const auto m = input.ConsumeIntegralInRange<std::uint16_t>(1, 12);
  const auto d = input.ConsumeIntegralInRange<std::uint16_t>(1, 31);
  const std::uint16_t word = stamp::DateWord(y, m, d);
  Check((word >> 9) + 1980 == y && ((word >> 5) & 15) == m && (word & 31) == d);
  stamp::DateWord(input.ConsumeIntegral<std::uint16_t>(),
                  input.ConsumeIntegral<std::uint16_t>(),
                  input.ConsumeIntegral<std::uint16_t>());
  return 0;
}
