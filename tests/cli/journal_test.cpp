// The journal a run keeps in its base directory: what it holds after a run,
// how large it grows, its bound of runs, a base directory that can't hold
// it, and a journal whose writes fail.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli.h"
#include "file_base.h"
#include "stamp/disk_room.h"
#include "stamp/journal.h"

namespace cli_test {
namespace {

using restamp_test::SameTree;
using restamp_test::SnapshotTree;

std::uint32_t DateAt(const Bytes& bytes, std::size_t record, std::size_t size,
                     std::size_t offset) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + record * size + offset;
  return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::vector<std::uint32_t> Expanded(const stamp::JournalFile& file) {
  std::vector<std::uint32_t> dates;
  for (const stamp::DateRun& run : file.OldDates) dates.insert(dates.end(), run.Count, run.Date);
  return dates;
}

stamp::JournalContents Read(const fsys::path& base) {
  stamp::JournalContents read;
  EXPECT_EQ(stamp::ReadJournal(base.string(), read), 0);
  return read;
}

// A file sharing its temporary name with another, both kinds, dates as
// seeded (random) and one file of a single date.
TEST(Journal, HoldsEveryFileItsOldDatesAndWhatIdentifiesTheNewFile) {
  TempDir dir;
  const fsys::path base = dir / "FB";
  Contents originals = SeedBase(base, {{"HDR/A.B.HDR", 5}, {"HDR/A.C.HDR", 3},
                                       {"HDR/D.HDR", 0}, {"IDX/A.IDX", 40}});
  Bytes same(41 * 30, 'x');
  restamp_test::WriteFileBytes(base / "IDX/S.IDX", same);
  originals["IDX/S.IDX"] = same;
  const CliResult run = RunCli(dir, {"-y", "-q", "-d", kDate, base.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const stamp::JournalContents read = Read(base);
  ASSERT_EQ(read.Runs.size(), 1u);
  const stamp::JournalRun& journaled = read.Runs[0];
  EXPECT_TRUE(journaled.Finished);
  EXPECT_EQ(journaled.Date, std::uint32_t{kDateWord} << 16);
  // The empty D.HDR has no date to change: passed over, named nowhere.
  originals.erase("HDR/D.HDR");
  ASSERT_EQ(journaled.Files.size(), originals.size());
  for (const stamp::JournalFile& file : journaled.Files) {
    const std::string path = std::string(file.Kind->SubdirectoryName) + "/" + file.Name;
    SCOPED_TRACE(path);
    ASSERT_EQ(originals.count(path), 1u);
    const Bytes& old = originals[path];
    const std::size_t size = file.Kind->RecordSize;
    std::vector<std::uint32_t> dates;
    for (std::size_t r = 0; r < old.size() / size; ++r) {
      dates.push_back(DateAt(old, r, size, file.Kind->DateOffset));
    }
    EXPECT_EQ(Expanded(file), dates);
    const Bytes now = restamp_test::ReadFileBytes(base / path);
    EXPECT_EQ(file.Size, static_cast<std::int64_t>(now.size()));
    EXPECT_EQ(file.Checksum,
              stamp::RecordsChecksum(0, reinterpret_cast<const std::uint8_t*>(now.data()),
                                     now.size() / size, *file.Kind));
  }
  // A.B.HDR and A.C.HDR share A.TMP: never in one group.
  for (const stamp::JournalGroup& group : journaled.Groups) {
    EXPECT_TRUE(group.Finished);
    int shared = 0;
    for (const auto& f : group.Files) shared += f.Temp == "A.TMP" && f.Name != "A.IDX";
    EXPECT_LE(shared, 1);
  }
  EXPECT_TRUE(journaled.Directories[0].Known && journaled.Directories[1].Known);
}

// 20,000 records: of one date a few bytes, of random dates at most four
// bytes a record, each plus a small constant.
TEST(Journal, GrowsByAtMostFourBytesARecordAndASmallConstantAFile) {
  constexpr std::size_t kRecords = 20000;
  constexpr std::uintmax_t kPerFile = 160, kFixed = 200;
  for (bool random_dates : {false, true}) {
    SCOPED_TRACE(random_dates ? "random dates" : "one date");
    TempDir dir;
    const fsys::path base = dir / "FB";
    SeedBase(base, {});
    std::mt19937 random(3);
    Bytes records(kRecords * 41, '\0');
    for (char& c : records) c = static_cast<char>(random());
    if (!random_dates) {
      for (std::size_t r = 0; r < kRecords; ++r) records.replace(r * 41 + 13, 4, "\0\0\x22\x1b", 4);
    }
    restamp_test::WriteFileBytes(base / "IDX/A.IDX", records);
    ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}).status, 0);
    const std::uintmax_t size = fsys::file_size(base / "RESTAMP.JNL");
    EXPECT_LE(size, (random_dates ? 4 * kRecords : 0) + kPerFile + kFixed) << size;
    // The room a group counts for the file beyond its own bytes (blocks of
    // one byte here) holds what the journal grew by for it.
    const stamp::DiskRoom room(fs::FreeSpace{std::int64_t{1} << 40, 1, -1});
    const auto bytes = static_cast<std::int64_t>(records.size());
    EXPECT_GE(room.Needed(bytes) - bytes, static_cast<std::int64_t>(size - kFixed));
    ASSERT_EQ(Read(base).Runs.size(), 1u);
    EXPECT_FALSE(Read(base).Runs[0].Files[0].Damaged);
  }
}

TEST(Journal, KeepsTheLastSixteenRunsByARewrite) {
  TempDir dir;
  const fsys::path base = dir / "FB";
  SeedBase(base, {{"HDR/A.HDR", 2}, {"IDX/A.IDX", 2}});
  // Two dates in turn: a file already holding its run's date is not rewritten.
  for (int run = 0; run < 18; ++run) {
    ASSERT_EQ(
        RunCli(dir, {"-y", "-q", "-d", run % 2 ? "1994-01-03" : kDate, base.string()}).status,
        0);
  }
  const stamp::JournalContents read = Read(base);
  EXPECT_TRUE(read.Damage.empty());
  ASSERT_EQ(read.Runs.size(), stamp::kJournalRuns);
  EXPECT_EQ(read.Runs.front().Serial, 18u);
  EXPECT_EQ(read.Runs.back().Serial, 18u - stamp::kJournalRuns + 1);
  for (const stamp::JournalRun& run : read.Runs) EXPECT_EQ(run.Files.size(), 2u);
  EXPECT_FALSE(fsys::exists(base / "RESTAMP.JNL.NEW"));
}

// A torn tail left by a cut is dropped by the next run, which then appends.
TEST(Journal, ATornTailIsDroppedByTheNextRun) {
  TempDir dir;
  const fsys::path base = dir / "FB";
  SeedBase(base, {{"HDR/A.HDR", 2}});
  ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}).status, 0);
  const std::uintmax_t whole = fsys::file_size(base / "RESTAMP.JNL");
  std::FILE* f = std::fopen((base / "RESTAMP.JNL").c_str(), "ab");
  std::fputs("RJ\x1a\x01G\x40", f);  // an entry begun, never finished
  std::fclose(f);
  EXPECT_FALSE(Read(base).Damage.empty());
  ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", "1994-01-03", base.string()}).status, 0);
  const stamp::JournalContents read = Read(base);
  EXPECT_TRUE(read.Damage.empty());
  EXPECT_EQ(read.Runs.size(), 2u);
  EXPECT_GT(fsys::file_size(base / "RESTAMP.JNL"), whole);
}

