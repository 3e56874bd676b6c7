// What restamp.exe writes to a console under wine, read back from the
// project's pseudo-terminal: a name outside ASCII arrives as its characters,
// not as its UTF-8 bytes in the console's code page. Needs the Windows build
// (make test-windows) and wine; skipped without.
#include <chrono>
#include <filesystem>
#include <thread>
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

// Ctrl-C at the command line's question ends the wait at once, as the
// dialogue's key wait ends: the break, 255, nothing changed; not a line
// still to be ended with Enter.
TEST(WineConsoleText, CtrlCAtTheQuestionBreaksTheRunAtOnce) {
  const Wine wine = Wine::Find();
  if (const std::string why = wine.WhyNot("restamp.exe"); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string record(194, 'r');
  std::filesystem::create_directories(dir.Path() / "FB" / "HDR");
  std::filesystem::create_directories(dir.Path() / "FB" / "IDX");
  WriteFileBytes(dir.Path() / "FB" / "HDR" / "A.HDR", record);
  RunOptions options;
  options.argv =
      wine.Argv("restamp.exe", {"-d", "1994-01-02", WindowsPath((dir.Path() / "FB").string())});
  options.environment = wine.Environment();
  {
    TerminalHarness terminal(options);
    ASSERT_TRUE(terminal.WaitForText("[y/N]")) << terminal.ScreenText();
    terminal.Type("\x03");
    EXPECT_EQ(terminal.WaitExit(), ExitedWith(255)) << terminal.ScreenText();
    EXPECT_EQ(ReadFileBytes(dir.Path() / "FB" / "HDR" / "A.HDR"), record);
    // In Windows' words, wrapped where the window ends.
    EXPECT_TRUE(terminal.WaitUntil([&] {
      std::string said = terminal.ScreenText();
      std::erase(said, '\n');
      return said.find("restamp: stopped by Ctrl-C or Ctrl-Break") != std::string::npos;
    })) << terminal.ScreenText();
  }
  // The line typed and ended is still the answer.
  ASSERT_TRUE(AwaitLocksErased((dir.Path() / "FB").string()));
  TerminalHarness terminal(options);
  ASSERT_TRUE(terminal.WaitForText("[y/N]")) << terminal.ScreenText();
  terminal.Type("y");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  terminal.Type("\r");
  EXPECT_EQ(terminal.WaitExit(), ExitedWith(0)) << terminal.ScreenText();
  EXPECT_NE(ReadFileBytes(dir.Path() / "FB" / "HDR" / "A.HDR"), record);
}

}  // namespace
}  // namespace restamp_test
