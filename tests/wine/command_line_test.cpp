// restamp.exe's command line under wine beside the Linux program: the same
// run and dry run of twin bases give the same status, the same output with
// the paths in Windows form, and the same files; and faults injected by
// strace into the program's own calls on a record file, as Win32 reports
// them to it, and recovered after. Needs the Windows build (make
// test-windows) and wine; the faults need strace too. Skipped without.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_base.h"
#include "launching.h"
#include "seeding.h"
#include "traces.h"
#include "wine.h"

namespace failure_test {
namespace {

using restamp_test::RandomBytes;
using restamp_test::ReadFileBytes;
using restamp_test::WriteFileBytes;
using restamp_test::AwaitLocksErased;
using restamp_test::SameTree;
using restamp_test::SnapshotTree;
using restamp_test::Wine;
using restamp_test::WindowsPath;

constexpr char kDate[] = "1994-01-02";  // kDateWord

const std::vector<SeedFile> kFiles = {
    {"HDR/A.HDR", 3}, {"HDR/B.HDR", 2}, {"HDR/EMPTY.HDR", 0}, {"IDX/A.IDX", 4}};

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

class WineCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = wine_.WhyNot("restamp.exe"); !why.empty()) GTEST_SKIP() << why;
    // For every start of wine below; each test is a process of its own.
    for (const std::string& entry : wine_.Environment()) ::putenv(::strdup(entry.c_str()));
  }

  // `before` (strace and its options) and wine's argv.
  Ran RunWindows(const std::vector<std::string>& args,
                 const std::vector<std::string>& before = {}) {
    std::vector<std::string> argv = before;
    for (std::string& word : wine_.Argv("restamp.exe", args)) argv.push_back(word);
    return Run(argv);
  }
  Ran RunLinux(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ProgramPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv);
  }

  const Wine wine_ = Wine::Find();
  TempDir dir_;

 private:
  Ran Run(const std::vector<std::string>& argv) {
    RunOptions options;
    options.stderr_file = dir_ / "stderr";
    const RunResult result = RunProgram(argv, options);
    return {result.signal ? 128 + result.signal : result.exit_status, result.out,
            ReadFileBytes(dir_ / "stderr")};
  }
};

// The Linux program's words with its base's paths as restamp.exe names
// them: the base in Windows form, and '\' in what follows it; each line
// ended in CR LF, as a Windows text file's.
std::string InWindowsForm(std::string text, const std::string& linux_base,
                          const std::string& windows_base) {
  for (std::size_t at = 0; (at = text.find(linux_base, at)) != std::string::npos;) {
    text.replace(at, linux_base.size(), windows_base);
    at += windows_base.size();
    for (; at < text.size() && text[at] != ' ' && text[at] != ')' && text[at] != ':' &&
           text[at] != ';' && text[at] != '\n';
         ++at) {
      if (text[at] == '/') text[at] = '\\';
    }
  }
  std::string lines;
  for (char c : text) lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return lines;
}

struct Twin {
  const char* name;
  std::vector<std::string> args;  // before the base
  bool changes;                   // the run rewrites the files
};

void PrintTo(const Twin& c, std::ostream* out) { *out << c.name; }

class WineLikeLinux : public WineCommandLine, public ::testing::WithParamInterface<Twin> {};