// A run stopped inside a group (a write over the file-size limit) leaves
// that group open: its copy still holds the file's records. The run's end
// says that the journal holds all it did.
TEST(Journal, AGroupStoppedWithACopyStandingStaysOpen) {
  if (!HaveTool("prlimit")) GTEST_SKIP() << "needs prlimit for the file-size limit";
  TempDir dir;
  const fsys::path base = dir / "FB";
  SeedBase(base, {{"HDR/A.HDR", 3}, {"HDR/B.HDR", 10}, {"IDX/A.IDX", 1}});
  const CliResult run =
      RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}, {"prlimit", "--fsize=1200"});
  ASSERT_EQ(run.status, 101) << run.err;
  ASSERT_TRUE(fsys::exists(base / "HDR/B.TMP"));
  const stamp::JournalContents read = Read(base);
  ASSERT_EQ(read.Runs.size(), 1u);
  EXPECT_TRUE(read.Runs[0].Finished);
  const stamp::JournalGroup* open = read.Runs[0].OpenGroup();
  ASSERT_NE(open, nullptr);
  bool names_copy = false;
  for (const stamp::JournalGroupFile& file : open->Files) {
    names_copy = names_copy || (file.Name == "B.HDR" && file.Temp == "B.TMP");
  }
  EXPECT_TRUE(names_copy);
}

