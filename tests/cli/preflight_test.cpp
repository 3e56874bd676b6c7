// The preflight and the dry run on small bases, each with one kind of
// problem: the dry run's verdict, the real run's status and the status the
// passes reach without any preflight (the dialogue's run) must agree; a run
// that would fail changes nothing and lists every problem.
#include <functional>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli.h"
#include "file_base.h"
#include "mounts.h"

namespace cli_test {
namespace {

using restamp_test::SameTree;
using restamp_test::SnapshotTree;

struct Case {
  const char* what;
  std::vector<SeedFile> files;
  std::function<void(const fsys::path& base)> tweak;
  int status;
  std::vector<std::string> listed;  // each in the dry run's output, and the failed run's
  std::vector<std::string> before = {};  // the runs' argv prefix
};

const std::vector<SeedFile> kFiles = {
    {"HDR/A.HDR", 3}, {"HDR/B.HDR", 2}, {"IDX/A.IDX", 3}, {"IDX/B.IDX", 1},
};

void Nothing(const fsys::path&) {}

// Removes a base, immutable and append-only files in it too.
void Clear(const fsys::path& base) {
  if (IsRoot() && HaveTool("chattr") && fsys::exists(base)) {
    std::system(("chattr -R -i -a '" + base.string() + "' 2>/dev/null").c_str());
  }
  std::error_code ignored;
  for (const char* sub : {"HDR", "IDX"}) {
    fsys::permissions(base / sub, fsys::perms::owner_all, fsys::perm_options::add, ignored);
  }
  fsys::remove_all(base);
}

void CheckCase(const Case& c, const fsys::path& root) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  const fsys::path base = root / "FB";
  Clear(base);
  const Contents originals = SeedBase(base, c.files);
  c.tweak(base);
  const auto before = SnapshotTree(base.string());

  const CliResult dry = RunCli(dir, {"-n", "-d", kDate, base.string()}, c.before);
  EXPECT_EQ(dry.status, c.status) << dry.out << dry.err;
  EXPECT_TRUE(SameTree(before, SnapshotTree(base.string())));
  const CliResult real = RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}, c.before);
  EXPECT_EQ(real.status, c.status) << real.err;
  for (const std::string& problem : c.listed) {
    if (c.status != 0) {
      EXPECT_NE(real.err.find(problem), std::string::npos) << real.err;
    }
    EXPECT_NE(dry.out.find(problem), std::string::npos) << dry.out;
  }
  if (c.status != 0) {
    EXPECT_TRUE(SameTree(before, SnapshotTree(base.string())));
    EXPECT_EQ(real.out, "");
  } else {
    const Contents now = ReadTree(base);
    for (const auto& [path, bytes] : originals) {
      // The directories may have been renamed into small letters.
      auto live = now.find(path);
      if (live == now.end()) {
        std::string lower = path;
        for (std::size_t i = 0; i < 3; ++i) lower[i] = static_cast<char>(lower[i] | 0x20);
        live = now.find(lower);
      }
      ASSERT_NE(live, now.end()) << path;
      EXPECT_TRUE(live->second == Restamped(path, bytes)) << path;
    }
  }

  // The same base for the passes alone, as the dialogue runs them.
  Clear(base);
  SeedBase(base, c.files);
  c.tweak(base);
  std::vector<std::string> argv = c.before;
  argv.insert(argv.end(), {RunnerPath(), "--lock", base.string()});
  EXPECT_EQ(RunProgram(argv).exit_status, c.status) << "the passes without a preflight";
  Clear(base);
}