TEST_P(WineLikeLinux, GivesLinuxsStatusOutputAndFiles) {
  const fsys::path linux_base = dir_ / "linux" / "FB";
  const fsys::path windows_base = dir_ / "windows" / "FB";
  const Contents originals = SeedBase(linux_base, kFiles);
  ASSERT_TRUE(SeedBase(windows_base, kFiles) == originals);
  const auto before = SnapshotTree(windows_base.string());
  std::vector<std::string> args = GetParam().args;
  args.push_back(linux_base.string());
  const Ran on_linux = RunLinux(args);
  args.back() = WindowsPath(windows_base.string());
  const Ran on_windows = RunWindows(args);
  ASSERT_TRUE(AwaitLocksErased(windows_base.string()));

  EXPECT_EQ(on_linux.status, 0) << on_linux.err;
  EXPECT_EQ(on_windows.status, on_linux.status) << on_windows.err;
  const std::string shown = WindowsPath(windows_base.string());
  EXPECT_EQ(on_windows.out, InWindowsForm(on_linux.out, linux_base.string(), shown));
  EXPECT_EQ(on_windows.err, InWindowsForm(on_linux.err, linux_base.string(), shown));
  const Contents now = ReadTree(windows_base);
  if (!GetParam().changes) {
    EXPECT_TRUE(SameTree(before, SnapshotTree(windows_base.string())));
    return;
  }
  EXPECT_TRUE(now == ReadTree(linux_base)) << "the two runs left other files";
  for (const auto& [path, bytes] : originals) {
    ASSERT_TRUE(now.count(path)) << path;
    EXPECT_TRUE(now.at(path) == Restamped(path, bytes)) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    WineRuns, WineLikeLinux,
    ::testing::Values(Twin{"DryRun", {"-n", "-d", kDate}, false},
                      Twin{"Run", {"-y", "-d", kDate}, true},
                      Twin{"QuietRun", {"-y", "-q", "-d", kDate}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WineCommandLine, AnUnknownDriveEndsWith15) {
  const Ran ran = RunWindows({"-y", "-d", kDate, "Q:\\FB"});
  EXPECT_EQ(ran.status, 15) << ran.out << ran.err;
  EXPECT_NE(ran.err.find("Q:\\FB"), std::string::npos) << ran.err;
}

// An undo under restamp.exe that finds a file gone puts back the rest and
// marks the run undone in part; --again puts the file back once it is there
// again, and --history says the run is undone.
TEST_F(WineCommandLine, AnUndoInPartIsFinishedByAgain) {
  const fsys::path base = dir_ / "FB";
  const Contents originals = SeedBase(base, kFiles);
  const std::string shown = WindowsPath(base.string());
  auto run = [&](std::vector<std::string> args) {
    args.push_back(shown);
    const Ran ran = RunWindows(args);
    EXPECT_TRUE(AwaitLocksErased(base.string()));
    return ran;
  };
  ASSERT_EQ(run({"-y", "-q", "-d", kDate}).status, 0);
  const Bytes stamped_b = ReadFileBytes(base / "HDR/B.HDR");
  fsys::remove(base / "HDR/B.HDR");
  const Ran undo = run({"--undo", "-y"});
  EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
  EXPECT_NE(undo.err.find("HDR\\B.HDR: is gone"), std::string::npos) << undo.err;
  EXPECT_NE(undo.err.find("restamp --undo --again " + shown), std::string::npos) << undo.err;
  WriteFileBytes(base / "HDR/B.HDR", stamped_b);
  const Ran again = run({"--undo", "--again", "-y"});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_TRUE(ReadTree(base) == originals);
  const Ran history = run({"--history"});
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_NE(history.out.find(", every area: 3 files, 9 records (undone)"), std::string::npos)
      << history.out;
  EXPECT_NE(history.out.find("0 more runs can be undone."), std::string::npos) << history.out;
}

// A base that can't be entered is named first by every mode, with the status
// a run would end with, in the words of that status; where Linux can meet the
// same fault, with Linux's status.
struct BaseFault {
  const char* name;
  const char* below;  // the base below the test's directory, or a whole path
  bool a_file;        // the base is made a regular file
  int status;
  const char* words;  // Windows' reason
  bool on_linux;      // the same fault is met by the Linux program
};

void PrintTo(const BaseFault& c, std::ostream* out) { *out << c.name; }

class WineBaseFault : public WineCommandLine, public ::testing::WithParamInterface<BaseFault> {};

TEST_P(WineBaseFault, EveryModeNamesTheBaseFirstWithOneStatus) {
  const BaseFault& fault = GetParam();
  const bool whole = std::string(fault.below).find(':') != std::string::npos;
  const fsys::path linux_base = dir_ / fault.below;
  if (fault.a_file) restamp_test::WriteFileBytes(linux_base.string(), "x");
  const std::string shown = whole ? fault.below : WindowsPath(linux_base.string());
  const std::vector<std::vector<std::string>> modes = {
      {"-y", "-d", kDate}, {"-n", "-d", kDate}, {"--recover", "-y"}, {"--recover", "-n"},
      {"--undo", "-y"},    {"--undo", "-n"},       {"--history"}};
  for (const std::vector<std::string>& mode : modes) {
    std::string words;
    for (const std::string& word : mode) words += word + " ";
    SCOPED_TRACE(words);
    std::vector<std::string> args = mode;
    args.push_back(shown);
    const Ran ran = RunWindows(args);
    EXPECT_EQ(ran.status, fault.status) << ran.out << ran.err;
    const std::string named = shown + ": " + fault.words;
    if (mode.size() > 1 && mode[1] == "-d" && mode[0] == "-n") {
      EXPECT_NE(ran.out.find("A run would stop with status " + std::to_string(fault.status)),
                std::string::npos)
          << ran.out;
      EXPECT_NE(ran.out.find("  " + named), std::string::npos) << ran.out;
    } else {
      EXPECT_EQ(ran.out, "");
      EXPECT_TRUE(ran.err.starts_with("restamp: " + named)) << ran.err;
    }
    if (!fault.on_linux) continue;
    args.back() = linux_base.string();
    EXPECT_EQ(RunLinux(args).status, fault.status);
  }
}

INSTANTIATE_TEST_SUITE_P(
    WineBases, WineBaseFault,
    ::testing::Values(
        BaseFault{"AMissingDrive", "Q:\\FB", false, 15, "a drive letter names no directory here",
                  false},
        BaseFault{"AMistypedBase", "FB", false, 3, "Path not found", true},
        BaseFault{"ABaseThatIsAFile", "FB", true, 3, "Path not found", true},
        BaseFault{"AnInvalidName", "F|B", false, 3, "Path not found", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every form Windows takes for a path names the same base: from a drive's
// current directory (C:BBS\\FILES, resolved as the system resolves it), as
// a device path, and in the long form.
struct PathForm {
  const char* name;
  std::string (*form)(const fsys::path& base);
};

void PrintTo(const PathForm& c, std::ostream* out) { *out << c.name; }

class WinePathForm : public WineCommandLine, public ::testing::WithParamInterface<PathForm> {};

TEST_P(WinePathForm, NamesTheBaseAndRestampsIt) {
  const fsys::path base = dir_ / "FB";
  const Contents originals = SeedBase(base, kFiles);
  const std::string given = GetParam().form(base);
  const Ran dry = RunWindows({"-n", "-d", kDate, given});
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  ASSERT_TRUE(AwaitLocksErased(base.string()));
  const Ran ran = RunWindows({"-y", "-q", "-d", kDate, given});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  ASSERT_TRUE(AwaitLocksErased(base.string()));
  const Contents now = ReadTree(base);
  for (const auto& [path, bytes] : originals) {
    ASSERT_TRUE(now.count(path)) << path;
    EXPECT_TRUE(now.at(path) == Restamped(path, bytes)) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    WinePaths, WinePathForm,
    ::testing::Values(
        // Z:'s current directory is the test's own, where wine starts.
        PathForm{"DriveRelative",
                 [](const fsys::path& base) {
                   std::string relative = fsys::relative(base, fsys::current_path()).string();
                   for (char& c : relative) c = c == '/' ? '\\' : c;
                   return "Z:" + relative;
                 }},
        // From the root of the current drive, Z: too.
        PathForm{"RootRelative",
                 [](const fsys::path& base) { return WindowsPath(base.string()).substr(2); }},
        PathForm{"DevicePath",
                 [](const fsys::path& base) { return "\\\\.\\" + WindowsPath(base.string()); }},
        PathForm{"LongPath",
                 [](const fsys::path& base) { return "\\\\?\\" + WindowsPath(base.string()); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A quoted base ending in a backslash ("C:\\BBS\\MY FILES\\" in a .bat)
// reaches the program with a quote at its end, its areas swallowed: a usage
// error that says how to write it.
TEST_F(WineCommandLine, AQuoteInAnArgumentIsAUsageErrorThatSaysHowToWriteTheBase) {
  const fsys::path base = dir_ / "MY FILES";
  SeedBase(base, kFiles);
  const Ran ran = RunWindows({"-n", "-d", kDate, WindowsPath(base.string()) + "\" A"});
  EXPECT_EQ(ran.status, 64) << ran.out << ran.err;
  EXPECT_EQ(ran.out, "");
  EXPECT_NE(ran.err.find("\\\""), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("without the last backslash"), std::string::npos) << ran.err;
}

// Windows compares names without case: CD1.HDR, cd1.x.hdr and Cd1.Y.HDR take
// one temporary name, which the dry run notes, and a leftover cd1.TMP stops
// the run before any change, as a CD1.TMP would.
TEST_F(WineCommandLine, TemporaryNamesSharedOnlyByCaseAreOne) {
  const fsys::path base = dir_ / "FB";
  SeedBase(base, {{"HDR/CD1.HDR", 2}, {"HDR/cd1.x.hdr", 1}, {"HDR/Cd1.Y.HDR", 1}});
  const Ran dry = RunWindows({"-n", "-d", kDate, WindowsPath(base.string())});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("note: CD1.HDR, Cd1.Y.HDR and cd1.x.hdr share the temporary name "
                         "CD1.TMP"),
            std::string::npos)
      << dry.out;
  ASSERT_TRUE(AwaitLocksErased(base.string()));

  fsys::remove_all(base);
  SeedBase(base, {{"HDR/A.HDR", 1}, {"HDR/CD1.HDR", 2}});
  restamp_test::WriteFileBytes(base / "HDR/cd1.TMP", "x");
  const auto before = SnapshotTree(base.string());
  const Ran run = RunWindows({"-y", "-q", "-d", kDate, WindowsPath(base.string())});
  ASSERT_TRUE(AwaitLocksErased(base.string()));
  EXPECT_EQ(run.status, 5) << run.err;
  EXPECT_NE(run.err.find("HDR\\CD1.HDR: a leftover temporary copy"), std::string::npos)
      << run.err;
  EXPECT_TRUE(SameTree(before, SnapshotTree(base.string())));
}

// Every line a pipe or a file gets ends in CR LF.
::testing::AssertionResult LinesEndInCrLf(const std::string& text) {
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r') {
      return ::testing::AssertionFailure() << "a bare LF at " << at << " in\n" << text;
    }
  }
  return ::testing::AssertionSuccess();
}

// Help asked the Windows way, in Windows' words; an option written the
// Windows way is told how to write it, while a path of that look stays one.
TEST_F(WineCommandLine, HelpAndOptionsTheWindowsWay) {
  for (const char* asks : {"/?", "-?", "--help"}) {
    SCOPED_TRACE(asks);
    const Ran help = RunWindows({asks});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_TRUE(help.out.starts_with("Usage:\r\n")) << help.out;
    EXPECT_TRUE(LinesEndInCrLf(help.out));
    EXPECT_NE(help.out.find("BASE\\HDR\\*.HDR"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("owner or ACL"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("owner, group or mode"), std::string::npos) << help.out;
  }
  const Ran option = RunWindows({"-n", "/y"});
  EXPECT_EQ(option.status, 64) << option.err;
  EXPECT_NE(option.err.find("options start with '-'"), std::string::npos) << option.err;
  const Ran path = RunWindows({"-n", "/BBS"});
  EXPECT_EQ(path.status, 3) << path.err;
}

// A listing to a pipe: every line in CR LF, as type and Notepad read it.
TEST_F(WineCommandLine, ARedirectedListingEndsEveryLineInCrLf) {
  const fsys::path base = dir_ / "FB";
  SeedBase(base, kFiles);
  const Ran dry = RunWindows({"-n", "-d", kDate, WindowsPath(base.string())});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(LinesEndInCrLf(dry.out));
  const Ran missing = RunWindows({"-y", "-d", kDate, WindowsPath((dir_ / "NONE").string())});
  EXPECT_EQ(missing.status, 3);
  EXPECT_TRUE(LinesEndInCrLf(missing.err));
  EXPECT_NE(missing.err.find('\n'), std::string::npos);
}

// ---------------------------------------------------------------------------
// Faults injected into the program's calls on one record file, seen through
// strace -P, which follows the file's descriptors: wine's own calls on it
// (two short reads of its start when the old file is opened) are counted
// too, so the read's ordinal is found from a traced run of a twin base
// first. The rename and the erase are done by the wine server, which runs
// outside the traced process tree, so they can't be injected here.

struct Site {
  const char* name;
  const char* call;   // the system call wine makes for it
  const char* error;  // injected errno
  const char* file;   // the call's file, below the base
  int status;         // what the run ends with
  const char* words;  // the failure's sentence: the operation and Win32's words
};

void PrintTo(const Site& c, std::ostream* out) { *out << c.name; }

class WineFaultSite : public WineCommandLine, public ::testing::WithParamInterface<Site> {
 protected:
  void SetUp() override {
    WineCommandLine::SetUp();
    if (IsSkipped()) return;
    if (!HaveTool("strace")) GTEST_SKIP() << "needs strace to inject faults";
    if (System("strace -f -qq -o /dev/null true") != 0) {
      GTEST_SKIP() << "strace can't trace here (ptrace not permitted)";
    }
  }

  // The ordinal, among the calls on the file, of the first one that moves
  // the whole file: the program's, never wine's short reads.
  int ProgramsCall(const Site& site) {
    const fsys::path twin = dir_ / "twin" / "FB";
    SeedBase(twin, kFiles);
    const fsys::path log = dir_ / "twin.log";
    const Ran ran = RunWindows({"-y", "-q", "-d", kDate, WindowsPath(twin.string())},
                               {"strace", "-f", "-qq", "-o", log.string(), "-P",
                                (twin / site.file).string(), "-e",
                                std::string("trace=") + site.call});
    EXPECT_EQ(ran.status, 0) << ran.err;
    const std::vector<Call> calls = ReadTrace(log);
    // A.TMP is A.HDR's old file: both are of A.HDR's size.
    const long long whole = static_cast<long long>(fsys::file_size(twin / "HDR/A.HDR"));
    int ordinal = 0;
    for (const Call& call : calls) {
      if (call.name != site.call) continue;
      ++ordinal;
      if (call.result == whole || std::string(site.call) == "fsync") return ordinal;
    }
    return 0;
  }
};

TEST_P(WineFaultSite, EndsWithWin32sCodeAndKeepsEveryRecord) {
  const Site& site = GetParam();
  const int when = ProgramsCall(site);
  ASSERT_GT(when, 0) << "no call of the program's own on " << site.file;
  const fsys::path base = dir_ / "FB";
  const Contents originals = SeedBase(base, kFiles);
  const fsys::path log = dir_ / "log";
  const std::string shown = WindowsPath(base.string());

  const Ran ran = RunWindows(
      {"-y", "-q", "-d", kDate, shown},
      {"strace", "-f", "-qq", "-o", log.string(), "-P", (base / site.file).string(), "-e",
       std::string("trace=") + site.call, "-e",
       std::string("inject=") + site.call + ":error=" + site.error + ":when=" +
           std::to_string(when)});

  ASSERT_TRUE(AwaitLocksErased(base.string()));
  int injected = 0;
  for (const Call& call : ReadTrace(log)) injected += call.Injected() ? 1 : 0;
  ASSERT_EQ(injected, 1) << "the fault was not injected";
  EXPECT_EQ(ran.status, site.status) << ran.err;
  EXPECT_EQ(ran.out, "");
  EXPECT_TRUE(ran.err.starts_with("restamp: " + shown + "\\HDR\\A.HDR: " + site.words +
                                  "; their records are intact in A.TMP"))
      << ran.err;
  // A.HDR's records in A.TMP; every other record under its own name or, in
  // a group whose flush failed, in its temporary copy; IDX untouched.
  const Contents now = ReadTree(base);
  ASSERT_TRUE(now.count("HDR/A.TMP"));
  EXPECT_TRUE(now.at("HDR/A.TMP") == originals.at("HDR/A.HDR"));
  for (const char* other : {"HDR/B.HDR", "HDR/EMPTY.HDR"}) {
    EXPECT_NE(StateOf(originals, now, other).kind, FileState::Lost)
        << other << ": " << Describe(StateOf(originals, now, other));
  }
  EXPECT_TRUE(now.at("IDX/A.IDX") == originals.at("IDX/A.IDX"));
  // Recovery, as the sentence says, leaves every file whole under its own
  // name, all old or all new (A.HDR new where only its flush failed).
  const Ran recovered = RunWindows({"--recover", "-y", shown});
  EXPECT_EQ(recovered.status, 0) << recovered.out << recovered.err;
  ASSERT_TRUE(AwaitLocksErased(base.string()));
  const Contents after = ReadTree(base);
  for (const char* other : {"HDR/A.HDR", "HDR/B.HDR", "HDR/EMPTY.HDR"}) {
    const FileState state = StateOf(originals, after, other);
    EXPECT_TRUE(state.kind == FileState::Untouched || state.kind == FileState::Rewritten)
        << other << ": " << Describe(state);
  }
}

INSTANTIATE_TEST_SUITE_P(
    WineSites, WineFaultSite,
    ::testing::Values(
        // Wine gives ENOSPC as ERROR_DISK_FULL (112), the run's 101.
        Site{"WriteDiskFull", "pwrite64", "ENOSPC", "HDR/A.HDR", 101,
             "write failed: Disk full"},
        // EIO arrives as ERROR_NOT_READY (21): 150 + 2.
        Site{"WriteIoError", "pwrite64", "EIO", "HDR/A.HDR", 152, "write failed: Not ready"},
        Site{"FlushIoError", "fsync", "EIO", "HDR/A.HDR", 152, "flush failed: Not ready"},
        Site{"ReadIoError", "pread64", "EIO", "HDR/A.TMP", 152, "read failed: Not ready"}),
    [](const auto& info) { return std::string(info.param.name); });

// A journal entry as the writer frames it (magic, type, length, payload,
// CRC-32C), for a journal crafted by hand.
std::string JournalEntry(char type, const std::string& payload) {
  std::string frame = std::string("RJ\x1A\x01", 4) + type;
  for (int i = 0; i < 3; ++i) frame += static_cast<char>(payload.size() >> (8 * i));
  frame += payload;
  std::uint32_t crc = ~0u;
  for (std::size_t i = 4; i < frame.size(); ++i) {
    crc ^= static_cast<unsigned char>(frame[i]);
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0x82F63B78u & (0u - (crc & 1)));
  }
  crc = ~crc;
  for (int i = 0; i < 4; ++i) frame += static_cast<char>(crc >> (8 * i));
  return frame;
}

std::string Little(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// A journal that names ..\..\X.HDR for a copy of its inode and size in the
// run's own HDR: on Windows that is a path out of the base, never a name, and
// recovery moves nothing out of it.
TEST_F(WineCommandLine, AJournalNamingAPathLeadsNothingOutOfTheBase) {
  const fsys::path base = dir_ / "deep" / "FB";
  SeedBase(base, kFiles);
  // The run's own entries, the pass directories as Windows names them.
  ASSERT_EQ(RunWindows({"-y", "-q", "-d", kDate, WindowsPath(base.string())}).status, 0);
  ASSERT_TRUE(AwaitLocksErased(base.string()));
  const std::string name = "..\\..\\X.HDR", temp = ".TMP";
  const Bytes records = RandomBytes(2 * 194, 41);
  WriteFileBytes(base / "HDR" / temp, records);
  struct stat copy {};
  ASSERT_EQ(::stat((base / "HDR" / temp).c_str(), &copy), 0);
  // Run 2, cut in its first group: its header, its HDR directory as run 1
  // found it, and the group.
  Bytes journal = ReadFileBytes(base / "RESTAMP.JNL");
  std::string directory;
  for (std::size_t at = 0; at + 12 <= journal.size();) {
    const std::size_t size = static_cast<unsigned char>(journal[at + 5]) |
                             static_cast<unsigned char>(journal[at + 6]) << 8 |
                             static_cast<unsigned char>(journal[at + 7]) << 16;
    const std::string payload = journal.substr(at + 8, size);
    if (journal[at + 4] == 'P' && payload.size() > 4 && payload[4] == 0) directory = payload;
    at += 12 + size;
  }
  ASSERT_FALSE(directory.empty()) << "the run named no HDR directory";
  const std::string serial = Little(2, 4);
  journal += JournalEntry('R', serial + Little(0, 1) + Little(0, 4) + Little(0, 8) +
                                   Little(0x1C220000, 4) + Little(0, 2));
  journal += JournalEntry('P', serial + directory.substr(4));
  journal += JournalEntry('G', serial + Little(0, 1) + Little(1, 4) + Little(1, 2) +
                                   Little(name.size(), 1) + name + Little(temp.size(), 1) +
                                   temp + Little(copy.st_ino, 8) + Little(records.size(), 8));
  WriteFileBytes(base / "RESTAMP.JNL", journal);
  for (const char* flag : {"-n", "-y"}) {
    SCOPED_TRACE(flag);
    const Ran recovered = RunWindows({"--recover", flag, WindowsPath(base.string())});
    ASSERT_TRUE(AwaitLocksErased(base.string()));
    EXPECT_EQ(recovered.status, 65) << recovered.out << recovered.err;
    EXPECT_EQ(recovered.out.find("X.HDR"), std::string::npos) << recovered.out;
    EXPECT_FALSE(fsys::exists(dir_ / "deep" / "X.HDR"));
    EXPECT_TRUE(ReadFileBytes(base / "HDR" / temp) == records);
  }
}

}  // namespace
}  // namespace failure_test
