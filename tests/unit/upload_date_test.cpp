/*
 * Checks how typed answers become numbers and how three of them become a packed date. ParseNumber
 * is tried alone on single texts. EvaluateDate takes year, month and day as texts and gives back a
 * date with an error, so good answers are checked for both and bad ones for the error alone.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "date_words.h"
#include "stamp/upload_date.h"

namespace {

using stamp::DateAnswerError;
using stamp::EvaluateDate;
using stamp::ParseNumber;

struct NumberCase {
  std::string text;
  // nullopt means refused, which keeps "" apart from "0000", whose value is 0.
  std::optional<int> value;
};

// Blanks may only lead; after them come a sign, then $ for hexadecimal, so "-$F" is -15 but "- 1"
// and "$ 1" are refused.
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

TEST(EvaluateDate, PacksTheDateWordWithCarriesAndWraps) {
  std::vector<restamp_test::TypedDate> cases(std::begin(restamp_test::kTypedDates),
                                             std::end(restamp_test::kTypedDates));
  // 94 - 1980 is -1886, whose low seven bits are 34.
  cases.push_back({"  94", "1", "1", 0x4421});  // year 94 wraps to the bits of 2014
  // Hexadecimal answers for 1994, 12 and 31: 14 * 512 + 12 * 32 + 31 = 7583, or 0x1D9F.
  cases.push_back({"$7CA", "$c", "31", 0x1D9F});
  for (const auto& c : cases) {
    auto result = EvaluateDate(c.year, c.month, c.day);
    EXPECT_EQ(result.error, DateAnswerError::None) << c.year;
    // The time word, the low half, is always 00:00:00.
    EXPECT_EQ(result.date, static_cast<stamp::UploadDate>(c.word) << 16)
        << c.year << "/" << c.month << "/" << c.day;
  }
}

// The first row's answers are all bad and must give Year.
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
