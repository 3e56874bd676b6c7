// A failure at every check site of the pass: made for real where this system
// can, injected by strace where it cannot. Each checks the exit status, the
// report's code and site, and what lies on disk afterwards.
#include <cstdio>
#include <functional>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include "runend/runend.h"
#include "stamp/pass.h"
#include "support.h"

namespace failure_test {
namespace {

using runend::Site;
using State = FileState;

// B takes two reads: one full buffer of records, then two more.
constexpr std::size_t kBatch = stamp::kRecordBufferSize / 194;
constexpr std::size_t kBRecords = kBatch + 2;

const std::vector<SeedFile> kFiles = {
    {"HDR/A.HDR", 3}, {"HDR/B.HDR", kBRecords}, {"HDR/C.HDR", 4},
    {"IDX/A.IDX", 3}, {"IDX/B.IDX", 2},
};

std::string ReportLine(int code, Site site) {
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %03d at 0000:%04X.\r\n",
                code & 0xFF, static_cast<unsigned>(site));
  return line;
}

State InProgress(long long live_bytes) {
  return State::Make(State::InProgress, live_bytes);
}
const State kUntouched = State::Make(State::Untouched);
const State kRewritten = State::Make(State::Rewritten);

class SiteTest : public ::testing::Test {
 protected:
  // Seeds below `root` (a mount, say), or below the test's own directory.
  void Seed(const std::vector<SeedFile>& files = kFiles,
            const fsys::path& root = "") {
    base_ = (root.empty() ? dir_.Path() : root) / "FB";
    originals_ = SeedBase(base_, files);
  }
  RunResult RunPasses(RunOptions options = {},
                      const std::vector<std::string>& before = {}) {
    std::vector<std::string> argv = before;
    argv.insert(argv.end(), {RunnerPath(), base_.string()});
    return RunProgram(argv, options);
  }
  void ExpectFailure(const RunResult& result, int code, Site site) {
    EXPECT_EQ(result.exit_status, code & 0xFF);
    EXPECT_EQ(result.out, ReportLine(code, site));
  }
  // Every original's state; those not named are expected untouched.
  void ExpectStates(const std::map<std::string, State>& expected) {
    Contents now = ReadTree(base_);
    for (const auto& [path, bytes] : originals_) {
      auto it = expected.find(path);
      State want = it == expected.end() ? kUntouched : it->second;
      State got = StateOf(originals_, now, path);
      EXPECT_EQ(got, want) << path << " is " << Describe(got) << ", expected "
                           << Describe(want);
    }
    EXPECT_EQ(CheckNothingLost(originals_, now), "");
  }
  std::map<std::string, State> HdrRewritten() const {
    return {{"HDR/A.HDR", kRewritten}, {"HDR/B.HDR", kRewritten},
            {"HDR/C.HDR", kRewritten}};
  }

