// Dates as the operator types them and the date word each must give, worked
// out by hand rather than by the code under test: a month or day past its
// end carried on, a year outside the seven bits wrapped.
#pragma once

#include <cstdint>

namespace restamp_test {

struct TypedDate {
  const char* year;
  const char* month;
  const char* day;
  std::uint16_t word;
};

inline constexpr TypedDate kTypedDates[] = {
    {"1994", "12", "31", 0x1D9F}, {"1980", "1", "1", 0x0021},
    {"1994", "13", "1", 0x1DA1},  {"1994", "16", "1", 0x1E01},
    {"1994", "12", "32", 0x1DA0}, {"1994", "1", "0", 0x1C20},
    {"1979", "1", "1", 0xFE21},   {"2108", "1", "1", 0x0021},
    {"0000", "1", "1", 0x8821},   {"1994", "-1", "1", 0x1BE1},
};

}  // namespace restamp_test
