// The command line and the dialogue's failures on a real pseudo-terminal:
// the question, the progress line, the break between files, the dialogue's
// plain sentence on standard error and its 32 when another run holds the base.
#include <csignal>
#include <functional>
#include <regex>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli.h"
#include "file_base.h"
#include "terminal_harness.h"
#include "kill_loops.h"
#include "traces.h"

namespace cli_test {
namespace {

using restamp_test::ExitedWith;
using restamp_test::ReadFileBytes;
using restamp_test::SameTree;
using restamp_test::SnapshotTree;
using restamp_test::TerminalHarness;

const std::vector<SeedFile> kFiles = {
    {"HDR/A.HDR", 3}, {"HDR/B.HDR", 0}, {"HDR/C.HDR", 1}, {"IDX/A.IDX", 2}, {"IDX/B.IDX", 1},
};

class CliTerminal : public ::testing::Test {
 protected:
  restamp_test::RunOptions Options(std::vector<std::string> args,
                                   std::vector<std::string> before = {}) {
    restamp_test::RunOptions options;
    options.argv = std::move(before);
    options.argv.push_back(ProgramPath());
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.working_directory = dir_.Path().string();
    options.stdout_path = out_.string();
    return options;
  }
  // The dialogue, its standard error to a file.
  restamp_test::RunOptions DialogueOptions() {
    auto options = Options({});
    options.stderr_path = err_.string();
    return options;
  }
  restamp_test::ExitStatus Wait(TerminalHarness& terminal) {
    auto status = terminal.WaitExit();
    EXPECT_TRUE(status) << Dump(terminal);
    return status.value_or(restamp_test::ExitStatus{});
  }
  void ExpectAllRestamped() {
    const Contents now = ReadTree(base_);
    for (const auto& [path, bytes] : originals_) {
      EXPECT_TRUE(now.at(path) == Restamped(path, bytes)) << path;
    }
  }

  TempDir dir_;
  fsys::path base_ = dir_.Path() / "FB";
  fsys::path out_ = dir_.Path() / "stdout";
  fsys::path err_ = dir_.Path() / "stderr";
  Contents originals_;
};

// Only "y" or "yes", in any case, goes on; any other line declines in
// words, with 1, and changes nothing.
TEST_F(CliTerminal, TheQuestionGoesOnOnlyOnYOrYes) {
  const std::string question = "Restamp 7 records in 4 files below " + base_.string() +
                               " to 1994-01-02? [y/N]";
  const struct {
    const char* typed;
    bool goes;
  } answers[] = {{"y", true},  {"Y", true},   {"yes", true},  {"YES", true}, {"Yes", true},
                 {"n", false}, {"", false},   {"ye", false},  {"yess", false}};
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.typed);
    originals_ = SeedBase(base_, kFiles);
    const auto before = SnapshotTree(base_.string());
    auto options = Options({"-q", "-d", kDate, base_.string()});
    options.stderr_path = err_.string();
    TerminalHarness terminal(options);
    ASSERT_TRUE(terminal.WaitForText(question)) << Dump(terminal);
    terminal.Type(std::string(answer.typed) + "\r");
    if (answer.goes) {
      EXPECT_EQ(Wait(terminal), ExitedWith(0));
      EXPECT_EQ(ReadFileBytes(err_), "");
      ExpectAllRestamped();
    } else {
      EXPECT_EQ(Wait(terminal), ExitedWith(1));
      EXPECT_EQ(ReadFileBytes(err_), "restamp: not confirmed; nothing changed\n");
      EXPECT_TRUE(SameTree(before, SnapshotTree(base_.string())));
    }
  }
}

