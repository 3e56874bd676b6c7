#include "app/terminal_line.h"

#include <string>

#include <gtest/gtest.h>

namespace app {
namespace {

// One line of a terminal as it shows what it is sent: a carriage return,
// the clear to the end of the line, and characters, each in the next cell.
struct TerminalRow {
  std::string cells;
  std::size_t cursor = 0;
  std::size_t widest = 0;  // the furthest the cursor went
  void Show(std::string_view output) {
    for (std::size_t i = 0; i < output.size(); ++i) {
      if (output[i] == '\r') {
        cursor = 0;
      } else if (output.substr(i).starts_with("\x1b[K")) {
        cells.resize(std::min(cells.size(), cursor));
        i += 2;
      } else {
        ASSERT_GE(output[i], ' ') << "a control byte the line doesn't use";
        if (cells.size() <= cursor) cells.resize(cursor + 1, ' ');
        cells[cursor++] = output[i];
      }
      widest = std::max(widest, cursor);
    }
  }
  std::string Shown() const { return cells.substr(0, cells.find_last_not_of(' ') + 1); }
};

// A shorter line leaves nothing of the longer one before it, and no line
// reaches the last column, where the terminal would wrap.
TEST(LineInPlace, ShowsOnlyTheNewLineAndNeverWraps) {
  const struct Row {
    std::string before, now;
    int columns;
  } rows[] = {
      {"3/10 files, 1.5/20.0 MiB, 0:12 left", "4/10 files, 0:09 left", 80},
      {"3/10, 0:12", "10/10, 0:00", 20},
      {"1/2, --:--", "", 80},
      {"", "1/2, --:--", 11},
      {"1/2, --:--", "1/2", 11},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("'" + row.before + "' then '" + row.now + "' in " +
                 std::to_string(row.columns) + " columns");
    TerminalRow terminal;
    terminal.Show(LineInPlace(row.before, row.columns));
    terminal.Show(LineInPlace(row.now, row.columns));
    EXPECT_EQ(terminal.Shown(), row.now);
    EXPECT_LT(terminal.widest, static_cast<std::size_t>(row.columns));
    if (row.now.empty()) {
      EXPECT_EQ(terminal.cursor, 0u) << "what follows a cleared line starts it";
    }
  }
}

}  // namespace
}  // namespace app