// The base directory read-only: the command line stops before the first
// change, --no-journal runs without it.
TEST(Journal, AReadOnlyBaseDirectoryStopsTheCommandLineBeforeAnyChange) {
  if (IsRoot() && !HaveTool("setpriv")) {
    GTEST_SKIP() << "as root, needs setpriv to drop the override";
  }
  const std::vector<std::string> before = WithoutRootOverride();
  TempDir dir;
  const fsys::path base = dir / "FB";
  const Contents originals = SeedBase(base, {{"HDR/A.HDR", 3}, {"IDX/A.IDX", 2}});
  fsys::permissions(base, fsys::perms::owner_write | fsys::perms::group_write |
                              fsys::perms::others_write,
                    fsys::perm_options::remove);
  const auto tree = SnapshotTree(base.string());
  const CliResult stopped = RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}, before);
  EXPECT_EQ(stopped.status, 5);
  EXPECT_NE(stopped.err.find("RESTAMP.JNL: can't be written"), std::string::npos) << stopped.err;
  EXPECT_NE(stopped.err.find("nothing was changed"), std::string::npos) << stopped.err;
  EXPECT_TRUE(SameTree(tree, SnapshotTree(base.string())));

  const CliResult ran =
      RunCli(dir, {"-y", "-q", "--no-journal", "-d", kDate, base.string()}, before);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(CheckNothingLost(originals, ReadTree(base)), "");
  for (const auto& [path, bytes] : originals) {
    EXPECT_TRUE(restamp_test::ReadFileBytes(base / path) == Restamped(path, bytes)) << path;
  }
  EXPECT_FALSE(fsys::exists(base / "RESTAMP.JNL"));
  fsys::permissions(base, fsys::perms::owner_all, fsys::perm_options::add);
}

// strace, failing the journal's `when`-th write with ENOSPC (0: none),
// logging its writes.
std::vector<std::string> FailingJournalWrite(const fsys::path& base, const fsys::path& log,
                                             int when) {
  std::vector<std::string> strace = {"strace", "-f", "-qq", "-o", log.string(),
                                     "-P", (base / "RESTAMP.JNL").string(), "-e", "trace=write"};
  if (when > 0) {
    strace.insert(strace.end(), {"-e", "inject=write:error=ENOSPC:when=" + std::to_string(when)});
  }
  return strace;
}

