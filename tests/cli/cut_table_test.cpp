// A run cut at a chosen call, then what a sysop, cron or a board does next,
// then --recover and --undo until nothing is left: each row ends with every
// record file whole under its own name and every old date back, and each
// step's status and words say what is on disk.
#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "cli.h"
#include "reach_back.h"
#include "file_base.h"
#include "kill_loops.h"
#include "mounts.h"
#include "terminal_harness.h"
#include "traces.h"

namespace cli_test {
namespace {

using restamp_test::ReadFileBytes;
using restamp_test::SnapshotTree;
using restamp_test::Tree;
using restamp_test::WriteFileBytes;

constexpr char kOtherDate[] = "2001-09-30";

// BIG.HDR takes two writes; NEW.HDR holds the run's date already, as
// today's uploads do; D is an area of IDX alone.
const std::vector<SeedFile> kFiles = {
    {"HDR/A.HDR", 3}, {"HDR/BIG.HDR", 1400}, {"HDR/C.HDR", 2},
    {"HDR/NEW.HDR", 4}, {"IDX/A.IDX", 3},    {"IDX/D.IDX", 2},
};

Contents Seed(const fsys::path& base) {
  Contents laid = ReseedBase(base, kFiles);
  laid["HDR/NEW.HDR"] = Restamped("HDR/NEW.HDR", laid["HDR/NEW.HDR"]);
  WriteFileBytes(base / "HDR/NEW.HDR", laid["HDR/NEW.HDR"]);
  return laid;
}

// No child may hang a row.
const std::vector<std::string> kTimeout = {"timeout", "-s", "KILL", "120"};

std::vector<std::string> Timed(std::vector<std::string> argv) {
  argv.insert(argv.begin(), kTimeout.begin(), kTimeout.end());
  return argv;
}

// Where the run is killed: before the occurrence-th call that `at` holds for.
struct Cut {
  char letter;  // for FollowUp::cuts
  const char* label;
  std::function<bool(const Call&)> at;
  int occurrence;
  const char* file;  // the file in progress there
  bool dialogue = false;  // the run cut is the dialogue's
  bool undo = false;      // the run cut is an undo of a whole run
};

const Cut kCuts[] = {
    // The first file of its group: only its copy stands, its name is free.
    {'R', "after a rename",
     [](const Call& c) {
       return c.name == "openat" && c.FirstQuoted() == "A.HDR" &&
              c.args.find("O_CREAT") != std::string::npos;
     },
     1, "HDR/A.HDR"},
    {'M', "mid-file",
     [](const Call& c) { return c.name == "pwrite64" && c.FirstPath().ends_with("/HDR/BIG.HDR"); },
     2, "HDR/BIG.HDR"},
    {'E', "before an erase",
     [](const Call& c) {
       return (c.name == "unlink" || c.name == "unlinkat") && c.FirstQuoted() == "BIG.TMP";
     },
     1, "HDR/BIG.HDR"},
    {'U', "an undo after a rename",
     [](const Call& c) {
       return c.name == "openat" && c.FirstQuoted() == "A.HDR" &&
              c.args.find("O_CREAT") != std::string::npos;
     },
     1, "HDR/A.HDR", false, true},
    {'V', "an undo before an erase",
     [](const Call& c) {
       return (c.name == "unlink" || c.name == "unlinkat") && c.FirstQuoted() == "BIG.TMP";
     },
     1, "HDR/BIG.HDR", false, true},
    {'D', "the dialogue's run after a rename",
     [](const Call& c) {
       return c.name == "openat" && c.FirstQuoted() == "A.HDR" &&
              c.args.find("O_CREAT") != std::string::npos;
     },
     1, "HDR/A.HDR", true},
};

// One row as it goes: the base, what it first held, the copies the cut left.
struct Scene {
  TempDir dir;
  std::optional<Mount> mount;
  fsys::path base;
  Contents originals;
  std::vector<std::string> copies;  // "HDR/A.TMP"
  const Cut* cut = nullptr;