// The passes rewrite the very directories the run locked and judged: a
// directory put in HDR's place while the question waits is left alone.
TEST_F(CliTerminal, APassDirectoryPutInPlaceAtTheQuestionIsNotTheOneRewritten) {
  originals_ = SeedBase(base_, kFiles);
  auto options = Options({"-q", "-d", kDate, base_.string()});
  options.stderr_path = err_.string();
  TerminalHarness terminal(options);
  ASSERT_TRUE(terminal.WaitForText("[y/N]")) << Dump(terminal);
  fsys::rename(base_ / "HDR", base_ / "MOVED");
  fsys::copy(base_ / "MOVED", base_ / "HDR");
  terminal.Type("y\r");
  EXPECT_EQ(Wait(terminal), ExitedWith(0));
  const Contents now = ReadTree(base_);
  for (const auto& [path, bytes] : originals_) {
    if (!path.starts_with("HDR/")) {
      EXPECT_TRUE(now.at(path) == Restamped(path, bytes)) << path;
      continue;
    }
    EXPECT_TRUE(now.at("MOVED/" + path.substr(4)) == Restamped(path, bytes)) << path;
    EXPECT_TRUE(now.at(path) == bytes) << path << " put in place was rewritten";
  }
}

// On a terminal, standard error carries the progress line, cleared at the
// end; -q and a standard error that is no terminal have none.
TEST_F(CliTerminal, TheProgressLineShowsOnATerminalOnlyAndGoesAtTheEnd) {
  originals_ = SeedBase(base_, kFiles);
  {
    TerminalHarness terminal(Options({"-y", "-d", kDate, base_.string()}));
    EXPECT_EQ(Wait(terminal), ExitedWith(0));
    EXPECT_NE(terminal.Transcript().find("\r0/5 files, 0.0/0.0 MiB, --:-- left\x1b[K"),
              std::string::npos) << terminal.Transcript();
    EXPECT_EQ(terminal.FindRow(" files, "), 0) << Dump(terminal);
    ExpectAllRestamped();
  }
  for (bool quiet : {true, false}) {
    auto options = Options(quiet ? std::vector<std::string>{"-y", "-q", "-d", kDate, base_.string()}
                                 : std::vector<std::string>{"-y", "-d", kDate, base_.string()});
    if (!quiet) options.stderr_path = err_.string();
    TerminalHarness terminal(options);
    EXPECT_EQ(Wait(terminal), ExitedWith(0));
    EXPECT_EQ(terminal.Transcript().find("files"), std::string::npos) << terminal.Transcript();
    if (!quiet) {
      EXPECT_EQ(ReadFileBytes(err_), "");
    }
  }
}

// The preflight shows what it looks at before the question and the passes,
// in the progress line's place, cleared before anything else is written: a
// slow base is not a silent one. (With no terminal it draws nothing: the
// test above finds no "files" there.)
TEST_F(CliTerminal, ThePreflightShowsItsProgressOnATerminal) {
  originals_ = SeedBase(base_, kFiles);
  TerminalHarness terminal(Options({"-y", "-d", kDate, base_.string()}));
  EXPECT_EQ(Wait(terminal), ExitedWith(0));
  const std::string& transcript = terminal.Transcript();
  // HDR's three files are listed first, then IDX's two.
  const std::size_t looking = transcript.find("\rlooking at 0 of 3 files\x1b[K");
  EXPECT_NE(looking, std::string::npos) << transcript;
  const std::size_t passes = transcript.find("\r0/5 files, ");
  EXPECT_LT(looking, passes) << transcript;
  EXPECT_NE(transcript.find("\r\x1b[K", looking), std::string::npos) << transcript;
  EXPECT_EQ(terminal.FindRow("looking at"), 0) << Dump(terminal);
  ExpectAllRestamped();
}

