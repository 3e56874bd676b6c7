// The Windows console under wine, on the project's own pseudo-terminal: what
// tests/console/windows_draw.cpp draws through WriteConsoleOutputW arrives
// cell for cell with its colours, a key from ReadConsoleInputW is the PC's,
// and Ctrl-C, which wine always turns into a control event, is the break.
// Needs the Windows build (make test-windows) and wine; skipped without.
#include <string>

#include <gtest/gtest.h>

#include "terminal_harness.h"
#include "wine.h"

namespace restamp_test {
namespace {

class WineConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = wine_.WhyNot("console_draw.exe"); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }

  RunOptions Options() const {
    RunOptions options;
    options.argv = wine_.Argv("console_draw.exe", {});
    options.environment = wine_.Environment();
    return options;
  }

  const Wine wine_ = Wine::Find();
};

TEST_F(WineConsole, DrawsCellsInPcColoursAndReadsAPcKey) {
  TerminalHarness terminal(Options());
  ASSERT_TRUE(terminal.WaitForText("Key?")) << terminal.ScreenText();
  EXPECT_EQ(terminal.RowText(1), "Restamp \u263a\u2592\u2554");
  const CellInfo r = terminal.Cell(1, 1);
  EXPECT_EQ(r.PcForeground(), 15);
  EXPECT_EQ(r.PcBackground(), 1);
  EXPECT_EQ(terminal.Cell(1, 10).text, "\u2592");
  EXPECT_EQ(terminal.Cell(1, 10).PcBackground(), 1);
  const CellInfo k = terminal.Cell(2, 1);
  EXPECT_EQ(k.text, "K");
  EXPECT_EQ(k.PcForeground(), 14);
  EXPECT_EQ(k.PcBackground(), 4);
  // The bell (the \x07 after the glyphs) takes no cell; wine's console
  // rings it nowhere, so that it sounds is for a real console to show.
  EXPECT_TRUE(terminal.WaitUntil([&] { return terminal.Cursor() == Position{2, 5}; }))
      << "cursor at " << terminal.Cursor().row << "," << terminal.Cursor().column;
  terminal.Type("\x1b[23~");  // F11: scan code 133
  EXPECT_EQ(terminal.WaitExit(), ExitedWith(200 + 133 % 50));
}

TEST_F(WineConsole, CtrlCArrivesAsTheBreakUnderWine) {
  TerminalHarness terminal(Options());
  ASSERT_TRUE(terminal.WaitForText("Key?")) << terminal.ScreenText();
  // With processed input off a Windows console gives Ctrl-C as a key; wine
  // sends a control event whatever the mode, so here it is the break.
  terminal.Type("\x03");
  EXPECT_EQ(terminal.WaitExit(), ExitedWith(255));
  EXPECT_NE(terminal.RowText(2).find("Key?^C"), std::string::npos) << terminal.ScreenText();
}

}  // namespace
}  // namespace restamp_test
