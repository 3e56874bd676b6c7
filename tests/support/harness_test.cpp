// The harness itself, on small shell programs: what a test reads back must
// be what the program did.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>

#include "file_base.h"
#include "terminal_harness.h"

namespace restamp_test {
namespace {

// The script reaches sh as a single argument. A doubled backslash in the C++ text arrives there as
// one, for the shell's printf to interpret.
RunOptions Shell(const std::string& script) {
  RunOptions options;
  options.argv = {"/bin/sh", "-c", script};
  return options;
}

TEST(TerminalHarnessTest, ColoursReadBackAsThePcNumbersSent) {
  // ANSI 93 is bright yellow, PC 14; ANSI red on blue is PC 4 on 1.
  TerminalHarness t(Shell(
      "printf '\\033[0;93;40mA\\033[0;31;44mB\\033[0;5;96mC\\033[0mD'"));
  ASSERT_TRUE(t.WaitForText("ABCD"));
  EXPECT_EQ(t.Cell(1, 1).PcForeground(), 14);
  EXPECT_EQ(t.Cell(1, 1).PcBackground(), 0);
  EXPECT_EQ(t.Cell(1, 2).PcForeground(), 4);
  EXPECT_EQ(t.Cell(1, 2).PcBackground(), 1);
  // ANSI and PC numbers swap red and blue, so cyan is 6 in one and 3 in the other; the bright form
  // sent as 96 adds 8, which gives 11.
  EXPECT_EQ(t.Cell(1, 3).PcForeground(), 11);
  EXPECT_TRUE(t.Cell(1, 3).blink);
  EXPECT_FALSE(t.Cell(1, 2).blink);
  // After the reset the colour is the terminal's default, which has no PC number, hence -1 and not
  // 7.
  EXPECT_TRUE(t.Cell(1, 4).foreground.is_default);
  EXPECT_EQ(t.Cell(1, 4).PcForeground(), -1);
}

TEST(TerminalHarnessTest, KeepsTheLastOutputAndTheExitStatus) {
  TerminalHarness t(Shell("printf 'ab\\a\\r\\n c\\a'; exit 7"));
  // Waits for the end before looking at the screen, so the checks cover output written just before
  // the exit.
  auto status = t.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitedWith(7));
  EXPECT_EQ(t.RowText(1), "ab");
  EXPECT_EQ(t.RowText(2), " c");
  // Rows and columns count from 1: the space and the c fill columns 1 and 2 of row 2, and the
  // cursor stands on 3.
  EXPECT_EQ(t.Cursor(), (Position{2, 3}));
  EXPECT_EQ(t.BellCount(), 2);
  // The terminal's own output processing (ONLCR) adds a carriage return.
  EXPECT_EQ(t.Transcript(), "ab\a\r\r\n c\a");
  EXPECT_FALSE(t.WaitForText("never shown")) << "returns once the program is gone";
}

TEST(TerminalHarnessTest, TellsTheKeysNobodyReadAndWhatTheNextProgramWrites) {
  TerminalHarness t(Shell("printf 'ready'; sleep 0.2"));
  ASSERT_TRUE(t.WaitForText("ready"));
  t.Type("abc\r");
  ASSERT_TRUE(t.WaitExit().has_value());
  // Three letters and the return make 4 bytes, and sleep reads none of them.
  EXPECT_EQ(t.PendingInput(), 4);
  // Through the modes as left: LF becomes CR LF.
  t.WriteAfterRun("\nnext");
  // Row 1 holds "ready" and the echo of the keys, the echoed return moves to row 2, and the line
  // feed written above moves to row 3.
  EXPECT_EQ(t.RowText(3), "next") << Dump(t);
}

TEST(TerminalHarnessTest, IsTheControllingTerminalOfTheGivenSize) {
  // /dev/tty is what the program's console opens, whatever its streams are.
  RunOptions options = Shell(
      "stty size </dev/tty >/dev/tty; read line </dev/tty; echo \"got $line\" >/dev/tty");
  // stty prints the rows before the columns, so these values must come back as "40 100".
  options.rows = 40;
  options.columns = 100;
  // With both streams on /dev/null, what the script prints and the line it reads have to pass
  // through /dev/tty.
  options.stdin_path = "/dev/null";
  options.stdout_path = "/dev/null";
  TerminalHarness t(options);
  ASSERT_TRUE(t.WaitForText("40 100")) << Dump(t);
  t.Type("abc\r");
  ASSERT_TRUE(t.WaitForText("got abc")) << Dump(t);
  EXPECT_EQ(t.WaitExit(), ExitedWith(0));
}

TEST(TerminalHarnessTest, RedirectsStandardStreamsAndStartsInTheDirectory) {
  TempDir dir;
  // read fails at the end of /dev/null, so the echo runs. It writes to standard error, which is
  // not redirected here and so shows on the terminal.
  RunOptions options = Shell("pwd; read x || echo eof >&2");
  options.working_directory = dir.Path();
  options.stdin_path = "/dev/null";
  options.stdout_path = dir / "out";
  TerminalHarness t(options);
  ASSERT_TRUE(t.WaitForText("eof")) << Dump(t);
  EXPECT_EQ(t.WaitExit(), ExitedWith(0));
  // The file ends in a bare line feed, since no terminal processing adds a carriage return on the
  // way to it.
  EXPECT_EQ(ReadFileBytes(dir / "out"), dir.Path().string() + "\n");
}

TEST(TerminalHarnessTest, ReadsTheModesTheProgramLeftBehind) {
  TerminalHarness t(Shell("stty -icanon -echo"));
  ASSERT_EQ(t.WaitExit(), ExitedWith(0));
  // The modes from before the run show ICANON set, so its absence afterwards is the work of stty.
  EXPECT_TRUE(t.InitialTermios().c_lflag & ICANON);
  EXPECT_FALSE(t.Termios().c_lflag & ICANON);
  EXPECT_FALSE(t.Termios().c_lflag & ECHO);
}

TEST(TerminalHarnessTest, SignalsReachTheProgram) {
  // exec puts sleep in place of the shell, so the signal meets sleep itself and no child is left
  // running for ten minutes.
  TerminalHarness t(Shell("echo ready; exec sleep 600"));
  ASSERT_TRUE(t.WaitForText("ready"));
  t.SendSignal(SIGTERM);
  auto status = t.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (ExitStatus{false, -1, SIGTERM})) << Describe(*status);
}

