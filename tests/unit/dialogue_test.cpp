/*
 * Pins down the text and number helpers of the dialogue: upper-casing, trimming a backslash, the
 * twelve-wide number field and the count of dates for a number of records.
 */
#include <gtest/gtest.h>

#include "app/dialogue.h"

namespace {

TEST(UpperText, ChangesOnlyTheLettersAToZ) {
  EXPECT_EQ(app::UpperText("g:\\filebase"), "G:\\FILEBASE");
  EXPECT_EQ(app::UpperText(""), "");
  // The marks are the neighbours of both letter ranges, so a bound that is off by one shows.
  EXPECT_EQ(app::UpperText("az{`@[AZ"), "AZ{`@[AZ");
  // Accented letters of the 8-bit set are left as they are.
  EXPECT_EQ(app::UpperText("\x82\x87y"), "\x82\x87Y");
}

TEST(TrimOneBackslash, RemovesOneTrailingBackslashOnly) {
  EXPECT_EQ(app::TrimOneBackslash("g:\\filebase\\"), "g:\\filebase");
  EXPECT_EQ(app::TrimOneBackslash("a\\\\"), "a\\");
  EXPECT_EQ(app::TrimOneBackslash("\\"), "");
  EXPECT_EQ(app::TrimOneBackslash(""), "");
  EXPECT_EQ(app::TrimOneBackslash("a/ "), "a/ ");
}

TEST(Totals, RightAlignedInTwelveAndHalfTheRecordsRoundedUp) {
  EXPECT_EQ(app::Field12(0), "           0");
  EXPECT_EQ(app::Field12(12), "          12");
  EXPECT_EQ(app::Field12(-2147483648LL), " -2147483648");
  // The last pair lies beyond 32 bits: 4294967297 records give 2147483649 dates.
  const std::pair<long long, long long> halves[] = {
      {0, 0}, {1, 1}, {2, 1}, {6, 3}, {7, 4}, {4294967297LL, 2147483649LL}};
  for (auto [records, dates] : halves) {
    EXPECT_EQ(app::DatesChanged(records), dates) << records;
  }
}

}  // namespace