// Every write of a new journal failed in turn (a disk that fills). At the
// start the command line stops, nothing changed; later the run goes on, and
// an undo after it ends 0 only where every file is back as it was.
TEST(Journal, AJournalWriteThatFailsNeverLetsAnUndoEndCompleteOverAFileLeft) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace to fail the journal's writes";
  const std::vector<SeedFile> files = {{"HDR/A.B.HDR", 5}, {"HDR/A.C.HDR", 5}, {"HDR/B.HDR", 3},
                                       {"HDR/C.HDR", 4}, {"IDX/A.IDX", 10}};
  int writes = 0;
  {
    TempDir dir;
    const fsys::path base = dir / "FB";
    SeedBase(base, files);
    ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", kDate, base.string()},
                     FailingJournalWrite(base, dir / "log", 0)).status, 0);
    std::ifstream log(dir / "log");
    for (std::string line; std::getline(log, line);) writes += line.find("write(") != std::string::npos;
  }
  ASSERT_GT(writes, 4);
  int stopped = 0, given_up = 0;
  for (int when = 1; when <= writes; ++when) {
    SCOPED_TRACE("write " + std::to_string(when) + " of " + std::to_string(writes) + " fails");
    TempDir dir;
    const fsys::path base = dir / "FB";
    const Contents originals = SeedBase(base, files);
    const auto tree = SnapshotTree(base.string());
    const CliResult run = RunCli(dir, {"-y", "-q", "-d", kDate, base.string()},
                                 FailingJournalWrite(base, dir / "log", when));
    if (run.status != 0) {
      ++stopped;
      EXPECT_EQ(run.status, 101) << run.err;
      EXPECT_NE(run.err.find("can't be written: No space left on device; nothing was changed; "
                             "--no-journal runs without it"),
                std::string::npos)
          << run.err;
      EXPECT_TRUE(SameTree(tree, SnapshotTree(base.string())));
      continue;
    }
    ++given_up;
    EXPECT_NE(run.err.find("could not be written: No space left on device"), std::string::npos)
        << run.err;
    const CliResult undo = RunCli(dir, {"--undo", "-y", base.string()});
    std::vector<std::string> left;
    for (const auto& [path, bytes] : originals) {
      if (restamp_test::ReadFileBytes(base / path) != bytes) left.push_back(path);
    }
    EXPECT_EQ(undo.status, 65) << undo.out << undo.err;
    if (!left.empty()) {
      EXPECT_NE(undo.err.find("could not be written from its group"), std::string::npos)
          << undo.err;
    }
  }
  EXPECT_GT(stopped, 0);
  EXPECT_GT(given_up, 0);
}

// Something else where the journal should be: refused at once with what it
// is, by the dry undo and the undo alike; recovery says so and matches the
// copies by content alone; a run stops before any change. None waits on a
// FIFO (timeout's KILL: 137) or follows a link.
TEST(Journal, AFifoADirectoryOrALinkInItsPlaceIsRefusedAtOnceByEveryMode) {
  const struct {
    const char* label;
    const char* words;
    std::function<bool(const fsys::path&)> make;
  } cases[] = {
      {"a FIFO", "a FIFO stands in its place",
       [](const fsys::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; }},
      {"a directory", "a directory stands in its place",
       [](const fsys::path& p) { return fsys::create_directory(p); }},
      {"a link to a journal", "a symbolic link stands in its place",
       [](const fsys::path& p) {
         std::error_code error;
         fsys::copy_file(p.parent_path() / "RESTAMP.JNL.OLD", p.parent_path() / "ELSEWHERE",
                         error);
         return ::symlink("ELSEWHERE", p.c_str()) == 0;
       }},
      {"a link to itself", "a symbolic link stands in its place",
       [](const fsys::path& p) { return ::symlink("RESTAMP.JNL", p.c_str()) == 0; }},
      {"a device", "a device stands in its place",
       [](const fsys::path& p) { return IsRoot() && ::mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0; }},
  };
  const std::vector<std::string> kTimeout = {"timeout", "-s", "KILL", "20"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fsys::path base = dir / "FB";
    SeedBase(base, {{"HDR/A.HDR", 3}, {"IDX/A.IDX", 2}});
    ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}).status, 0);
    fsys::rename(base / "RESTAMP.JNL", base / "RESTAMP.JNL.OLD");
    if (!c.make(base / "RESTAMP.JNL")) {
      ASSERT_FALSE(IsRoot()) << "can't make " << c.label;
      continue;  // a device needs root
    }
    restamp_test::WriteFileBytes(base / "HDR/Z.TMP", Bytes(194, 'z'));  // no file's copy
    // The record files' directories: the journal's place is no file to walk.
    const auto hdr = SnapshotTree((base / "HDR").string());
    const auto idx = SnapshotTree((base / "IDX").string());
    const CliResult dry = RunCli(dir, {"--undo", "-n", base.string()}, kTimeout);
    const CliResult undo = RunCli(dir, {"--undo", "-y", base.string()}, kTimeout);
    EXPECT_EQ(dry.status, 5) << dry.out << dry.err;
    EXPECT_EQ(undo.status, dry.status) << undo.err;
    EXPECT_EQ(undo.err, dry.err);
    EXPECT_NE(undo.err.find(std::string("RESTAMP.JNL: can't be read: ") + c.words +
                            "; nothing was changed"),
              std::string::npos)
        << undo.err;
    for (const char* dry_run : {"-n", "-y"}) {
      const CliResult recover = RunCli(dir, {"--recover", dry_run, base.string()}, kTimeout);
      EXPECT_EQ(recover.status, 65) << dry_run << recover.out << recover.err;
      EXPECT_NE(recover.err.find(std::string("can't be read: ") + c.words +
                                 "; recovery decides by content alone"),
                std::string::npos)
          << dry_run << recover.err;
    }
    const CliResult run = RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}, kTimeout);
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_NE(run.err.find(std::string("can't be written: ") + c.words), std::string::npos)
        << run.err;
    const CliResult dry_run = RunCli(dir, {"-n", "-d", kDate, base.string()}, kTimeout);
    EXPECT_EQ(dry_run.status, run.status) << dry_run.err;
    EXPECT_NE(dry_run.err.find(std::string("can't be written: ") + c.words), std::string::npos)
        << dry_run.err;
    const CliResult history = RunCli(dir, {"--history", base.string()}, kTimeout);
    EXPECT_EQ(history.status, 5) << history.err;
    EXPECT_NE(history.err.find(std::string("can't be read: ") + c.words), std::string::npos)
        << history.err;
    EXPECT_TRUE(SameTree(hdr, SnapshotTree((base / "HDR").string())));
    EXPECT_TRUE(SameTree(idx, SnapshotTree((base / "IDX").string())));
  }
}

