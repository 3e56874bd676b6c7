#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "stamp/upload_date.h"

namespace {

using stamp::DateAnswerError;
using stamp::EvaluateDate;
using stamp::ParseNumber;

struct NumberCase {
  std::string text;
  std::optional<int> value;
};

TEST(ParseNumber, AcceptsAndRefusesAsTheBoardDid) {
  const NumberCase cases[] = {
      {"1", 1},       {"01", 1},      {"+1", 1},      {" 1", 1},
      {"  94", 94},   {"0000", 0},    {"-0", 0},      {"-1", -1},
      {"$C", 12},     {"$c", 12},     {"$7CA", 1994}, {"-$F", -15},
      {"9999", 9999}, {"-999", -999},
      {"", std::nullopt},     {"    ", std::nullopt}, {"1 ", std::nullopt},
      {"\t1", std::nullopt},  {"+", std::nullopt},    {"-", std::nullopt},
      {"$", std::nullopt},    {"+$", std::nullopt},   {"- 1", std::nullopt},
      {"19x4", std::nullopt}, {"1.94", std::nullopt}, {"1e2", std::nullopt},
      {"+-1", std::nullopt},  {"$G", std::nullopt},   {"12a", std::nullopt},
      {"abcd", std::nullopt}, {"zz", std::nullopt},   {"$ 1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseNumber(c.text), c.value) << "text \"" << c.text << "\"";
  }
}

struct DateCase {
  std::string year, month, day;
  unsigned word;
};

TEST(EvaluateDate, PacksTheDateWordWithCarriesAndWraps) {
  const DateCase cases[] = {
      {"1994", "12", "31", 0x1D9F}, {"1980", "1", "1", 0x0021},
      {"1994", "13", "1", 0x1DA1},  {"1994", "16", "1", 0x1E01},
      {"1994", "12", "32", 0x1DA0}, {"1994", "1", "0", 0x1C20},
      {"1979", "1", "1", 0xFE21},   {"2108", "1", "1", 0x0021},
      {"0000", "1", "1", 0x8821},   {"1994", "-1", "1", 0x1BE1},
      {"  94", "1", "1", 0x4421},  // year 94 wraps to the bits of 2014
      {"$7CA", "$c", "31", 0x1D9F},
  };
  for (const auto& c : cases) {
    auto result = EvaluateDate(c.year, c.month, c.day);
    EXPECT_EQ(result.error, DateAnswerError::None) << c.year;
    // The time word, the low half, is always 00:00:00.
    EXPECT_EQ(result.date, c.word << 16)
        << c.year << "/" << c.month << "/" << c.day;
  }
}

TEST(EvaluateDate, NamesTheFirstAnswerThatIsNoNumber) {
  struct Case {
    std::string year, month, day;
    DateAnswerError error;
  };
  const Case cases[] = {
      {"abcd", "zz", "", DateAnswerError::Year},
      {"    ", "1", "1", DateAnswerError::Year},
      {"19x4", "1", "1", DateAnswerError::Year},
      {"1994", "1 ", "1", DateAnswerError::Month},
      {"1994", "", "1", DateAnswerError::Month},
      {"1994", "1", "", DateAnswerError::Day},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EvaluateDate(c.year, c.month, c.day).error, c.error)
        << c.year << "/" << c.month << "/" << c.day;
  }
}

}  // namespace
