// What restamp.exe writes to a console under wine, read back from the
// project's pseudo-terminal: a name outside ASCII arrives as its characters,
// not as its UTF-8 bytes in the console's code page. Needs the Windows build
// (make test-windows) and wine; skipped without.
#include <string>

#include <gtest/gtest.h>

#include "files.h"
#include "terminal_harness.h"
#include "wine.h"

namespace restamp_test {
namespace {

TEST(WineConsoleText, AMessageNamesANonAsciiBaseInItsOwnCharacters) {
  const Wine wine = Wine::Find();
  if (const std::string why = wine.WhyNot("restamp.exe"); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string base = WindowsPath((dir.Path() / "b\u00e4se").string());
  RunOptions options;
  options.argv = wine.Argv("restamp.exe", {"-y", "-d", "1994-01-02", base});
  options.environment = wine.Environment();
  TerminalHarness terminal(options);
  EXPECT_EQ(terminal.WaitExit(), ExitedWith(3)) << terminal.ScreenText();
  // The status comes before wine's console host has drawn everything.
  EXPECT_TRUE(terminal.WaitForText("nothing was changed")) << terminal.ScreenText();
  EXPECT_NE(terminal.ScreenText().find("restamp: " + base + ": "), std::string::npos)
      << terminal.ScreenText();
}

}  // namespace
}  // namespace restamp_test
