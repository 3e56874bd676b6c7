#include <gtest/gtest.h>

#include <array>
#include <cstdint>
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

TEST(DateField, IsFourBytesLeastSignificantFirst) {
  struct Case {
    std::array<std::uint8_t, 4> bytes;
    stamp::UploadDate date;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x9F, 0x1D}, 0x1D9F0000},
      {{0x83, 0x18, 0x21, 0x00}, 0x00211883},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF},
      {{0x01, 0x02, 0x03, 0x84}, 0x84030201},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stamp::ReadDateField(c.bytes.data()), c.date) << std::hex << c.date;
    // Written into a record, the field's neighbours stay as they were.
    std::array<std::uint8_t, 6> record{0xAA, 0, 0, 0, 0, 0x55};
    stamp::WriteDateField(record.data() + 1, c.date);
    EXPECT_EQ(record, (std::array<std::uint8_t, 6>{0xAA, c.bytes[0], c.bytes[1], c.bytes[2],
                                                   c.bytes[3], 0x55}))
        << std::hex << c.date;
  }
}

TEST(FormatUploadDate, ShowsTheFieldsAsTheWordsHoldThem) {
  struct Case {
    stamp::UploadDate date;
    const char* day;   // the date word alone
    const char* full;  // with the time word where it is not 00:00:00
  };
  const Case cases[] = {
      {0x1D9F0000, "1994-12-31", "1994-12-31"},
      {0x00210000, "1980-01-01", "1980-01-01"},
      {0x1C200000, "1994-01-00", "1994-01-00"},           // day 0, no date
      {0xFFFF0000, "2107-15-31", "2107-15-31"},           // month 15, no date
      {0x1D9F1883, "1994-12-31", "1994-12-31 03:04:06"},  // seconds in twos
      {0x00210001, "1980-01-01", "1980-01-01 00:00:02"},
      {0x0000FFFF, "1980-00-00", "1980-00-00 31:63:62"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stamp::FormatDateWord(c.date), c.day) << std::hex << c.date;
    EXPECT_EQ(stamp::FormatUploadDate(c.date), c.full) << std::hex << c.date;
  }
}

}  // namespace