TEST(Preflight, EachProblemStopsWithTheRunsStatusAndChangesNothing) {
  const Case cases[] = {
      {"a sound base", kFiles, Nothing, 0, {}},
      {"no HDR directory", kFiles,
       [](const fsys::path& b) { fsys::remove_all(b / "HDR"); }, 3,
       {"HDR: can't be entered"}},
      {"no IDX directory", kFiles,
       [](const fsys::path& b) { fsys::remove_all(b / "IDX"); }, 3,
       {"IDX: can't be entered"}},
      {"a leftover temporary copy", kFiles,
       [](const fsys::path& b) { restamp_test::WriteFileBytes(b / "HDR/B.TMP", "x"); }, 5,
       {"HDR/B.HDR: a leftover temporary copy B.TMP"}},
      // No run makes these, and recovery can't place them: no pointer to it.
      {"a temporary name that is a symbolic link", kFiles,
       [](const fsys::path& b) { fsys::create_symlink("B.HDR", b / "HDR/B.TMP"); }, 5,
       {"HDR/B.HDR: its temporary name B.TMP is a symbolic link, no copy of this "
        "program's; remove it by hand"}},
      {"a temporary name that is a FIFO", kFiles,
       [](const fsys::path& b) { ::mkfifo((b / "IDX/A.TMP").c_str(), 0644); }, 5,
       {"IDX/A.IDX: its temporary name A.TMP is a FIFO, a device or a socket, no copy "
        "of this program's; remove it by hand"}},
      {"a temporary name that is a directory", kFiles,
       [](const fsys::path& b) { fsys::create_directory(b / "HDR/A.TMP"); }, 5,
       {"HDR/A.HDR: its temporary name A.TMP is a directory, no copy of this "
        "program's; remove it by hand"}},
      {"a partial last record", {{"HDR/A.HDR", 3}, {"IDX/A.IDX", 2, 7}}, Nothing, 100,
       {"IDX/A.IDX: ends in a partial record (7 bytes past the last whole one); to keep its "
        "whole records, cut it to 82 bytes (truncate -s 82 ", "FB/IDX/A.IDX)"}},
      {"two problems, the first decides",
       {{"HDR/A.HDR", 1}, {"HDR/B.HDR", 2, 5}, {"IDX/A.IDX", 2}},
       [](const fsys::path& b) { restamp_test::WriteFileBytes(b / "IDX/A.TMP", ""); }, 100,
       {"HDR/B.HDR: ends in a partial record", "IDX/A.IDX: a leftover temporary copy"}},
      {"A.B.HDR and A.C.HDR share A.TMP",
       {{"HDR/A.B.HDR", 2}, {"HDR/A.C.HDR", 3}, {"IDX/A.IDX", 1}}, Nothing, 0,
       {"note: A.B.HDR and A.C.HDR share the temporary name A.TMP"}},
      {"hdr and idx in small letters, as copied from DOS", kFiles,
       [](const fsys::path& b) {
         fsys::rename(b / "HDR", b / "hdr");
         fsys::rename(b / "IDX", b / "idx");
       },
       0, {"hdr", "idx"}},
      // An IDX file would be taken for HDR records.
      {"IDX a link to HDR", {{"HDR/A.HDR", 2}, {"IDX/B.IDX", 3}},
       [](const fsys::path& b) {
         fsys::rename(b / "IDX/B.IDX", b / "HDR/B.IDX");
         fsys::remove(b / "IDX");
         fsys::create_directory_symlink("HDR", b / "IDX");
       },
       5, {"HDR and IDX are one directory"}},
      {"a FIFO and a directory are passed over", kFiles,
       [](const fsys::path& b) {
         ::mkfifo((b / "HDR/F.HDR").c_str(), 0644);
         fsys::create_directory(b / "IDX/D.IDX");
       },
       0, {"passed over: F.HDR", "passed over: D.IDX"}},
  };
  TempDir root;
  for (const Case& c : cases) CheckCase(c, root.Path());
}