// The progress lines ask the terminal only what they need: whether standard
// error is one, once for both the preflight's and the passes', and its width
// before each line drawn; a clearing asks nothing, its line's width being
// known.
TEST_F(CliTerminal, TheProgressLineAsksTheTerminalOnlyWhatItNeeds) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace to see the terminal's calls";
  originals_ = SeedBase(base_, kFiles);
  const fsys::path log = dir_.Path() / "log";
  TerminalHarness terminal(Options({"-y", "-d", kDate, base_.string()},
                                   {"/usr/bin/env", "strace", "-f", "-qq", "-y", "-o",
                                    log.string(), "-e", "trace=ioctl,write"}));
  EXPECT_EQ(Wait(terminal), ExitedWith(0));
  ExpectAllRestamped();
  // Standard error's calls, a letter each: T whether it is a terminal, W its
  // width, D a line drawn, C the line cleared.
  std::string calls;
  for (const failure_test::Call& call : failure_test::ReadTrace(log)) {
    if (!call.args.starts_with("2<")) continue;
    if (call.name == "ioctl") {
      calls += call.args.find("TCGETS") != std::string::npos       ? 'T'
               : call.args.find("TIOCGWINSZ") != std::string::npos ? 'W'
                                                                    : '?';
    } else if (call.name == "write") {
      calls += call.args.find("\\r\\33[K\"") != std::string::npos ? 'C' : 'D';
    }
  }
  // The preflight's line, then the passes'.
  EXPECT_TRUE(std::regex_match(calls, std::regex("T(WD)+C(WD)+C"))) << calls;
}

// On a 30-column terminal each update of the line fits in one row, so that
// it is redrawn in place and nothing of it stays behind.
TEST_F(CliTerminal, TheProgressLineFitsANarrowTerminal) {
  originals_ = SeedBase(base_, kFiles);
  auto options = Options({"-y", "-d", kDate, base_.string()});
  options.columns = 30;
  TerminalHarness terminal(options);
  EXPECT_EQ(Wait(terminal), ExitedWith(0));
  const std::string& said = terminal.Transcript();
  int updates = 0;
  for (std::size_t at = said.find('\r'); at != std::string::npos; at = said.find('\r', at + 1)) {
    const std::size_t end = said.find("\x1b[K", at);
    if (end == std::string::npos) break;
    const std::string update = said.substr(at + 1, end - at - 1);
    if (update.empty()) continue;  // the line cleared at the end
    ++updates;
    EXPECT_LT(update.size(), 30u) << update;
  }
  EXPECT_GT(updates, 0) << said;
  EXPECT_EQ(terminal.FindRow("/5"), 0) << Dump(terminal);
  ExpectAllRestamped();
}

// The break between files, in the middle of a group waiting for its flush:
// 255, every file either untouched or rewritten, no temporary copy. The
// quit key (Ctrl-\) too, also under a menu script that ignores INT and
// QUIT: the terminal's own key breaks whatever the caller ignored. A
// hangup that nohup ignored stays ignored: the run completes.
TEST_F(CliTerminal, ABreakEndsTheRunBetweenTwoFiles) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace to slow each file";
  const struct {
    const char* what;
    std::vector<std::string> shell;  // the program's argv prefix
    std::function<void(TerminalHarness&)> press;
    int status;
  } breaks[] = {
      {"SIGINT to the group", {}, [](TerminalHarness& t) { t.SendSignal(SIGINT); }, 255},
      {"Ctrl-\\ typed", {}, [](TerminalHarness& t) { t.Type("\x1c"); }, 255},
      {"Ctrl-\\ under trap '' INT QUIT",
       {"/bin/sh", "-c", "trap '' INT QUIT; exec \"$@\"", "sh"},
       [](TerminalHarness& t) { t.Type("\x1c"); }, 255},
      {"SIGHUP under nohup", {"/usr/bin/env", "--ignore-signal=HUP"},
       [](TerminalHarness& t) { t.SendSignal(SIGHUP); }, 0},
  };
  std::vector<SeedFile> files;
  for (char c = 'A'; c <= 'L'; ++c) files.push_back({std::string("HDR/") + c + ".HDR", 2});
  for (const auto& way : breaks) {
    SCOPED_TRACE(way.what);
    originals_ = SeedBase(base_, files);
    std::vector<std::string> before = way.shell;
    before.insert(before.end(),
                  {"/usr/bin/env", "strace", "-qq", "-o", (dir_.Path() / "log").string(), "-e",
                   "inject=sync_file_range:delay_exit=150000"});
    TerminalHarness terminal(Options({"-y", "-d", kDate, base_.string()}, before));
    ASSERT_TRUE(terminal.WaitUntil([&] {
      return terminal.Transcript().find("1/12 files") != std::string::npos;
    })) << Dump(terminal);
    way.press(terminal);
    EXPECT_EQ(Wait(terminal), ExitedWith(way.status));
    const Contents now = ReadTree(base_);
    EXPECT_EQ(now.size(), originals_.size());
    if (way.status == 0) {
      ExpectAllRestamped();
      continue;
    }
    EXPECT_GT(terminal.FindRow("stopped by a signal between two files"), 0) << Dump(terminal);
    // How far it got: the files rewritten before the break, of all.
    std::smatch far;
    const std::string said = terminal.Transcript();
    ASSERT_TRUE(std::regex_search(said, far, std::regex(", after ([0-9]+) of 12 files; each")))
        << said;
    int untouched = 0;
    for (const auto& [path, bytes] : originals_) {
      const FileState state = StateOf(originals_, now, path);
      EXPECT_TRUE(state.kind == FileState::Untouched || state.kind == FileState::Rewritten)
          << path << " " << Describe(state);
      untouched += state.kind == FileState::Untouched;
    }
    EXPECT_GT(untouched, 0) << "the break came after the last file";
    EXPECT_EQ(std::stoi(far[1]), 12 - untouched);
  }
}