// A root run on a base its sysop owns leaves the journal the sysop's, 0644
// or 0664 in a group-writable base, made anew by the trim too: the sysop's
// own run then writes it.
TEST(Journal, TakesTheOwnerAndGroupOfTheBaseDirectory) {
  if (!IsRoot() || !HaveTool("setpriv")) GTEST_SKIP() << "needs root and setpriv to run as another user";
  for (const fsys::perms group_write : {fsys::perms::none, fsys::perms::group_write}) {
    const mode_t expected = group_write == fsys::perms::none ? 0644 : 0664;
    SCOPED_TRACE(expected == 0644 ? "base 0755" : "base 0775");
    TempDir dir;
    const fsys::path base = dir / "FB";
    SeedBase(base, {{"HDR/A.HDR", 2}, {"IDX/A.IDX", 2}});
    fsys::permissions(dir.Path(), fsys::perms::others_exec, fsys::perm_options::add);
    const fsys::path owned[] = {base, base / "HDR", base / "IDX", base / "HDR/A.HDR",
                                base / "IDX/A.IDX"};
    for (const fsys::path& p : owned) {
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    }
    fsys::permissions(base, fsys::perms::group_write, group_write == fsys::perms::none
                                                          ? fsys::perm_options::remove
                                                          : fsys::perm_options::add);
    auto owner_and_mode = [&] {
      struct stat st{};
      EXPECT_EQ(::stat((base / "RESTAMP.JNL").c_str(), &st), 0);
      return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
             std::to_string(st.st_mode & 07777);
    };
    const std::string sysops = "65534:65534 " + std::to_string(expected);
    const std::vector<std::string> as_sysop = {"setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups"};
    ::umask(077);
    const CliResult root = RunCli(dir, {"-y", "-q", "-d", kDate, base.string()});
    ::umask(022);
    ASSERT_EQ(root.status, 0) << root.err;
    EXPECT_EQ(owner_and_mode(), sysops);
    const CliResult own = RunCli(dir, {"-y", "-q", "-d", "1995-01-02", base.string()}, as_sysop);
    EXPECT_EQ(own.status, 0) << own.err;
    // Enough root runs for the trim's rewrite, renamed over the journal.
    for (std::size_t run = 0; run < stamp::kJournalRuns + 1; ++run) {
      ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", run % 2 ? kDate : "1995-01-02", base.string()}).status, 0);
    }
    EXPECT_EQ(owner_and_mode(), sysops);
    EXPECT_EQ(RunCli(dir, {"--undo", "-y", "-q", base.string()}, as_sysop).status, 0);
  }
}