// A record file that another process has open for writing (a board left
// running) stops a run; one open for reading only (a backup) does not.
// On a file system that ignores case, CD1.HDR, cd1.x.hdr and Cd1.Y.HDR take
// one temporary name, and a leftover cd1.TMP stands in CD1.HDR's way: the
// dry run and the preflight compare names as the file system does.
TEST(Preflight, TemporaryNamesSharedOnlyByCaseWhereTheFileSystemIgnoresIt) {
  if (!IsRoot() || !HaveTool("mkfs.vfat")) GTEST_SKIP() << "needs root and mkfs.vfat for a FAT image";
  TempDir dir;
  auto fat = Mount::VfatImage(dir.Path() / "fat.img", dir.Path() / "mnt", 8);
  if (!fat) GTEST_SKIP() << "can't loop-mount a FAT image here";
  const std::vector<SeedFile> shared = {
      {"HDR/CD1.HDR", 2}, {"HDR/cd1.x.hdr", 1}, {"HDR/Cd1.Y.HDR", 1}, {"IDX/A.IDX", 1}};
  CheckCase({"shared by case", shared, Nothing, 0,
             {"note: CD1.HDR, Cd1.Y.HDR and cd1.x.hdr share the temporary name"}},
            fat->at());
  CheckCase({"a leftover in another case", {{"HDR/A.HDR", 1}, {"HDR/CD1.HDR", 2}},
             [](const fsys::path& b) { restamp_test::WriteFileBytes(b / "HDR/cd1.TMP", "x"); },
             5, {"HDR/CD1.HDR: a leftover temporary copy"}},
            fat->at());
}

TEST(Preflight, AFileOpenForWritingStopsWithThirtyTwo) {
  std::vector<int> open_files;
  TempDir root;
  for (int flags : {O_WRONLY | O_APPEND, O_RDONLY}) {
    const bool writer = flags != O_RDONLY;
    CheckCase({writer ? "HDR/B.HDR open for writing" : "HDR/B.HDR open for reading",
               kFiles,
               [&](const fsys::path& b) {
                 open_files.push_back(::open((b / "HDR/B.HDR").c_str(), flags));
               },
               writer ? 32 : 0,
               writer ? std::vector<std::string>{"HDR/B.HDR: is open for writing in "
                                                 "another process"}
                      : std::vector<std::string>{}},
              root.Path());
    for (int fd : open_files) ::close(fd);
    open_files.clear();
  }
}

// Root may write a mode-0444 file and replace files in a mode-0555
// directory; without the override it may not.
// The program itself: its version, its help, and a usage error's status;
// without a terminal to ask on, a run without -y is a usage error too.
TEST(CommandLine, VersionHelpAndUsageErrorsFromTheProgram) {
  TempDir dir;
  const CliResult version = RunCli(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "restamp " RESTAMP_VERSION "\n");
  for (const char* asks : {"-h", "-?"}) {
    const CliResult help = RunCli(dir, {asks});
    EXPECT_EQ(help.status, 0) << asks;
    EXPECT_TRUE(help.out.starts_with("Usage:\n")) << asks << ": " << help.out;
  }
  const CliResult unknown = RunCli(dir, {"-x", "FB"});
  EXPECT_EQ(unknown.status, 64);
  EXPECT_EQ(unknown.err, "restamp: unknown option '-x'; see restamp --help\n");
  EXPECT_EQ(unknown.out, "");
  if (!HaveTool("setsid")) GTEST_SKIP() << "needs setsid to start without a terminal";
  const fsys::path base = dir.Path() / "FB";
  SeedBase(base, kFiles);
  const auto before = SnapshotTree(base.string());
  const CliResult no_terminal = RunCli(dir, {"-d", kDate, base.string()}, {"setsid", "-w"});
  EXPECT_EQ(no_terminal.status, 64);
  EXPECT_NE(no_terminal.err.find("give -y"), std::string::npos) << no_terminal.err;
  EXPECT_TRUE(SameTree(before, SnapshotTree(base.string())));
}