  CliResult Cli(std::vector<std::string> args, std::vector<std::string> before = {}) const {
    args.push_back(base.string());
    before.insert(before.begin(), kTimeout.begin(), kTimeout.end());
    return RunCli(dir, args, before);
  }
  // The board's files, the journal aside.
  Tree Board() const {
    Tree both = SnapshotTree((base / "HDR").string());
    for (auto& [path, entry] : SnapshotTree((base / "IDX").string())) both["IDX/" + path] = entry;
    return both;
  }
};


std::string Leaf(const std::string& path) { return fsys::path(path).filename().string(); }

// A command line refused while a copy of an unfinished group stands: 5, the
// board's files as they were, each copy named and the recovery to run.
void ExpectRefused(const Scene& s, const std::vector<std::string>& args,
                   const std::vector<std::string>& before = {}) {
  SCOPED_TRACE("restamp " + ::testing::PrintToString(args));
  const Tree board = s.Board();
  const CliResult r = s.Cli(args, before);
  EXPECT_EQ(r.status, 5) << Said(r);
  EXPECT_NE(r.err.find("restamp --recover"), std::string::npos) << Said(r);
  for (const std::string& copy : s.copies) {
    EXPECT_NE(r.err.find(Leaf(copy)), std::string::npos) << copy << " not named\n" << Said(r);
  }
  EXPECT_TRUE(restamp_test::SameTree(board, s.Board()));
  // Its dry run says the same stop and changes nothing either.
  std::vector<std::string> dry;
  for (const std::string& arg : args) {
    if (arg != "-q") dry.push_back(arg == "-y" ? "-n" : arg);
  }
  const CliResult d = s.Cli(dry);
  EXPECT_EQ(d.status, 5) << ::testing::PrintToString(dry) << Said(d);
  EXPECT_TRUE(restamp_test::SameTree(board, s.Board()));
}

// The dialogue, to the other date: a copy whose file is missing is passed
// over, a copy beside its file stops the run at that file with 5; once the
// terminal is given back, standard error names each copy and the recovery.
// After a cut, every original record is found under its file's own name or
// its copy's: for a run as CheckNothingLost says; for an undo (from the
// run's date back), each file as it was or at the run's date.
void ExpectEveryRecordFound(const Scene& s, After after) {
  const Contents now = ReadTree(s.base);
  if (!s.cut->undo) {
    ASSERT_EQ(CheckNothingLost(s.originals, now, after), "");
    return;
  }
  for (const auto& [path, bytes] : s.originals) {
    auto holds = [&](const std::string& name) {
      auto it = now.find(name);
      return it != now.end() && (it->second == bytes || it->second == Restamped(path, bytes));
    };
    ASSERT_TRUE(holds(path) || holds(TempPathOf(path))) << path;
  }
}

// The dialogue on a pty, answered to `date` ({month, day, year}) for the
// scene's base, started after `before` (strace); its end, or none when it
// still ran after a minute.
std::optional<restamp_test::ExitStatus> RunDialogue(const Scene& s,
                                                    const std::vector<std::string>& date,
                                                    std::vector<std::string> before,
                                                    const fsys::path& err) {
  restamp_test::RunOptions options;
  // The harness starts its program by path.
  if (!before.empty() && before[0].find('/') == std::string::npos) {
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= path.size();) {
      const std::size_t end = std::min(path.find(':', at), path.size());
      const fsys::path candidate = fsys::path(path.substr(at, end - at)) / before[0];
      if (::access(candidate.c_str(), X_OK) == 0) {
        before[0] = candidate.string();
        break;
      }
      at = end + 1;
    }
  }
  before.push_back(ProgramPath());
  options.argv = before;
  options.working_directory = s.dir.Path().string();
  options.stderr_path = err.string();
  options.environment = {"LC_ALL=C.UTF-8"};
  restamp_test::TerminalHarness terminal(options);
  for (auto [prompt, keys] :
       {std::pair<const char*, std::string>{"(Y/N)", "y"}, {"-> ", s.base.string() + "\r"},
        {"(##): ", date[0] + "\r"}, {"Day   To", date[1] + "\r"}, {"(####): ", date[2] + "\r"},
        {"correct? (Y/N)", "y"}}) {
    if (!terminal.WaitForText(prompt)) {
      ADD_FAILURE() << "no prompt " << prompt << "\n" << Dump(terminal);
      return std::nullopt;
    }
    terminal.Type(keys);
  }
  const auto ended = terminal.WaitExit(std::chrono::seconds(60));
  if (!ended) ADD_FAILURE() << "the dialogue still runs\n" << Dump(terminal);
  return ended;
}

// The dialogue, to the other date: a copy whose file is missing is passed
// over, a copy beside its file stops the run at that file with 5; once the
// terminal is given back, standard error names each copy and the recovery.
void Dialogue(Scene& s) {
  bool stops = false;
  for (const std::string& copy : s.copies) {
    for (const SeedFile& file : kFiles) {
      stops = stops || (TempPathOf(file.path) == copy && fsys::exists(s.base / file.path));
    }
  }
  const fsys::path err = s.dir.Path() / "dialogue.err";
  const auto ended = RunDialogue(s, {"09", "30", "2001"}, {}, err);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(*ended, restamp_test::ExitedWith(stops ? 5 : 0));
  const std::string said = ReadFileBytes(err);
  EXPECT_NE(said.find("restamp --recover"), std::string::npos) << said;
  for (const std::string& copy : s.copies) {
    EXPECT_NE(said.find(Leaf(copy)), std::string::npos) << copy << " not named: " << said;
  }
}

// A recovery left a step (the file's name taken by a directory): it says so
// and what to do; once the directory is gone the next one finishes.
void RecoveryLeavesAStep(Scene& s) {
  const fsys::path file = s.base / s.cut->file;
  fsys::remove(file);
  fsys::create_directory(file);
  const CliResult r = s.Cli({"--recover", "-y"});
  EXPECT_EQ(r.status, 65) << Said(r);
  EXPECT_NE((r.out + r.err).find("restamp --recover"), std::string::npos) << Said(r);
  EXPECT_TRUE(fsys::exists(s.base / TempPathOf(s.cut->file))) << Said(r);
  fsys::remove(file);
}

// A recovery whose first erase fails (EIO): where it had one to make, it
// leaves that copy and ends with a failure, saying to run it again; the
// group stays open for the next.
void RecoveryEraseFails(Scene& s) {
  const fsys::path log = s.dir.Path() / "erase.log";
  const CliResult r = s.Cli({"--recover", "-y"}, {"strace", "-f", "-qq", "-o", log.string(), "-e",
                                                  "inject=unlink,unlinkat:error=EIO:when=1"});
  std::string injected;
  for (const Call& call : ReadTrace(log)) {
    if (call.Injected()) injected = call.name + "(" + call.args;
  }
  if (injected.empty()) {
    EXPECT_EQ(r.status, 0) << Said(r);
    return;
  }
  SCOPED_TRACE(injected);
  EXPECT_NE(r.status, 0) << Said(r);
  EXPECT_NE((r.out + r.err).find("restamp --recover"), std::string::npos) << Said(r);
  bool copy_left = false;
  for (const auto& [path, bytes] : ReadTree(s.base)) copy_left = copy_left || path.ends_with(".TMP");
  EXPECT_TRUE(copy_left) << Said(r);
}

// The board writes into the new file after the cut (where the cut left
// none, it makes one): recovery keeps what it wrote and the copy, with 65;
// nothing else runs until the sysop has chosen (here: the copy).
void BoardEdits(Scene& s) {
  const fsys::path file = s.base / s.cut->file;
  Bytes edited = fsys::exists(file) ? ReadFileBytes(file) : restamp_test::RandomBytes(194, 77);
  edited[100] ^= 0x5A;
  WriteFileBytes(file, edited);
  const CliResult r = s.Cli({"--recover", "-y"});
  EXPECT_EQ(r.status, 65) << Said(r);
  EXPECT_TRUE(fsys::exists(file) && ReadFileBytes(file) == edited) << "the board's write is gone\n"
                                                                   << Said(r);
  const fsys::path copy = s.base / TempPathOf(s.cut->file);
  EXPECT_TRUE(fsys::exists(copy)) << Said(r);
  s.copies = {TempPathOf(s.cut->file)};
  ExpectRefused(s, {"--undo", "-y"});
  fsys::remove(file);
}

// The image comes back on another loop device, so under another device
// number: a loop device of its own holds the one it had.
class OtherDevice {
 public:
  explicit OtherDevice(Scene& s) : s_(s) {}
  ~OtherDevice() {
    if (!holder_.empty()) System("losetup -d " + holder_);
  }
  void Remount() {
    const fsys::path at = s_.mount->at();
    struct stat before{}, after{};
    ::stat(at.c_str(), &before);
    ASSERT_EQ(System("umount '" + at.string() + "'"), 0);
    WriteFileBytes(s_.dir.Path() / "holder.img", std::string(1 << 20, '\0'));
    char line[64] = {};
    std::FILE* found =
        ::popen(("losetup -f --show '" + (s_.dir.Path() / "holder.img").string() + "'").c_str(), "r");
    if (found && std::fgets(line, sizeof line, found)) holder_ = std::string(line, std::strcspn(line, "\n"));
    if (found) ::pclose(found);
    ASSERT_EQ(System("mount -o loop '" + (s_.dir.Path() / "fb.img").string() + "' '" +
                     at.string() + "'"),
              0);
    ::stat(at.c_str(), &after);
    if (before.st_dev == after.st_dev) GTEST_SKIP() << "the image came back on the same device";
  }

