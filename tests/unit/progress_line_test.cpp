// The progress line: its estimate follows the recent rate, not the average
// since the start, and its text always fits the terminal.
#include <gtest/gtest.h>

#include "app/progress_line.h"

namespace app {
namespace {

// The first half goes to the page cache in a fifth of a second; then the
// disk takes 10 bytes a second.
TEST(ProgressLine, TheEstimateFollowsTheRecentRate) {
  ProgressLine line(10, 1000);
  line.Update(5, 500, 0.2);
  EXPECT_EQ(line.Left(), "--:--") << "no rate from a fifth of a second";
  for (int second = 1; second <= 10; ++second) {
    line.Update(5, 500 + 10 * second, second + 0.2);
  }
  // 400 bytes left at 10 a second; the average since the start would say 7 s.
  EXPECT_EQ(line.Left(), "0:40");
  EXPECT_EQ(line.Text(80), "5/10 files, 0.0/0.0 MiB, 0:40 left");
  // Many updates within a tenth of a second still move the estimate.
  for (int i = 1; i <= 50; ++i) line.Update(5, 600 + i, 10.2 + i * 0.001);
  EXPECT_EQ(line.Left(), "0:18");  // 350 left at 100 bytes in 5.05 s
}

TEST(ProgressLine, TheTextFitsEveryWidth) {
  ProgressLine line(12345, std::int64_t{3} << 30);
  line.Update(123, std::int64_t{1} << 29, 30.0);
  const std::string full = line.Text(200);
  EXPECT_EQ(full, "123/12345 files, 512.0/3072.0 MiB, 2:30 left");
  for (int columns = -1; columns <= 60; ++columns) {
    const std::string text = line.Text(columns);
    SCOPED_TRACE(columns);
    EXPECT_LT(static_cast<int>(text.size()), std::max(columns, 1));
    if (columns > 15) {
      EXPECT_NE(text.find("2:30"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(line.Text(30), "123/12345 files, 2:30 left");
  EXPECT_EQ(line.Text(16), "123/12345, 2:30");
  EXPECT_EQ(line.Text(10), "123/12345");
  EXPECT_EQ(line.Text(5), "123/");
}

}  // namespace
}  // namespace app