// More areas than one journal entry holds, each of a long name: the run is
// read back whole, with every area, and undone whole.
TEST(Journal, ManyLongAreaNamesAreKeptWholeAndTheRunUndone) {
  TempDir dir;
  const fsys::path base = dir / "FB";
  std::vector<SeedFile> files;
  std::vector<std::string> args = {"-y", "-q", "-d", kDate};
  std::vector<std::string> areas;
  for (int i = 0; i < 300; ++i) {
    std::string area = std::to_string(i) + std::string(240, char('A' + i % 26));
    files.push_back({"HDR/" + area + ".HDR", 1});
    areas.push_back(area);
  }
  const Contents originals = SeedBase(base, files);
  args.push_back(base.string());
  args.insert(args.end(), areas.begin(), areas.end());
  const CliResult run = RunCli(dir, args);
  ASSERT_EQ(run.status, 0) << run.err;
  const stamp::JournalContents read = Read(base);
  EXPECT_TRUE(read.Damage.empty()) << read.Damage.front();
  ASSERT_EQ(read.Runs.size(), 1u);
  EXPECT_FALSE(read.Runs[0].Damaged);
  EXPECT_EQ(read.Runs[0].Areas.size(), areas.size());
  EXPECT_EQ(read.Runs[0].Files.size(), files.size());
  const CliResult undo = RunCli(dir, {"--undo", "-y", "-q", base.string()});
  EXPECT_EQ(undo.status, 0) << undo.err;
  for (const auto& [path, bytes] : originals) {
    EXPECT_TRUE(restamp_test::ReadFileBytes(base / path) == bytes) << path;
  }
}

// A damaged byte in a run's entries: the next run, whose rewrite drops the
// damage, first keeps the damaged journal whole in RESTAMP.JNL.DAMAGED; every
// mode names it until it is removed, and the damaged run's undo never ends
// complete.
TEST(Journal, DamageIsKeptAsideNamedByEveryModeAndNeverUndoneAsComplete) {
  TempDir dir;
  const fsys::path base = dir / "FB";
  SeedBase(base, {{"HDR/A.HDR", 3}, {"IDX/A.IDX", 2}});
  ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}).status, 0);
  Bytes damaged = restamp_test::ReadFileBytes(base / "RESTAMP.JNL");
  const std::size_t directory = damaged.find(std::string("RJ\x1a\x01P", 5));
  ASSERT_NE(directory, std::string::npos);
  damaged[directory + 14] ^= 0x10;  // within the pass directory's entry
  restamp_test::WriteFileBytes(base / "RESTAMP.JNL", damaged);
  const char kNamed[] = "RESTAMP.JNL.DAMAGED: a damaged journal is kept here";
  const CliResult second = RunCli(dir, {"-y", "-q", "-d", "1995-01-02", base.string()});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find(kNamed), std::string::npos) << second.err;
  EXPECT_TRUE(restamp_test::ReadFileBytes(base / "RESTAMP.JNL.DAMAGED") == damaged);
  const std::vector<std::vector<std::string>> modes = {
      {"-n", "-d", kDate, base.string()}, {"--recover", "-n", base.string()},
      {"--undo", "-n", base.string()}, {"--history", base.string()}};
  for (const auto& args : modes) {
    const CliResult named = RunCli(dir, args);
    EXPECT_NE(named.err.find(kNamed), std::string::npos) << args[0] << ": " << named.err;
  }
  EXPECT_EQ(RunCli(dir, {"--undo", "-y", "-q", base.string()}).status, 0);
  const CliResult first = RunCli(dir, {"--undo", "-y", base.string()});
  EXPECT_EQ(first.status, 65) << first.out << first.err;
  fsys::remove(base / "RESTAMP.JNL.DAMAGED");
  EXPECT_EQ(RunCli(dir, {"--history", base.string()}).err.find(kNamed), std::string::npos);
}