// A break while the group waits for its flush finishes the group first;
// when that flush fails, its failure is what the run ends with, not the
// break, and the copy stays with every old record.
TEST_F(CliTerminal, ABreakWhoseGroupFailsToFlushReportsTheFlush) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace to slow a file and fail its flush";
  std::vector<SeedFile> files;
  for (char c = 'A'; c <= 'L'; ++c) files.push_back({std::string("HDR/") + c + ".HDR", 2});
  originals_ = SeedBase(base_, files);
  // Only A's calls are traced (-P): its writeback is slowed, its flush fails.
  TerminalHarness terminal(Options(
      {"-y", "-d", kDate, base_.string()},
      {"/usr/bin/env", "strace", "-f", "-qq", "-o", (dir_.Path() / "log").string(), "-P",
       (base_ / "HDR/A.HDR").string(), "-e", "inject=sync_file_range:delay_exit=400000",
       "-e", "inject=fsync:error=EIO"}));
  // The break must come once A's group has begun (its copy stands), else
  // on a loaded machine it ends the run before the first file, with 255.
  ASSERT_TRUE(terminal.WaitUntil([&] {
    return terminal.Transcript().find("0/12 files") != std::string::npos &&
           fsys::exists(base_ / "HDR/A.TMP");
  })) << Dump(terminal);
  terminal.SendSignal(SIGINT);
  EXPECT_EQ(Wait(terminal), ExitedWith(160));
  const std::string said = terminal.Transcript();
  EXPECT_NE(said.find("HDR/A.HDR: flush failed: Input/output error; their records "
                      "are intact in A.TMP"), std::string::npos) << said;
  EXPECT_EQ(said.find("stopped by a signal"), std::string::npos) << said;
  const Contents now = ReadTree(base_);
  EXPECT_TRUE(now.at("HDR/A.TMP") == originals_.at("HDR/A.HDR"));
  EXPECT_EQ(now.count("HDR/B.TMP"), 0u);
  EXPECT_TRUE(now.at("HDR/B.HDR") == originals_.at("HDR/B.HDR"));
}

