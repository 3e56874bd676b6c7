// The batched record streams at their edges, on real files: a file of about
// one buffer, a partial last record before and after a buffer's edge, and a
// write that stops in the middle of a buffer. Failures end the process, so
// those cases run in a child; the child's end step writes down the records
// counted, and the disk is read after.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include "ending_passes.h"
#include "files.h"
#include "runend/runend.h"
#include "stamp/pass.h"

namespace {

namespace fsys = std::filesystem;
using stamp::kHdrKind;
using stamp::kIdxKind;
using stamp::RecordFileKind;
using restamp_test::Bytes;
using restamp_test::RandomBytes;
using restamp_test::ReadFileBytes;
using restamp_test::Restamped;
using restamp_test::TempDir;
using restamp_test::WriteFileBytes;

constexpr std::uint16_t kDateWord = 0x1D9F;
constexpr stamp::UploadDate kDate = std::uint32_t{kDateWord} << 16;

std::size_t PerBuffer(const RecordFileKind& kind) {
  return stamp::kRecordBufferSize / kind.RecordSize;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_ = fsys::current_path();
    for (const char* sub : {"HDR", "IDX"}) fsys::create_directory(root() / sub);
  }
  void TearDown() override { fsys::current_path(start_); }

  virtual fsys::path root() const { return scratch_.Path(); }
  fsys::path Dir(const RecordFileKind& kind) const {
    return root() / std::string(kind.SubdirectoryName);
  }
  fsys::path FilePath(const RecordFileKind& kind) const {
    return Dir(kind) / ("A." + std::string(kind.Extension));
  }
  fsys::path TempPath(const RecordFileKind& kind) const {
    return Dir(kind) / "A.TMP";
  }
  Bytes Put(const RecordFileKind& kind, std::size_t size) {
    Bytes bytes = RandomBytes(size, static_cast<unsigned>(size));
    WriteFileBytes(FilePath(kind), bytes);
    return bytes;
  }
  void Pass(const RecordFileKind& kind, stamp::RunTotals& totals) {
    restamp_test::RunDirectoryPass(kind, root().string(), start_.string(), kDate, totals);
  }
  // In the child: the pass, its count written down where it failed, then
  // the end the failure makes.
  void PassReportingCount(const RecordFileKind& kind) {
    stamp::RunTotals totals;
    stamp::PassReport report;
    const stamp::FileBase base{root().string(), fs::PathForm::Typed, start_.string(), {}};
    const stamp::PassEnd end = stamp::RunDirectoryPass(kind, base, kDate, totals, report);
    if (end.Failed()) {
      if (std::FILE* out = std::fopen((scratch_ / "counted").c_str(), "w")) {
        std::fprintf(out, "%lld", static_cast<long long>(totals.RecordsStamped));
        std::fclose(out);
      }
    }
    restamp_test::EndOnFailure(end, report.Kept());
  }
  long long CountedByTheChild() const {
    std::FILE* in = std::fopen((scratch_ / "counted").c_str(), "r");
    long long n = -1;
    if (in == nullptr || std::fscanf(in, "%lld", &n) != 1) ADD_FAILURE() << "no count";
    if (in != nullptr) std::fclose(in);
    return n;
  }
  // What a stopped rewrite must leave: the first `records` records stamped
  // under the file's name, the file as found under its temporary name.
  void ExpectStoppedAfter(const RecordFileKind& kind, const Bytes& original,
                          std::size_t records) {
    const Bytes whole(original.begin(),
                      original.begin() + static_cast<std::ptrdiff_t>(
                                             records * kind.RecordSize));
    EXPECT_EQ(ReadFileBytes(FilePath(kind)),
              Restamped(whole, kind.RecordSize, kind.DateOffset, kDateWord));
    EXPECT_EQ(ReadFileBytes(TempPath(kind)), original) << "the copy is only read";
    EXPECT_EQ(CountedByTheChild(), static_cast<long long>(records));
    fsys::remove(FilePath(kind));
    fsys::remove(TempPath(kind));
    fsys::remove(scratch_ / "counted");
  }

  TempDir scratch_;
  fsys::path start_;
};

struct SizeCase {
  const char* name;
  std::ptrdiff_t buffers;  // whole buffers of records
  std::ptrdiff_t records;  // then this many records more (or less)
};
const SizeCase kWholeFiles[] = {
    {"one record", 0, 1},          {"one buffer less a record", 1, -1},
    {"exactly one buffer", 1, 0},  {"one buffer and a record", 1, 1},
    {"two buffers and a record", 2, 1},
};