// The last build before this journal's new entry types, given as
// RESTAMP_OLD_PROGRAM, on journals this build writes: each new entry reads
// as damage there (never misread), so its undo ends 65, and a run it
// appends leaves a journal this build reads whole.
TEST(JournalFormat, TheLastBuildReadsEachNewEntryAsDamageOnly) {
  const char* old = std::getenv("RESTAMP_OLD_PROGRAM");
  if (old == nullptr) GTEST_SKIP() << "set RESTAMP_OLD_PROGRAM to an earlier build's restamp";
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace to give a journal up";
  auto old_cli = [&](const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), old);
    RunOptions options;
    options.stderr_file = dir.Path() / "stderr";
    const RunResult result = RunProgram(args, options);
    return CliResult{result.exit_status, result.out,
                     restamp_test::ReadFileBytes(dir.Path() / "stderr")};
  };
  const struct {
    const char* entry;
    std::function<void(const TempDir&, const fsys::path&)> make;
  } rows[] = {
      {"a journal given up mid-run",
       [](const TempDir& dir, const fsys::path& base) {
         ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", kDate, base.string()},
                          FailingJournalWrite(base, dir / "log", 6)).status, 0);
         ASSERT_TRUE(Read(base).Runs[0].GivenUp);
       }},
      {"a run undone in part",
       [](const TempDir& dir, const fsys::path& base) {
         ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}).status, 0);
         fsys::remove(base / "HDR/B.HDR");
         RunCli(dir, {"--undo", "-y", "-q", base.string()});  // B.HDR gone: undone in part
         ASSERT_TRUE(Read(base).Runs[0].UndonePart || Read(base).Runs[1].UndonePart);
       }},
      {"an undo's groups judged as they are rewritten",
       [](const TempDir& dir, const fsys::path& base) {
         ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}).status, 0);
         ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", "1995-01-02", base.string()}).status, 0);
         ASSERT_EQ(RunCli(dir, {"--undo", "-y", "-q", base.string()}).status, 0);
         ASSERT_TRUE(Read(base).Runs[0].Groups[0].VerdictPending);
       }},
      {"damage dropped beside a run",
       [](const TempDir& dir, const fsys::path& base) {
         ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}).status, 0);
         Bytes bytes = restamp_test::ReadFileBytes(base / "RESTAMP.JNL");
         bytes[bytes.find(std::string("RJ\x1a\x01P", 5)) + 14] ^= 0x10;
         restamp_test::WriteFileBytes(base / "RESTAMP.JNL", bytes);
         ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", "1995-01-02", base.string()}).status, 0);
         fsys::remove(base / "RESTAMP.JNL.DAMAGED");
       }},
      {"old dates, each against the one before",
       [](const TempDir& dir, const fsys::path& base) {
         ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}).status, 0);
       }},
      {"more areas than one entry holds",
       [](const TempDir& dir, const fsys::path& base) {
         std::vector<std::string> args = {"-y", "-q", "-d", kDate, base.string()};
         for (int i = 0; i < 300; ++i) {
           const std::string area = std::to_string(i) + std::string(240, 'L');
           restamp_test::WriteFileBytes(base / "HDR" / (area + ".HDR"), Bytes(194, 'r'));
           args.push_back(area);
         }
         ASSERT_EQ(RunCli(dir, args).status, 0);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.entry);
    TempDir dir;
    const fsys::path base = dir / "FB";
    SeedBase(base, {{"HDR/A.B.HDR", 2}, {"HDR/A.C.HDR", 2}, {"HDR/B.HDR", 3}, {"IDX/A.IDX", 2}});
    row.make(dir, base);
    if (HasFatalFailure()) return;
    const CliResult dry = old_cli(dir, {"--undo", "-n", base.string()});
    EXPECT_EQ(dry.status, 65) << dry.out << dry.err;
    EXPECT_NE((dry.out + dry.err).find("is not understood"), std::string::npos) << dry.out;
    EXPECT_EQ(old_cli(dir, {"--undo", "-y", base.string()}).status, 65);
    const CliResult appended = old_cli(dir, {"-y", "-q", "-d", "1996-03-04", base.string()});
    EXPECT_EQ(appended.status, 0) << appended.err;
    const stamp::JournalContents read = Read(base);
    EXPECT_TRUE(read.Damage.empty()) << read.Damage.front();
    EXPECT_TRUE(read.Runs.front().Finished);
  }
}

}  // namespace
}  // namespace cli_test