  TempDir dir_;
  fsys::path base_;
  Contents originals_;
};

TEST_F(SiteTest, CompleteRunRewritesEverythingAndEndsWithZero) {
  Seed();
  RunResult result = RunPasses();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  auto all = HdrRewritten();
  all["IDX/A.IDX"] = all["IDX/B.IDX"] = kRewritten;
  ExpectStates(all);
}

// Change of directory into the pass's directory.
TEST_F(SiteTest, MissingHdrDirectoryStopsBeforeAnyFileIsTouched) {
  Seed({{"IDX/A.IDX", 3}, {"IDX/B.IDX", 2}});
  fsys::remove(base_ / "HDR");
  ExpectFailure(RunPasses(), 3, Site::ChangeToPassDirectory);
  ExpectStates({});
}

TEST_F(SiteTest, MissingIdxDirectoryStopsAfterTheHdrPassIsComplete) {
  Seed({{"HDR/A.HDR", 3}, {"HDR/B.HDR", 2}, {"HDR/C.HDR", 4}});
  fsys::remove(base_ / "IDX");
  ExpectFailure(RunPasses(), 3, Site::ChangeToPassDirectory);
  ExpectStates(HdrRewritten());
}

TEST_F(SiteTest, DriveLetterIsInvalidDrive) {
  Seed();
  RunOptions options;
  options.cwd = dir_.Path();
  RunResult result = RunProgram({RunnerPath(), "G:\\FB"}, options);
  ExpectFailure(result, 15, Site::ChangeToPassDirectory);
  ExpectStates({});
}

// Rename to the temporary name.
TEST_F(SiteTest, LeftoverTemporaryCopyStopsWithBothFilesUnchanged) {
  Seed();
  const Bytes leftover = {1, 2, 3, 4, 5};
  {
    std::FILE* f = std::fopen((base_ / "HDR/B.TMP").c_str(), "wb");
    std::fwrite(leftover.data(), 1, leftover.size(), f);
    std::fclose(f);
  }
  ExpectFailure(RunPasses(), 5, Site::RenameToTemp);
  Contents now = ReadTree(base_);
  EXPECT_EQ(now["HDR/B.TMP"], leftover);
  EXPECT_EQ(now["HDR/B.HDR"], originals_["HDR/B.HDR"]);
  EXPECT_EQ(StateOf(originals_, now, "HDR/A.HDR"), kRewritten);
  EXPECT_EQ(StateOf(originals_, now, "HDR/C.HDR"), kUntouched);
  EXPECT_EQ(now.size(), originals_.size() + 1);
}

TEST_F(SiteTest, ImmutableFileFailsItsRename) {
  if (!IsRoot() || !HaveTool("chattr")) GTEST_SKIP() << "needs root and chattr";
  Seed();
  std::string file = (base_ / "HDR/B.HDR").string();
  std::optional<Mount> ext4;  // kept mounted to the end of the test
  if (std::system(("chattr +i '" + file + "' 2>/dev/null").c_str()) != 0) {
    // This file system keeps no such flag; ext4 on a loop image does.
    if (!HaveTool("mkfs.ext4")) GTEST_SKIP() << "no chattr +i here, no mkfs.ext4";
    ext4 = Mount::Ext4Image(dir_.Path() / "ext4.img", dir_.Path() / "mnt", 8);
    if (!ext4) GTEST_SKIP() << "cannot loop-mount an ext4 image";
    Seed(kFiles, ext4->at());
    file = (base_ / "HDR/B.HDR").string();
    ASSERT_EQ(std::system(("chattr +i '" + file + "'").c_str()), 0);
  }
  RunResult result = RunPasses();
  std::system(("chattr -i '" + file + "'").c_str());
  ExpectFailure(result, 5, Site::RenameToTemp);
  ExpectStates({{"HDR/A.HDR", kRewritten}});
}

TEST_F(SiteTest, ReadOnlyMediumFailsTheFirstRename) {
  if (!IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
  auto mount = Mount::Tmpfs(dir_.Path() / "mnt", "size=1m");
  ASSERT_TRUE(mount);
  Seed(kFiles, mount->at());
  ASSERT_EQ(::mount("tmpfs", mount->at().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                    "size=1m"), 0);
  ExpectFailure(RunPasses(), 150, Site::RenameToTemp);
  ExpectStates({});
}

// Creation of the new file.
TEST_F(SiteTest, NoFreeInodeFailsTheCreate) {
  if (!IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
  auto mount = Mount::Tmpfs(dir_.Path() / "mnt", "size=1m,nr_inodes=64");
  ASSERT_TRUE(mount);
  Seed(kFiles, mount->at());
  struct statvfs fs;
  ASSERT_EQ(::statvfs(mount->at().c_str(), &fs), 0);
  // No inode left for the new file; the rename needs none.
  std::string options = "size=1m,nr_inodes=" + std::to_string(fs.f_files - fs.f_ffree);
  ASSERT_EQ(::mount("tmpfs", mount->at().c_str(), "tmpfs", MS_REMOUNT,
                    options.c_str()), 0);
  ExpectFailure(RunPasses(), 5, Site::CreateNewFile);
  ExpectStates({{"HDR/A.HDR", InProgress(-1)}});
}

// The read-write open of the temporary copy.
TEST_F(SiteTest, ReadOnlyFileWithoutOverrideFailsOnlyTheOpen) {
  if (!IsRoot() || !HaveTool("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  Seed();
  ::chmod((base_ / "HDR/B.HDR").c_str(), 0444);
  RunResult result = RunPasses(
      {}, {"setpriv", "--inh-caps=-dac_override", "--bounding-set=-dac_override"});
  ExpectFailure(result, 5, Site::OpenTempCopy);
  ExpectStates({{"HDR/A.HDR", kRewritten}, {"HDR/B.HDR", InProgress(0)}});
}

TEST_F(SiteTest, NoDescriptorLeftFailsTheOpenOfTheCopy) {
  // The undefined-behaviour runtime checks each object's type through a pipe
  // of its own; a limit of 4 leaves it none, and it reports a fault that
  // isn't one. The injected EMFILE tests the same site under the sanitizers.
  if (UnderSanitizers()) GTEST_SKIP() << "the sanitizer runtime needs descriptors the limit leaves it none";
  Seed();
  // Standard input, output, error and the new file: no room for the copy.
  RunOptions options;
  options.open_files_limit = 4;
  ExpectFailure(RunPasses(options), 4, Site::OpenTempCopy);
  ExpectStates({{"HDR/A.HDR", InProgress(0)}});
}

// Record reads and writes.
TEST_F(SiteTest, PartialLastRecordStopsAfterEveryWholeRecordIsWritten) {
  Seed({{"HDR/A.HDR", 3}, {"HDR/B.HDR", 2, 50}, {"HDR/C.HDR", 4},
        {"IDX/A.IDX", 3}});
  ExpectFailure(RunPasses(), 100, Site::ReadRecord);
  ExpectStates({{"HDR/A.HDR", kRewritten}, {"HDR/B.HDR", InProgress(2 * 194)}});
}

TEST_F(SiteTest, FullDiskIsAShortWriteAndTheNewFileKeepsWholeRecords) {
  if (!IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
  auto mount = Mount::Tmpfs(dir_.Path() / "mnt", "size=96k");
  ASSERT_TRUE(mount);
  Seed({{"HDR/A.HDR", 3}, {"HDR/B.HDR", 300}, {"HDR/C.HDR", 4},
        {"IDX/A.IDX", 3}}, mount->at());
  struct statvfs fs;
  ASSERT_EQ(::statvfs(mount->at().c_str(), &fs), 0);
  ASSERT_LT(fs.f_bavail * fs.f_frsize, 300u * 194u) << "the copy must not fit";
  RunResult result = RunPasses();
  ExpectFailure(result, 101, Site::WriteRecord);
  Contents now = ReadTree(base_);
  State b = StateOf(originals_, now, "HDR/B.HDR");
  ASSERT_EQ(b.kind, State::InProgress) << Describe(b);
  EXPECT_GT(b.live_bytes, 0);
  EXPECT_EQ(b.live_bytes % 194, 0) << "the new file ends in part of a record";
  EXPECT_EQ(StateOf(originals_, now, "HDR/A.HDR"), kRewritten);
  EXPECT_EQ(CheckNothingLost(originals_, now), "");
}

TEST_F(SiteTest, FileSizeLimitIsAShortWriteCutBackToWholeRecords) {
  Seed({{"HDR/A.HDR", 3}, {"HDR/B.HDR", 5}, {"IDX/A.IDX", 3}});
  // Room for three records and part of a fourth, which the stream cuts away.
  RunOptions options;
  options.file_size_limit = 3 * 194 + 100;
  RunResult result = RunPasses(options);
  ExpectFailure(result, 101, Site::WriteRecord);
  ExpectStates({{"HDR/A.HDR", kRewritten}, {"HDR/B.HDR", InProgress(3 * 194)}});
}

// Change back to the start directory.
TEST_F(SiteTest, StartDirectoryNoLongerEnterableFailsTheLastChange) {
  if (!IsRoot() || !HaveTool("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  Seed();
  const fsys::path start = dir_.Path() / "start";
  fsys::create_directory(start);
  ::chmod(start.c_str(), 0);
  RunOptions options;
  options.cwd = start;
  const std::string caps = "-dac_override,-dac_read_search";
  RunResult result = RunPasses(
      options, {"setpriv", "--inh-caps=" + caps, "--bounding-set=" + caps});
  ::chmod(start.c_str(), 0755);
  ExpectFailure(result, 5, Site::ChangeToStartDirectory);
  auto all = HdrRewritten();
  all["IDX/A.IDX"] = all["IDX/B.IDX"] = kRewritten;
  ExpectStates(all);
}

// The rest by strace, at the call that belongs to the site. The run is
// traced once to find the call, then run afresh with the fault at it.
struct Injection {
  const char* label;
  std::set<std::string> syscalls;
  std::function<bool(const Call&)> matches;
  int occurrence;  // of the matching calls, counted from 1; 0 for the last
  std::function<bool(const Call&)> after;  // counting starts after this call
  const char* error;
  int code;
  Site site;
  std::map<std::string, State> states;
};

bool Quoted(const Call& call, const std::string& name) {
  return call.FirstQuoted() == name;
}
bool OnFile(const Call& call, const std::string& ending) {
  std::string path = call.FirstPath();
  return path.size() >= ending.size() &&
         path.compare(path.size() - ending.size(), ending.size(), ending) == 0;
}

std::vector<Injection> Injections() {
  const std::set<std::string> kReads = {"read", "pread64", "readv", "preadv"};
  const std::set<std::string> kWrites = {"write", "pwrite64", "writev", "pwritev"};
  const std::set<std::string> kStats = {"fstat", "newfstatat", "statx", "lseek"};
  const std::set<std::string> kSyncs = {"fsync", "fdatasync"};
  auto b_hdr = [](const Call& c) { return OnFile(c, "/HDR/B.HDR"); };
  auto b_tmp = [](const Call& c) { return OnFile(c, "/HDR/B.TMP"); };
  auto hdr_dir = [](const Call& c) { return OnFile(c, "/FB/HDR"); };
  const auto a_done = std::map<std::string, State>{{"HDR/A.HDR", kRewritten}};
  auto with_b = [&](State b) {
    auto states = a_done;
    states["HDR/B.HDR"] = b;
    return states;
  };
  std::map<std::string, State> hdr_done = {{"HDR/A.HDR", kRewritten},
                                           {"HDR/B.HDR", kRewritten},
                                           {"HDR/C.HDR", kRewritten}};
  auto all_done = hdr_done;
  all_done["IDX/A.IDX"] = all_done["IDX/B.IDX"] = kRewritten;
  return {
      {"rename on a read-only medium", {"renameat2", "rename", "renameat"},
       [](const Call& c) { return Quoted(c, "B.HDR"); }, 1, {}, "EROFS", 150,
       Site::RenameToTemp, with_b(kUntouched)},
      {"create with no descriptor left", {"openat", "open"},
       [](const Call& c) { return Quoted(c, "B.HDR"); }, 1, {}, "EMFILE", 4,
       Site::CreateNewFile, with_b(InProgress(-1))},
      {"open of the copy, system table full", {"openat", "open"},
       [](const Call& c) { return Quoted(c, "B.TMP"); }, 1, {}, "ENFILE", 4,
       Site::OpenTempCopy, with_b(InProgress(0))},
      {"end test after the first buffer", kStats, b_tmp, 2, {}, "EIO", 161,
       Site::EndTest, with_b(InProgress(kBatch * 194))},
      {"read of the second buffer", kReads, b_tmp, 2, {}, "EIO", 161,
       Site::ReadRecord, with_b(InProgress(kBatch * 194))},
      {"write of the second buffer", kWrites, b_hdr, 2, {}, "EIO", 160,
       Site::WriteRecord, with_b(InProgress(kBatch * 194))},
      {"write of the first record, disk full", kWrites, b_hdr, 1, {}, "ENOSPC", 101,
       Site::WriteRecord, with_b(InProgress(0))},
      {"flush of the new file", kSyncs, b_hdr, 1, {}, "EIO", 160, Site::SyncNewFile,
       with_b(InProgress(kBRecords * 194))},
      {"flush of the new file, disk full", kSyncs, b_hdr, 1, {}, "ENOSPC", 101,
       Site::SyncNewFile, with_b(InProgress(kBRecords * 194))},
      {"close of the new file", {"close"}, b_hdr, 1, {}, "EIO", 160,
       Site::CloseNewFile, with_b(InProgress(kBRecords * 194))},
      {"close of the copy", {"close"}, b_tmp, 1, {}, "EIO", 160, Site::CloseTempCopy,
       with_b(InProgress(kBRecords * 194))},
      {"open of the directory to flush it", {"openat", "open"},
       [](const Call& c) { return Quoted(c, "."); }, 1, b_tmp, "EMFILE", 4,
       Site::SyncDirectory, with_b(InProgress(kBRecords * 194))},
      {"flush of the directory", kSyncs, hdr_dir, 1, b_tmp, "EIO", 160,
       Site::SyncDirectory, with_b(InProgress(kBRecords * 194))},
      {"erase of the copy", {"unlink", "unlinkat"},
       [](const Call& c) { return Quoted(c, "B.TMP"); }, 1, {}, "EBUSY", EBUSY,
       Site::EraseTempCopy, with_b(InProgress(kBRecords * 194))},
      {"change into a drive with no medium", {"chdir"},
       [](const Call& c) { return c.FirstQuoted().find("/FB/HDR") != std::string::npos; },
       1, {}, "ENOMEDIUM", 152, Site::ChangeToPassDirectory, {}},
      {"change to the IDX directory", {"chdir"},
       [](const Call& c) { return c.FirstQuoted().find("/FB/IDX") != std::string::npos; },
       1, {}, "EIO", 161, Site::ChangeToPassDirectory, hdr_done},
      {"change back to the start directory", {"chdir"},
       [](const Call&) { return true; }, 0, {}, "ENOENT", 3,
       Site::ChangeToStartDirectory, all_done},
  };
}

void PrintTo(const Injection& injection, std::ostream* out) {
  *out << injection.label;
}

class InjectedSiteTest : public SiteTest,
                         public ::testing::WithParamInterface<Injection> {};

TEST_P(InjectedSiteTest, FailsAtItsSiteAndLeavesEveryRecord) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const Injection& injection = GetParam();
  // The dry run, on a base of its own at the same depth.
  Seed();
  const fsys::path log = dir_.Path() / "trace.log";
  RunResult dry = RunProgram(Straced({RunnerPath(), base_.string()}, log));
  ASSERT_EQ(dry.exit_status, 0);
  std::vector<Call> calls = ReadTrace(log);
  int seen = 0;
  bool counting = !injection.after;
  std::optional<std::size_t> target;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!counting) {
      counting = injection.after(calls[i]);
      continue;
    }
    if (!injection.syscalls.count(calls[i].name) || !injection.matches(calls[i])) {
      continue;
    }
    if (++seen == injection.occurrence || injection.occurrence == 0) target = i;
  }
  ASSERT_TRUE(target) << "the run makes no such call: " << injection.label;
  const std::string inject = calls[*target].name + ":error=" + injection.error +
                             ":when=" + std::to_string(Ordinal(calls, *target));

  fsys::remove_all(base_);
  Seed();
  RunResult result = RunProgram(Straced({RunnerPath(), base_.string()}, log, inject));
  ExpectFailure(result, injection.code, injection.site);
  // Nothing but the report and the exit follows the fault.
  std::vector<Call> injected = ReadTrace(log);
  auto fault = std::find_if(injected.begin(), injected.end(),
                            [](const Call& c) { return c.Injected(); });
  ASSERT_NE(fault, injected.end()) << "no fault was injected: " << inject;
  for (auto it = fault + 1; it != injected.end(); ++it) {
    if (it->from_runtime) continue;
    bool report = it->name == "write" && it->args.rfind("1", 0) == 0;
    bool let_go = it->name == "close" && it->FirstPath() == fault->FirstPath();
    EXPECT_TRUE(it->name == "exit_group" || report || let_go)
        << "after the fault: " << it->name << "(" << it->args;
  }
  ExpectStates(injection.states);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, InjectedSiteTest, ::testing::ValuesIn(Injections()),
    [](const ::testing::TestParamInfo<Injection>& info) {
      std::string name;
      for (char c : std::string(info.param.label)) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      }
      return name;
    });

}  // namespace
}  // namespace failure_test