// A base that is not there, or no directory, is named in the system's
// words, once, first, by every mode, with the run's status; not as two
// directories that can't be entered, nor as nothing to do.
TEST(CommandLine, AMissingBaseIsNamedFirstByEveryModeWithTheRunsStatus) {
  TempDir dir;
  const std::string base = (dir.Path() / "filebase").string();
  for (bool a_file : {false, true}) {
    const std::string reason = a_file ? "Not a directory" : "No such file or directory";
    SCOPED_TRACE(reason);
    if (a_file) restamp_test::WriteFileBytes(base, "x");
    const std::string named = "restamp: " + base + ": " + reason + "\n";
    const CliResult run = RunCli(dir, {"-y", "-d", kDate, base});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, named + "restamp: nothing was changed\n");
    const CliResult dry = RunCli(dir, {"-n", base});
    EXPECT_EQ(dry.status, 3);
    EXPECT_EQ(dry.out, "Dry run below " + base + "; nothing is changed.\n"
                       "A run would stop with status 3, at the first of these:\n"
                       "  " + base + ": " + reason + "\n");
    for (const char* mode : {"--recover", "--undo"}) {
      for (const char* dry_or_not : {"-n", "-y"}) {
        const CliResult result = RunCli(dir, {mode, dry_or_not, base});
        EXPECT_EQ(result.status, 3) << mode << " " << dry_or_not;
        EXPECT_EQ(result.out, "") << mode << " " << dry_or_not;
        EXPECT_EQ(result.err, named) << mode << " " << dry_or_not;
      }
    }
    const CliResult history = RunCli(dir, {"--history", base});
    EXPECT_EQ(history.status, 3);
    EXPECT_EQ(history.out, "");
    EXPECT_EQ(history.err, named);
  }
}

// Standard output that takes nothing (/dev/full): what a script would read
// there is lost, so the end is a failure, 74, said on standard error with
// the stream's name; a run still changes what it changes, and says so.
TEST(CommandLine, AFailedWriteToStandardOutputEndsWithSeventyFour) {
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  const Contents originals = SeedBase(base, kFiles);
  const std::vector<std::vector<std::string>> runs = {
      {"--help"}, {"--version"}, {"-y", "-d", kDate, base.string()}, {"-n", base.string()},
      // Every file holds the date now: the run rewrites none, and says no more.
      {"-y", "-d", kDate, base.string()}};
  for (const auto& args : runs) {
    SCOPED_TRACE(args.front());
    RunOptions options;
    options.stdout_file = "/dev/full";
    options.stderr_file = dir.Path() / "stderr";
    std::vector<std::string> argv = {ProgramPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(RunProgram(argv, options).exit_status, 74);
    EXPECT_EQ(restamp_test::ReadFileBytes(dir.Path() / "stderr"),
              "restamp: standard output: write error: No space left on device" +
                  std::string(args.front() == "-y" ? "; the run was done all the same"
                                                   : "") +
                  "\n");
  }
  const Contents now = ReadTree(base);
  for (const auto& [path, bytes] : originals) {
    EXPECT_TRUE(now.at(path) == Restamped(path, bytes)) << path;
  }
}

// A real run names on standard error each entry it passes over, as many as
// the end's notes keep; -q says nothing at all on success, for recovery too.
TEST(CommandLine, QuietSaysNothingOnSuccessElseNamesWhatIsPassedOver) {
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q" : "without -q");
    ReseedBase(base, kFiles);
    fsys::create_directory(base / "HDR/D.HDR");
    ASSERT_EQ(::mkfifo((base / "IDX/F.IDX").c_str(), 0644), 0);
    for (int i = 0; i < 101; ++i) {
      fsys::create_symlink("A.HDR", base / "HDR" / ("L" + std::to_string(100 + i) + ".HDR"));
    }
    std::vector<std::string> args = {"-y", "-d", kDate, base.string()};
    if (quiet) args.insert(args.begin(), "-q");
    const CliResult run = RunCli(dir, args);
    EXPECT_EQ(run.status, 0) << run.err;
    if (quiet) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.out, "Restamped 9 records in 4 files below " + base.string() +
                             " to 1994-01-02.\n");
      std::string said = "restamp: " + base.string() + "/HDR/D.HDR: passed over (a directory)\n";
      for (int i = 0; i < 99; ++i) {
        said += "restamp: " + base.string() + "/HDR/L" + std::to_string(100 + i) +
                ".HDR: passed over (a symbolic link)\n";
      }
      EXPECT_EQ(run.err, said + "restamp: and 3 more such lines\n");  // 2 links, F.IDX
    }
    fsys::copy_file(base / "HDR/A.HDR", base / "HDR/A.TMP");
    const CliResult recovered = RunCli(dir, {"--recover", "-y", "-q", base.string()});
    EXPECT_EQ(recovered.status, 0);
    EXPECT_EQ(recovered.out + recovered.err, "");
    EXPECT_TRUE(fsys::exists(base / "HDR/A.HDR"));
  }
}