 private:
  Scene& s_;
  std::string holder_;
};

// The sysop puts each copy back by hand (mv X.TMP X.HDR), as the manual
// tells: with no copy standing, nothing is blocked, and a run goes on.
void PutBackByHand(Scene& s) {
  for (const std::string& copy : s.copies) {
    for (const SeedFile& file : kFiles) {
      if (TempPathOf(file.path) == copy) fsys::rename(s.base / copy, s.base / file.path);
    }
  }
  const CliResult run = s.Cli({"-y", "-q", "-d", kOtherDate});
  EXPECT_EQ(run.status, 0) << Said(run);
}

// The sysop moves the whole base (mv FB FB2) before recovering it.
void BaseMoved(Scene& s) {
  const fsys::path moved = s.base.parent_path() / "FB2";
  fsys::rename(s.base, moved);
  s.base = moved;
}

// The power fails at the cut: the image's file system is shut down without
// flushing its journal, then mounted again; what nobody flushed is gone.
void PowerFails(Scene& s) {
  constexpr unsigned long kExt4Shutdown = _IOR('X', 125, __u32);
  __u32 no_log_flush = 2;
  const int fd = ::open(s.mount->at().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const bool down = ::ioctl(fd, kExt4Shutdown, &no_log_flush) == 0;
  ::close(fd);
  ASSERT_TRUE(down) << "the shutdown ioctl failed";
  ASSERT_TRUE(s.mount->Remount());
  ExpectEveryRecordFound(s, After::PowerCut);
}

std::vector<std::string> JournalWriteFails(const Scene& s, int when) {
  return {"strace", "-f", "-qq", "-o", (s.dir.Path() / "inject.log").string(), "-P",
          (s.base / "RESTAMP.JNL").string(), "-e",
          "inject=write:error=ENOSPC:when=" + std::to_string(when)};
}

struct FollowUp {
  const char* label;
  const char* cuts;  // the letters of the cuts it follows
  std::function<void(Scene&)> act;
  bool on_image = false;
};

const FollowUp kFollowUps[] = {
    {"nothing", "RMEDUV", [](Scene&) {}},
    {"a run", "RMEDUV", [](Scene& s) { ExpectRefused(s, {"-y", "-q", "-d", kOtherDate}); }},
    {"an area run of another area", "RMEUV",
     [](Scene& s) {
       // The copies are HDR's; the area is in IDX alone.
       const Tree board = s.Board();
       const CliResult r =
           RunCli(s.dir, {"-y", "-q", "-d", kOtherDate, s.base.string(), "D"}, kTimeout);
       EXPECT_EQ(r.status, 5) << Said(r);
       EXPECT_NE(r.err.find("restamp --recover"), std::string::npos) << Said(r);
       const CliResult dry =
           RunCli(s.dir, {"-n", "-d", kOtherDate, s.base.string(), "D"}, kTimeout);
       EXPECT_EQ(dry.status, 5) << Said(dry);
       EXPECT_TRUE(restamp_test::SameTree(board, s.Board()));
     }},
    {"the dialogue", "RMEDUV", Dialogue},
    {"an undo", "RMEDUV", [](Scene& s) { ExpectRefused(s, {"--undo", "-y"}); }},
    {"a recovery that leaves a step", "RMEDUV", RecoveryLeavesAStep},
    {"a recovery whose erase fails", "RMEDUV", RecoveryEraseFails},
    {"a run whose journal can't be started", "RMEUV",
     [](Scene& s) { ExpectRefused(s, {"-y", "-q", "-d", kOtherDate}, JournalWriteFails(s, 1)); }},
    {"a run whose journal fails mid-run", "RMEUV",
     [](Scene& s) { ExpectRefused(s, {"-y", "-q", "-d", kOtherDate}, JournalWriteFails(s, 2)); }},
    {"a run without a journal", "RMEUV",
     [](Scene& s) { ExpectRefused(s, {"-y", "-q", "--no-journal", "-d", kOtherDate}); }},
    {"the file system mounted under another device number", "RMEUV",
     [](Scene& s) { OtherDevice(s).Remount(); }, true},
    {"the board editing the new file", "RMEDUV", BoardEdits},
    {"a power cut", "RMEDUV", PowerFails, true},
    {"the copies put back by hand, then a run", "RMEUV", PutBackByHand},
    {"the base moved elsewhere", "RMEUV", BaseMoved},
};

struct Row {
  const Cut* cut;
  const FollowUp* then;
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const Cut& cut : kCuts) {
    for (const FollowUp& then : kFollowUps) {
      if (std::strchr(then.cuts, cut.letter)) rows.push_back({&cut, &then});
    }
  }
  return rows;
}


// --recover, then --undo until nothing is left, never an undo that says
// the same again: every file as it first was.
void RecoverAndUndoAll(const Scene& s) {
  const Contents before = ReadTree(s.base);
  const CliResult dry = s.Cli({"--recover", "-n"});
  EXPECT_TRUE(ReadTree(s.base) == before) << "the dry run changed files\n" << Said(dry);
  const CliResult recovered = s.Cli({"--recover", "-y"});
  EXPECT_EQ(recovered.status, 0) << Said(recovered);
  EXPECT_EQ(dry.status, recovered.status) << "dry: " << Said(dry);
  for (const auto& [path, bytes] : ReadTree(s.base)) {
    EXPECT_FALSE(path.ends_with(".TMP")) << path << " left by the recovery\n" << Said(recovered);
  }
  EXPECT_EQ(UndoUntilNothingIsLeft(s.dir, s.base, 6, kTimeout, true), "");
  EXPECT_EQ(Differences(s.originals, ReadTree(s.base)), "");
}

class CutTable : public ::testing::TestWithParam<Row> {};

TEST_P(CutTable, EveryRecordAndOldDateComesBackAndEveryStatusIsTrue) {
  const Row& row = GetParam();
  if (!HaveTool("strace") || !HaveTool("timeout")) GTEST_SKIP() << "needs strace and timeout";
  Scene s;
  s.cut = row.cut;
  s.base = s.dir.Path() / "FB";
  if (row.then->on_image) {
    if (!IsRoot() || !HaveTool("mkfs.ext4") || !HaveTool("losetup")) {
      GTEST_SKIP() << "needs root, mkfs.ext4 and losetup for a loop-mounted image";
    }
    s.mount = Mount::Ext4Image(s.dir.Path() / "fb.img", s.dir.Path() / "mnt", 32);
    if (!s.mount) GTEST_SKIP() << "cannot loop-mount an ext4 image";
    s.base = s.mount->at() / "FB";
  }
  const fsys::path log = s.dir.Path() / "trace.log";
  const std::vector<std::string> run =
      row.cut->undo ? std::vector<std::string>{ProgramPath(), "--undo", "-y", s.base.string()}
                    : std::vector<std::string>{ProgramPath(), "-y", "-q", "-d", kDate,
                                               s.base.string()};
  // On an image, the seeded base is on its disk before the cut. An undo
  // undoes a whole run to kDate.
  auto seed = [&] {
    Contents laid = Seed(s.base);
    if (row.cut->undo) {
      const CliResult whole = s.Cli({"-y", "-q", "-d", kDate});
      EXPECT_EQ(whole.status, 0) << Said(whole);
    }
    if (s.mount) ::sync();
    return laid;
  };
  s.originals = seed();
  const fsys::path err = s.dir.Path() / "cut.err";
  const std::vector<std::string> dialogue_date = {"01", "02", "1994"};  // kDate
  if (row.cut->dialogue) {
    const auto traced = RunDialogue(s, dialogue_date, Straced({}, log), err);
    ASSERT_TRUE(traced.has_value() && *traced == restamp_test::ExitedWith(0));
  } else {
    ASSERT_EQ(RunProgram(Timed(Straced(run, log))).exit_status, 0);
  }
  const std::vector<Call> calls = ReadTrace(log);
  std::size_t at = 0;
  for (int seen = 0; at < calls.size(); ++at) {
    if (row.cut->at(calls[at]) && ++seen == row.cut->occurrence) break;
  }
  ASSERT_LT(at, calls.size()) << "no such call in the run";
  seed();
  const std::string inject =
      calls[at].name + ":signal=KILL:when=" + std::to_string(Ordinal(calls, at));
  if (row.cut->dialogue) {
    const auto killed = RunDialogue(s, dialogue_date, Straced({}, log, inject), err);
    ASSERT_TRUE(killed.has_value() && (killed->signal == SIGKILL || killed->code == 128 + SIGKILL));
  } else {
    ASSERT_TRUE(Killed(RunProgram(Timed(Straced(run, log, inject)))));
  }
  const Contents cut = ReadTree(s.base);
  ExpectEveryRecordFound(s, After::Kill);
  if (HasFatalFailure()) return;
  for (const auto& [path, bytes] : cut) {
    if (path.ends_with(".TMP")) s.copies.push_back(path);
  }
  ASSERT_FALSE(s.copies.empty());
  row.then->act(s);
  if (HasFatalFailure() || IsSkipped()) return;
  RecoverAndUndoAll(s);
}

// The dialogue stopped at its first file by a stray copy beside it changed
// nothing: the history neither calls it cut short nor counts it as a run
// to undo, and --undo takes the run before it.
TEST(DialogueStoppedAtOnce, IsNoRunToUndo) {
  Scene s;
  s.base = s.dir.Path() / "FB";
  s.originals = Seed(s.base);
  ASSERT_EQ(s.Cli({"-y", "-q", "-d", kDate}).status, 0);
  const Contents stamped = ReadTree(s.base);
  WriteFileBytes(s.base / "HDR/A.TMP", stamped.at("HDR/A.HDR"));
  const auto ended = RunDialogue(s, {"09", "30", "2001"}, {}, s.dir.Path() / "dialogue.err");
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(*ended, restamp_test::ExitedWith(5));
  fsys::remove(s.base / "HDR/A.TMP");
  ASSERT_TRUE(ReadTree(s.base) == stamped);
  const CliResult history = s.Cli({"--history"});
  EXPECT_EQ(history.status, 0) << Said(history);
  EXPECT_EQ(history.out.find("cut short"), std::string::npos) << history.out;
  EXPECT_NE(history.out.find("1 more run can be undone"), std::string::npos) << history.out;
  EXPECT_EQ(UndoUntilNothingIsLeft(s.dir, s.base), "");
  EXPECT_EQ(Differences(s.originals, ReadTree(s.base)), "");
}

INSTANTIATE_TEST_SUITE_P(CutThenRecoverThenUndo, CutTable, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return TestNameOf(std::string(info.param.cut->label) + " then " +
                                             info.param.then->label);
                         });

}  // namespace
}  // namespace cli_test