// Recovery asks once, for all its steps.
TEST_F(CliTerminal, RecoveryAsksOnceAndDoesNothingOnNo) {
  originals_ = SeedBase(base_, kFiles);
  // Copies no journal names, each beside the file it equals: certain.
  fsys::copy_file(base_ / "HDR/A.HDR", base_ / "HDR/A.TMP");
  fsys::copy_file(base_ / "IDX/A.IDX", base_ / "IDX/A.TMP");
  const auto before = SnapshotTree(base_.string());
  const std::string question =
      "Put back 2 temporary copies below " + base_.string() + "? [y/N]";
  {
    TerminalHarness terminal(Options({"--recover", base_.string()}));
    ASSERT_TRUE(terminal.WaitForText(question)) << Dump(terminal);
    terminal.Type("n\r");
    EXPECT_EQ(Wait(terminal), ExitedWith(1));
    EXPECT_TRUE(SameTree(before, SnapshotTree(base_.string())));
  }
  TerminalHarness terminal(Options({"--recover", base_.string()}));
  ASSERT_TRUE(terminal.WaitForText(question)) << Dump(terminal);
  terminal.Type("y\r");
  EXPECT_EQ(Wait(terminal), ExitedWith(0));
  EXPECT_EQ(ReadTree(base_), originals_);
}