// One of a thing is said in the singular, a bad value is quoted, and the
// preflight names a file as the run names it mid-run: by its full path.
TEST(CommandLine, TheWordsFitWhatTheyCount) {
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  SeedBase(base, {{"HDR/A.HDR", 1}});
  fsys::create_directories(base / "IDX");
  const CliResult dry = RunCli(dir, {"-n", base.string()});
  EXPECT_NE(dry.out.find("  A.HDR                 1 record           194 bytes\n"),
            std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find(" in 1 record\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("A run would restamp 1 record in 1 file.\n"), std::string::npos)
      << dry.out;
  restamp_test::WriteFileBytes(base / "HDR/A.TMP", "x");
  const CliResult stopped = RunCli(dir, {"-y", "-d", kDate, base.string()});
  EXPECT_EQ(stopped.err, "restamp: " + (fsys::canonical(base) / "HDR/A.HDR").string() +
                             ": a leftover temporary copy A.TMP stands beside it "
                             "(restamp --recover)\nrestamp: nothing was changed\n");
  fsys::remove(base / "HDR/A.TMP");
  const CliResult run = RunCli(dir, {"-y", "-d", kDate, base.string()});
  EXPECT_EQ(run.out, "Restamped 1 record in 1 file below " + base.string() + " to " + kDate +
                         ".\n");
  const CliResult bad = RunCli(dir, {"-y", "-d", "1994-02-30", base.string()});
  EXPECT_EQ(bad.status, 64);
  EXPECT_NE(bad.err.find("the date '1994-02-30' is no real date"), std::string::npos) << bad.err;
}

// The dates found now: oldest, newest, and how many hold the date given.
TEST(DryRun, SummarisesTheUploadDatesFoundNow) {
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  SeedBase(base, {{"HDR/A.HDR", 2}, {"IDX/A.IDX", 3}});
  // 1990-05-06 and 2001-11-12 in the HDR records, by hand.
  Bytes hdr = restamp_test::ReadFileBytes(base / "HDR/A.HDR");
  hdr.replace(57, 4, std::string("\0\0\xA6\x14", 4));
  hdr.replace(194 + 57, 4, std::string("\0\0\x6C\x2B", 4));
  restamp_test::WriteFileBytes(base / "HDR/A.HDR", hdr);
  const CliResult before = RunCli(dir, {"-n", base.string()});
  EXPECT_EQ(before.status, 0);
  EXPECT_NE(before.out.find("upload dates now: oldest 1990-05-06, newest 2001-11-12 in 2 records\n"),
            std::string::npos) << before.out;
  ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}).status, 0);
  const CliResult after = RunCli(dir, {"-n", "-d", kDate, base.string()});
  EXPECT_NE(after.out.find("oldest 1994-01-02, newest 1994-01-02 in 3 records,\n"
                           "    3 of them hold 1994-01-02\n"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("A run would restamp 5 records in 2 files."), std::string::npos);
}

TEST(Preflight, WithoutWriteAccessToAFileOrItsDirectoryItStopsWithFive) {
  if (IsRoot() && !HaveTool("setpriv")) {
    GTEST_SKIP() << "as root, needs setpriv to drop the override";
  }
  const std::vector<std::string> before = WithoutRootOverride();
  TempDir root;
  CheckCase({"a mode-0444 file", kFiles,
             [](const fsys::path& b) { fsys::permissions(b / "HDR/B.HDR", fsys::perms(0444)); },
             5, {"HDR/B.HDR: can't be opened for reading and writing"}, before},
            root.Path());
  CheckCase({"a mode-0555 directory", kFiles,
             [](const fsys::path& b) { fsys::permissions(b / "IDX", fsys::perms(0555)); },
             5, {"IDX: its files can't be replaced"}, before},
            root.Path());
}