// The constructor itself has to throw, which tells a failed start from a program that ran and
// ended badly.
TEST(TerminalHarnessTest, AProgramThatCannotStartThrows) {
  RunOptions options;
  options.argv = {"/nonexistent/program"};
  EXPECT_THROW(TerminalHarness t(options), std::runtime_error);
}

// ---------------------------------------------------------------------------

TEST(FileBaseTest, StampedCopyOfChecksEveryByte) {
  const std::string original = RandomBytes(2 * 41 + 5, 1);  // a partial tail
  std::string stamped = original;
  for (std::size_t r = 0; r < 2; ++r) {
    // The length is given because the text begins with zero bytes, at which a plain literal would
    // end. The word 0x1D9F is stored low byte first.
    stamped.replace(r * 41 + 13, 4, std::string("\0\0\x9f\x1d", 4));
  }
  EXPECT_TRUE(StampedCopyOf(original, stamped, kIdxLayout, 0x1D9F));
  EXPECT_FALSE(StampedCopyOf(original, stamped, kIdxLayout, 0x1D9E));
  // 87 bytes hold no whole record of 194, so by this layout nothing may differ and the stamps
  // count as damage.
  EXPECT_FALSE(StampedCopyOf(original, stamped, kHdrLayout, 0x1D9F));
  EXPECT_FALSE(StampedCopyOf(original, stamped.substr(0, 82), kIdxLayout, 0x1D9F));
  // The first byte, the two neighbours of the date field at 13 to 16, the last date byte of the
  // second record, and a byte of the partial tail.
  for (std::size_t at : {0u, 12u, 17u, 41u + 16u, 83u}) {
    std::string damaged = stamped;
    damaged[at] = static_cast<char>(damaged[at] ^ 1);
    EXPECT_FALSE(StampedCopyOf(original, damaged, kIdxLayout, 0x1D9F)) << at;
  }
}

TEST(FileBaseTest, DateWordsOfKnownDates) {
  EXPECT_EQ(DateWordOf(1994, 12, 31), 0x1D9F);
  EXPECT_EQ(DateWordOf(1980, 1, 1), 0x0021);
  EXPECT_EQ(DateWordOf(1979, 1, 1), 0xFE21);
  // A negative month borrows from the year: 0x1C00 less 0x20 plus 1.
  EXPECT_EQ(DateWordOf(1994, -1, 1), 0x1BE1);
}

TEST(FileBaseTest, LaysOutTheBaseAndSeesEveryChange) {
  // Declared outside the block so that the path is still known once TempDir has gone.
  std::string root;
  {
    TempDir dir;
    root = dir.Path();
    FileBase base(dir / "base");
    const std::string bytes = base.AddRecordFile(kHdrLayout, "A.HDR", 3, 9);
    EXPECT_EQ(bytes.size(), 3u * 194);
    EXPECT_EQ(bytes, RandomBytes(3 * 194, 9));
    EXPECT_EQ(ReadFileBytes(base.PathOf(kHdrLayout, "A.HDR")), bytes);
    base.AddRawFile(kIdxLayout, "B.IDX", "xy");
    const Tree before = SnapshotTree(dir.Path());
    EXPECT_TRUE(SameTree(before, SnapshotTree(dir.Path())));

    // The same bytes under a new inode are a change, as is a new file.
    const std::string path = base.PathOf(kHdrLayout, "A.HDR");
    // Renamed rather than removed, so the old inode stays in use and the new file cannot be given
    // the same number.
    std::filesystem::rename(path, path + ".old");
    WriteFileBytes(path, bytes);
    EXPECT_FALSE(SameTree(before, SnapshotTree(dir.Path())));
    // Without the write right an ordinary user cannot delete what HDR holds, so the check after
    // the block also covers giving rights back.
    std::filesystem::permissions(base.DirectoryOf(kHdrLayout),
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_exec);
  }
  EXPECT_FALSE(PathExists(root)) << "the temporary directory stays behind";
}

}  // namespace
}  // namespace restamp_test