// The undo asks once, naming the run by its start and its date; "n"
// leaves the run's dates, "y" puts the old ones back.
TEST_F(CliTerminal, TheUndoAsksOnceNamingTheRunAndPutsBackOnlyOnYes) {
  originals_ = SeedBase(base_, kFiles);
  ASSERT_EQ(RunCli(dir_, {"-y", "-q", "-d", kDate, base_.string()}).status, 0);
  const auto stamped = SnapshotTree(base_.string());
  const std::string tail =
      "(to 1994-01-02) on 7 records in 4 files below " + base_.string() + "? [y/N]";
  {
    TerminalHarness terminal(Options({"--undo", base_.string()}));
    ASSERT_TRUE(terminal.WaitForText("[y/N]")) << Dump(terminal);  // its end, wrapped
    std::string screen;
    for (int row = 1; row <= terminal.Rows(); ++row) screen += terminal.FullRowText(row);
    // The run's local start, to the second, then its date and counts.
    const std::regex start(
        "Undo the run of [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(screen, found, start)) << Dump(terminal);
    EXPECT_EQ(screen.substr(found.position() + found.length(), tail.size()), tail);
    terminal.Type("n\r");
    EXPECT_EQ(Wait(terminal), ExitedWith(1));
    EXPECT_TRUE(SameTree(stamped, SnapshotTree(base_.string())));
  }
  TerminalHarness terminal(Options({"--undo", base_.string()}));
  ASSERT_TRUE(terminal.WaitForText("[y/N]")) << Dump(terminal);  // its end, wrapped
  terminal.Type("y\r");
  EXPECT_EQ(Wait(terminal), ExitedWith(0));
  EXPECT_EQ(ReadTree(base_), originals_);
}

// A file the board edits while the undo's question waits is judged again as
// it is rewritten: it stays as the board left it and is named, the others
// are put back, and the undo ends 65.
TEST_F(CliTerminal, AFileEditedWhileTheUndoAsksIsLeftAsTheBoardLeftIt) {
  originals_ = SeedBase(base_, kFiles);
  ASSERT_EQ(RunCli(dir_, {"-y", "-q", "-d", kDate, base_.string()}).status, 0);
  auto options = Options({"--undo", base_.string()});
  options.stderr_path = err_.string();
  TerminalHarness terminal(options);
  ASSERT_TRUE(terminal.WaitForText("[y/N]")) << Dump(terminal);
  const std::string path = kFiles.front().path;
  Bytes edited = ReadFileBytes(base_ / path);
  edited[RecordSizeOf(path) - 1] ^= 0x5A;
  restamp_test::WriteFileBytes(base_ / path, edited);
  terminal.Type("y\r");
  EXPECT_EQ(Wait(terminal), ExitedWith(65));
  Contents wanted = originals_;
  wanted[path] = edited;
  EXPECT_EQ(ReadTree(base_), wanted);
  const Bytes said = ReadFileBytes(err_);
  EXPECT_NE(said.find(path + ": left as it is: its records were changed"), std::string::npos)
      << said;
}

// A lease's break is told by SIGIO, whose default ends the process: each
// mode of the command line has it ignored from its start, before its first
// lease. Sent while the undo's question waits (nothing leased yet), it ends
// nothing, and the undo then puts every record back.
TEST_F(CliTerminal, ALeaseBreaksSignalAtTheUndosQuestionEndsNothing) {
  originals_ = SeedBase(base_, kFiles);
  ASSERT_EQ(RunCli(dir_, {"-y", "-q", "-d", kDate, base_.string()}).status, 0);
  TerminalHarness terminal(Options({"--undo", base_.string()}));
  ASSERT_TRUE(terminal.WaitForText("[y/N]")) << Dump(terminal);
  terminal.SendSignal(SIGIO);
  terminal.Type("y\r");
  EXPECT_EQ(Wait(terminal), ExitedWith(0));
  EXPECT_EQ(ReadTree(base_), originals_);
}

std::string DialogueKeys(const fsys::path& base) {
  return "y" + base.string() + "\r01\r02\r1994\ry";
}

// The dialogue takes a break where it draws, at a file's mark or a
// heading's line. A break during the last HDR file with records is taken at
// the blank line that ends the marks: the empty file after it is still
// rewritten with its group, and the IDX heading is never drawn.
TEST_F(CliTerminal, TheDialoguesBreakIsTakenWhereItDrawsAMarkOrAHeadingsLine) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace to send the break at a call";
  originals_ = SeedBase(base_, {{"HDR/A.HDR", 2}, {"HDR/B.HDR", 0}, {"IDX/A.IDX", 1}});
  struct stat before{};
  ASSERT_EQ(::stat((base_ / "HDR/B.HDR").c_str(), &before), 0);
  // The first no-replace rename is A.HDR's to A.TMP.
  auto options = Options({}, {"/usr/bin/env", "strace", "-f", "-qq", "-o",
                              (dir_.Path() / "log").string(), "-e",
                              "inject=renameat2:signal=SIGTERM:when=1"});
  options.stderr_path = err_.string();
  options.environment.push_back("LC_ALL=C.UTF-8");  // the mark as its PC glyph
  TerminalHarness terminal(options);
  terminal.Type(DialogueKeys(base_));
  EXPECT_EQ(Wait(terminal), ExitedWith(255));
  const int heading = terminal.FindRow("Processing HDR Files....");
  ASSERT_GT(heading, 0) << Dump(terminal);
  EXPECT_EQ(terminal.RowText(heading + 1), "\xE2\x96\x92") << Dump(terminal);
  EXPECT_EQ(terminal.RowText(heading + 2), "^C") << Dump(terminal);
  EXPECT_EQ(terminal.FindRow("Processing IDX Files...."), 0) << Dump(terminal);
  const Contents now = ReadTree(base_);
  EXPECT_TRUE(now.at("HDR/A.HDR") == Restamped("HDR/A.HDR", originals_.at("HDR/A.HDR")));
  EXPECT_TRUE(now.at("IDX/A.IDX") == originals_.at("IDX/A.IDX"));
  struct stat after{};
  ASSERT_EQ(::stat((base_ / "HDR/B.HDR").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "the empty file was not rewritten";
  EXPECT_EQ(now.count("HDR/A.TMP") + now.count("HDR/B.TMP"), 0u);
}


// After the report on standard output, unchanged, the plain sentence on
// standard error; recovery then does what it says.
TEST_F(CliTerminal, TheDialoguesFailureSaysWhereTheRecordsAre) {
  originals_ = SeedBase(base_, {{"HDR/A.HDR", 2}, {"HDR/B.HDR", 2, 30}, {"IDX/A.IDX", 1}});
  TerminalHarness terminal(DialogueOptions());
  terminal.Type(DialogueKeys(base_));
  EXPECT_EQ(Wait(terminal), ExitedWith(100));
  EXPECT_EQ(ReadFileBytes(out_), "Runtime error 100 at 0000:0031.\r\n");
  EXPECT_EQ(ReadFileBytes(err_),
            "restamp: " + base_.string() + "/HDR/B.HDR: read failed: the last record "
            "is incomplete; their records are intact in B.TMP; restamp --recover " +
            base_.string() + " puts them back; to keep its whole records, cut B.HDR to "
            "388 bytes after that (truncate -s 388 " + base_.string() + "/HDR/B.HDR)\n");
  EXPECT_EQ(terminal.FindRow("restamp:"), 0) << Dump(terminal);
  TempDir other;
  EXPECT_EQ(RunCli(other, {"--recover", "-y", base_.string()}).status, 0);
  EXPECT_TRUE(ReadFileBytes(base_ / "HDR/B.HDR") == originals_["HDR/B.HDR"]);
  EXPECT_FALSE(fsys::exists(base_ / "HDR/B.TMP"));
  // Cut as it says, the file has its whole records and a run goes through.
  fsys::resize_file(base_ / "HDR/B.HDR", 388);
  EXPECT_EQ(RunCli(other, {"-y", "-q", "-d", kDate, base_.string()}).status, 0);
}

// Another run holds the base, or its HDR directory (a run on a second base
// whose HDR is a link to this one).
// Where standard error is the dialogue's own terminal, the plain sentence
// follows the report there, on a line of its own; everything before it is
// what the terminal showed without it, byte for byte. A leftover copy is
// named, and recovery with it.
TEST_F(CliTerminal, TheDialoguesSentenceFollowsTheReportOnItsTerminal) {
  originals_ = SeedBase(base_, {{"HDR/A.HDR", 2}, {"IDX/A.IDX", 1}});
  restamp_test::WriteFileBytes(base_ / "HDR/A.TMP", "left by a run cut short");
  const auto before = SnapshotTree((base_ / "HDR").string());  // the journal aside
  std::string transcripts[2];
  for (bool on_terminal : {false, true}) {
    SCOPED_TRACE(on_terminal ? "standard error on the terminal" : "standard error to a file");
    auto options = Options({});
    options.argv.resize(1);
    options.stdout_path.reset();
    if (!on_terminal) options.stderr_path = err_.string();
    TerminalHarness terminal(options);
    // Typed once the dialogue holds the terminal: keys typed before are
    // echoed by the terminal itself, into one transcript and not the other.
    ASSERT_TRUE(terminal.WaitForText("Do you wish to contine?")) << Dump(terminal);
    terminal.Type(DialogueKeys(base_));
    EXPECT_EQ(Wait(terminal), ExitedWith(5));
    transcripts[on_terminal] = terminal.Transcript();
    const int report = terminal.FindRow("Runtime error 005 at 0000:0020.");
    ASSERT_GT(report, 0) << Dump(terminal);
    EXPECT_EQ(terminal.RowText(report + 1).rfind("restamp: " + base_.string() + "/HDR/A.HDR:", 0),
              on_terminal ? 0u : std::string::npos)
        << Dump(terminal);
    EXPECT_TRUE(SameTree(before, SnapshotTree((base_ / "HDR").string())));
  }
  const std::string sentence =
      "restamp: " + base_.string() + "/HDR/A.HDR: rename to the temporary name failed: "
      "File exists; the file is unchanged; A.TMP stands beside it, left by a run cut "
      "short; restamp --recover " + base_.string() + " puts it back\r\n";
  EXPECT_EQ(ReadFileBytes(err_), sentence.substr(0, sentence.size() - 2) + "\n");
  EXPECT_EQ(transcripts[1], transcripts[0] + sentence);
}

TEST_F(CliTerminal, TheDialogueStopsWithThirtyTwoWhileAnotherRunHoldsTheBase) {
  for (const char* held : {"", "HDR"}) {
    SCOPED_TRACE(held);
    originals_ = ReseedBase(base_, kFiles);
    const auto before = SnapshotTree(base_.string());
    const int fd = ::open((base_ / held).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    TerminalHarness terminal(DialogueOptions());
    terminal.Type(DialogueKeys(base_));
    EXPECT_EQ(Wait(terminal), ExitedWith(32));
    ::close(fd);
    EXPECT_EQ(ReadFileBytes(out_), "Runtime error 032 at 0000:0010.\r\n");
    EXPECT_EQ(ReadFileBytes(err_), "restamp: another run holds the base " + base_.string() +
                                       "; nothing was changed\n");
    EXPECT_EQ(terminal.FindRow("Processing HDR Files...."), 0) << Dump(terminal);
    EXPECT_TRUE(SameTree(before, SnapshotTree(base_.string())));
  }
}

// IDX a link to HDR: its IDX files would be taken for HDR records. The
// dialogue stops where it locks the base, before the HDR pass.
TEST_F(CliTerminal, TheDialogueRefusesABaseWhoseIdxIsItsHdr) {
  originals_ = SeedBase(base_, {{"HDR/A.HDR", 2}});
  fsys::remove(base_ / "IDX");
  fsys::create_directory_symlink("HDR", base_ / "IDX");
  restamp_test::WriteFileBytes(base_ / "HDR/B.IDX", Bytes(3 * 41, 'i'));
  const auto before = SnapshotTree(base_.string());
  TerminalHarness terminal(DialogueOptions());
  terminal.Type(DialogueKeys(base_));
  EXPECT_EQ(Wait(terminal), ExitedWith(5));
  EXPECT_EQ(ReadFileBytes(out_), "Runtime error 005 at 0000:0010.\r\n");
  EXPECT_NE(ReadFileBytes(err_).find("restamp: " + base_.string() +
                                     ": HDR and IDX are one directory"),
            std::string::npos)
      << ReadFileBytes(err_);
  EXPECT_EQ(terminal.FindRow("Processing HDR Files...."), 0) << Dump(terminal);
  EXPECT_TRUE(SameTree(before, SnapshotTree(base_.string())));
}

// A copy a cut left, its file missing: the dialogue passes it over, as its
// screens always did, and once the terminal is given back names it with the
// recovery, which then puts it back.
TEST_F(CliTerminal, TheDialogueNamesACopyACutLeftOnceItHasEnded) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const std::vector<SeedFile> files = {
      {"HDR/GAMES.HDR", 3}, {"HDR/ZED.HDR", 1}, {"IDX/GAMES.IDX", 2}};
  originals_ = SeedBase(base_, files);
  const fsys::path log = dir_.Path() / "cut.log";
  const std::vector<std::string> run = {ProgramPath(), "-y", "-q", "-d", kDate, base_.string()};
  ASSERT_EQ(RunProgram(Straced(run, log)).exit_status, 0);
  const std::vector<Call> calls = ReadTrace(log);
  std::size_t next = 0;
  while (next < calls.size() && !(calls[next].name.starts_with("rename") &&
                                  calls[next].FirstQuoted() == "GAMES.HDR")) {
    ++next;
  }
  ASSERT_LT(++next, calls.size());
  originals_ = ReseedBase(base_, files);
  ASSERT_TRUE(Killed(RunProgram(Straced(
      run, log, calls[next].name + ":signal=KILL:when=" + std::to_string(Ordinal(calls, next))))));
  ASSERT_FALSE(fsys::exists(base_ / "HDR/GAMES.HDR"));

  TerminalHarness terminal(DialogueOptions());
  terminal.Type(DialogueKeys(base_));
  EXPECT_EQ(Wait(terminal), ExitedWith(0));
  EXPECT_NE(terminal.FindRow("RESTAMP Done!"), 0) << Dump(terminal);
  EXPECT_EQ(ReadFileBytes(err_), "restamp: " + base_.string() + "/HDR/GAMES.TMP: the copy of "
                                 "GAMES.HDR a run cut short left; restamp --recover " +
                                     base_.string() + " puts it back\n");
  TempDir other;
  EXPECT_EQ(RunCli(other, {"--recover", "-y", base_.string()}).status, 0);
  const Bytes back = ReadFileBytes(base_ / "HDR/GAMES.HDR");
  EXPECT_TRUE(back == originals_["HDR/GAMES.HDR"] ||
              back == Restamped("HDR/GAMES.HDR", originals_["HDR/GAMES.HDR"]));
}

}  // namespace
}  // namespace cli_test