// Either flag stops the run at the rename, after the groups before were
// rewritten: the preflight refuses both before any change. The passes
// alone, as the dialogue runs them, stop at the file with 5.
TEST(Preflight, AnImmutableOrAppendOnlyFileStopsWithFive) {
  if (!IsRoot() || !HaveTool("chattr")) GTEST_SKIP() << "needs root and chattr";
  TempDir root;
  const fsys::path probe = root / "probe";
  restamp_test::WriteFileBytes(probe, "");
  if (std::system(("chattr +i +a '" + probe.string() + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no chattr +i and +a on this file system";
  }
  std::system(("chattr -i -a '" + probe.string() + "'").c_str());
  auto flagged = [](const char* flag) {
    return [flag](const fsys::path& b) {
      std::system(("chattr " + std::string(flag) + " '" + (b / "IDX/A.IDX").string() + "'")
                      .c_str());
    };
  };
  CheckCase({"chattr +i", kFiles, flagged("+i"), 5, {"IDX/A.IDX: can't be opened"}},
            root.Path());
  CheckCase({"chattr +a", kFiles, flagged("+a"), 5, {"IDX/A.IDX: is append-only"}},
            root.Path());
}

TEST(Preflight, NoRoomForTheLargestFileStopsWithOneHundredAndOne) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  TempDir root;
  auto mount = Mount::Tmpfs(root / "mnt", "size=96k");
  if (!mount) GTEST_SKIP() << "can't mount a tmpfs here";
  CheckCase({"a full disk", {{"HDR/A.HDR", 1}, {"HDR/B.HDR", 300}, {"IDX/A.IDX", 2}},
             Nothing, 101, {"HDR/B.HDR: needs ", " for the new file of 58200 bytes"}},
            mount->at());
}

// Until a group's flush each of its files is on the disk twice, the copy
// and the new file: 1.5 MiB of files on a 3 MiB disk, or five files with
// two inodes free, fit only in groups that end in time. (The copies the
// group before erased hold their inodes until the freeing thread lets go
// of them: the next group waits for that.)
TEST(Preflight, AGroupEndsBeforeItsNewFilesWouldFillTheDisk) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  std::vector<SeedFile> large;
  for (const char* name : {"A", "B", "C", "D", "E", "F", "G"}) {
    large.push_back({std::string("HDR/") + name + ".HDR", 1150});
  }
  large.push_back({"IDX/A.IDX", 1000});
  auto too_few_bytes = [](const fsys::path& b) {
    struct statvfs fs;
    ASSERT_EQ(::statvfs(b.c_str(), &fs), 0);
    EXPECT_LT(fs.f_bavail * fs.f_frsize, 7u * 1150 * 194) << "the HDR files fit in one group";
  };
  auto two_inodes_free = [](const fsys::path& b) {
    struct statvfs fs;
    ASSERT_EQ(::statvfs(b.c_str(), &fs), 0);
    const std::string options =
        "size=1m,nr_inodes=" + std::to_string(fs.f_files - fs.f_ffree + 2);
    ASSERT_EQ(::mount("tmpfs", b.parent_path().c_str(), "tmpfs", MS_REMOUNT,
                      options.c_str()), 0);
  };
  const struct {
    Case c;
    const char* mount;
  } cases[] = {
      {{"1.5 MiB of files on a 3 MiB disk", large, too_few_bytes, 0, {}}, "size=3m"},
      {{"five files, two inodes free",
        {{"HDR/A.HDR", 2}, {"HDR/B.HDR", 1}, {"HDR/C.HDR", 3}, {"HDR/D.HDR", 1},
         {"HDR/E.HDR", 2}, {"IDX/A.IDX", 1}},
        two_inodes_free, 0, {}},
       "size=1m"},
  };
  for (const auto& [c, options] : cases) {
    TempDir root;
    auto mount = Mount::Tmpfs(root / "mnt", options);
    if (!mount) GTEST_SKIP() << "can't mount a tmpfs here";
    CheckCase(c, mount->at());
  }
}

}  // namespace
}  // namespace cli_test