TEST_F(StreamTest, WholeRecordFilesAroundABufferAreStampedCompletely) {
  for (const RecordFileKind* kind : {&kHdrKind, &kIdxKind}) {
    for (const SizeCase& c : kWholeFiles) {
      SCOPED_TRACE(std::string(kind->Extension) + ", " + c.name);
      const auto records = static_cast<std::size_t>(
          c.buffers * static_cast<std::ptrdiff_t>(PerBuffer(*kind)) + c.records);
      const Bytes original = Put(*kind, records * kind->RecordSize);

      stamp::RunTotals totals;
      Pass(*kind, totals);

      EXPECT_EQ(ReadFileBytes(FilePath(*kind)),
                Restamped(original, kind->RecordSize, kind->DateOffset, kDateWord));
      EXPECT_EQ(totals.RecordsStamped, static_cast<std::int64_t>(records));
      EXPECT_EQ(totals.FilesCounted, 1);
      EXPECT_FALSE(fsys::exists(TempPath(*kind)));
      fsys::current_path(start_);
    }
  }
}

struct PartialCase {
  const char* name;
  std::ptrdiff_t buffers;
  std::ptrdiff_t records;
  std::size_t tail;  // bytes of the incomplete last record; 0: all but one
};
const PartialCase kPartialFiles[] = {
    {"a part alone", 0, 0, 5},
    {"a part at the end of the first buffer's read", 1, -1, 7},
    {"a part just past a full buffer", 1, 0, 1},
    {"a part that lacks one byte, past a full buffer", 1, 0, 0},
    {"a part inside the second buffer's read", 1, 3, 17},
};

TEST_F(StreamTest, APartialLastRecordStopsWith100AfterEveryWholeRecord) {
  for (const RecordFileKind* kind : {&kHdrKind, &kIdxKind}) {
    for (const PartialCase& c : kPartialFiles) {
      SCOPED_TRACE(std::string(kind->Extension) + ", " + c.name);
      const auto records = static_cast<std::size_t>(
          c.buffers * static_cast<std::ptrdiff_t>(PerBuffer(*kind)) + c.records);
      const std::size_t tail = c.tail > 0 ? c.tail : kind->RecordSize - 1u;
      const Bytes original = Put(*kind, records * kind->RecordSize + tail);

      EXPECT_EXIT(PassReportingCount(*kind), ::testing::ExitedWithCode(100), "");
      ExpectStoppedAfter(*kind, original, records);
    }
  }
}

TEST_F(StreamTest, AWriteCutShortByASizeLimitKeepsWholeRecordsAndStopsWith101) {
  for (const RecordFileKind* kind : {&kHdrKind, &kIdxKind}) {
    SCOPED_TRACE(std::string(kind->Extension));
    const std::size_t buffer = PerBuffer(*kind) * kind->RecordSize;
    const Bytes original = Put(*kind, 3 * buffer);
    // The limit falls inside a record of the second buffer.
    const std::size_t limit = buffer + 100 * kind->RecordSize + 10;
    const std::size_t kept = limit / kind->RecordSize;

    auto limited_pass = [&] {
      std::signal(SIGXFSZ, SIG_IGN);  // a write past it fails with EFBIG
      const rlimit size_limit{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) std::_Exit(1);
      PassReportingCount(*kind);
    };
    EXPECT_EXIT(limited_pass(), ::testing::ExitedWithCode(101), "");
    ExpectStoppedAfter(*kind, original, kept);
  }
}

// A small tmpfs of its own, so that the disk really fills up.
class FullDiskTest : public StreamTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    mount_ = scratch_.Path() / "small";
    fsys::create_directory(mount_);
    if (::mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=1m") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    mounted_ = true;
    StreamTest::SetUp();
  }
  void TearDown() override {
    if (!mounted_) return;  // skipped: nothing was set up
    StreamTest::TearDown();
    if (::umount(mount_.c_str()) != 0) {
      ::umount2(mount_.c_str(), MNT_DETACH);
    }
  }
  fsys::path root() const override { return mount_; }

  fsys::path mount_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, AFullDiskKeepsWholeRecordsOnlyAndStopsWith101) {
  for (const RecordFileKind* kind : {&kHdrKind, &kIdxKind}) {
    SCOPED_TRACE(std::string(kind->Extension));
    // About 700 KiB as found leaves room for a buffer and part of the next.
    const std::size_t records = 700 * 1024 / kind->RecordSize;
    const Bytes original = Put(*kind, records * kind->RecordSize);

    EXPECT_EXIT(PassReportingCount(*kind), ::testing::ExitedWithCode(101), "");

    const Bytes left = ReadFileBytes(FilePath(*kind));
    EXPECT_EQ(left.size() % kind->RecordSize, 0u) << "only whole records";
    const std::size_t kept = left.size() / kind->RecordSize;
    EXPECT_GT(kept, PerBuffer(*kind)) << "the first buffer fitted";
    EXPECT_LT(kept, 2 * PerBuffer(*kind)) << "the second did not";
    ExpectStoppedAfter(*kind, original, kept);
  }
}

}  // namespace
