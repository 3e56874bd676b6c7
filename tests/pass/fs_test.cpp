// The file-system layer on real directories: the promises the pass's data
// safety stands on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "files.h"
#include "fs/fs.h"
#include "fs/name_list.h"
#include "typed_directory.h"

namespace {

namespace fsys = std::filesystem;
using restamp_test::InDirectory;
using restamp_test::RandomBytes;
using restamp_test::ReadFileBytes;
using restamp_test::TempDir;
using restamp_test::WriteFileBytes;

// Names are given relative to the working directory, so the directory is entered first. A taken
// target and a missing source must come back as different codes.
TEST(RenameNoReplace, NeverReplacesAnExistingName) {
  TempDir dir;
  InDirectory here(dir.Path());
  const auto old_bytes = RandomBytes(50, 1);
  WriteFileBytes(dir / "A.TMP", old_bytes);
  WriteFileBytes(dir / "A.HDR", RandomBytes(50, 2));
  // A second link to the target shows whether its inode was replaced.
  ASSERT_EQ(::link((dir / "A.TMP").c_str(), (dir / "probe").c_str()), 0);

  // A plain POSIX rename would succeed here and drop the old A.TMP without a word, so the refusal
  // itself is the promise under test.
  EXPECT_EQ(fs::RenameNoReplace("A.HDR", "A.TMP"), fs::code::kAccessDenied);

  EXPECT_EQ(ReadFileBytes(dir / "A.TMP"), old_bytes);
  // Equal bytes alone would not prove that the file stayed: equivalent() compares device and
  // inode, and probe still links to the inode A.TMP had at the start.
  EXPECT_TRUE(fsys::equivalent(dir / "A.TMP", dir / "probe"));
  EXPECT_TRUE(fsys::exists(dir / "A.HDR"));
  // Neither name exists, so the code can only come from the missing source. The next call shows
  // that a free target is accepted.
  EXPECT_EQ(fs::RenameNoReplace("GONE.HDR", "GONE.TMP"), fs::code::kFileNotFound);
  EXPECT_EQ(fs::RenameNoReplace("A.HDR", "B.TMP"), 0);
  EXPECT_FALSE(fsys::exists(dir / "A.HDR"));
}

TEST(JoinedNames, TheLastTwoByAndTheOthersByCommas) {
  // One row for each length from none to three: "and" stands in place of the last comma, so two
  // names get no comma at all.
  const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
      {{}, ""},
      {{"A"}, "A"},
      {{"A", "B"}, "A and B"},
      {{"A", "B", "C"}, "A, B and C"},
  };
  for (const auto& [names, list] : rows) EXPECT_EQ(fs::JoinedNames(names), list);
}

TEST(CreateFile, IsExclusive) {
  TempDir dir;
  InDirectory here(dir.Path());
  const auto bytes = RandomBytes(10, 3);
  WriteFileBytes(dir / "A.HDR", bytes);
  // The owner and group are the process's own, so giving the new file away can't be what fails:
  // only the taken name is left as the reason.
  fs::FoundEntry like{"A.HDR", 10, 0644, ::geteuid(), ::getegid()};
  fs::File file;
  EXPECT_EQ(fs::File::Create("A.HDR", like, file), fs::code::kAccessDenied);
  // An open that truncated the file before refusing would return the right code and still lose
  // these bytes.
  EXPECT_EQ(ReadFileBytes(dir / "A.HDR"), bytes);
}

TEST(ChangeToTypedDirectory, MapsTypedPathsAndTheirFailures) {
  TempDir dir;
  fsys::create_directories(dir / "a" / "b");
  WriteFileBytes(dir / "file", {});
  InDirectory here(dir.Path());
  const std::string start = dir.Path().string();
  struct Case {
    std::string typed;
    fs::FailureCode code;
  };
  // Both separators are accepted, also mixed in one absolute path. A missing part, or a file where
  // a directory is needed, gives 3; a drive letter gives 15 in either case, with or without a
  // backslash after it.
  const Case cases[] = {
      {"a\\b", 0},          {"a/b", 0},         {start + "\\a", 0},
      {"missing", 3},       {"file\\x", 3},     {"C:\\", 15},
      {"z:a", 15},          {"a\\missing", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(restamp_test::ChangeToTypedDirectory(c.typed, start), c.code) << c.typed;
    // A row that succeeds moves the whole process, so the working directory is put back before the
    // next row.
    fsys::current_path(dir.Path());
  }
}

// Linux lists one entry per thread here. Threads of the test's own surroundings count too, so
// callers compare with a count taken earlier, not with 1.
std::ptrdiff_t ThreadCount() {
  return std::distance(fsys::directory_iterator("/proc/self/task"),
                       fsys::directory_iterator());
}

// A joined thread may stay listed for a moment while the kernel lets it go.
std::ptrdiff_t ThreadCountOnceDownTo(std::ptrdiff_t wanted) {
  std::ptrdiff_t count = ThreadCount();
  // At most 200 waits of 10 ms, about two seconds. If the count stays too high it is returned as
  // it is, so the caller's check fails instead of hanging.
  for (int i = 0; i < 200 && count > wanted; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = ThreadCount();
  }
  return count;
}

// Files flushed side by side each get their own result, the reason with
// it; erased copies' space comes back when asked for; and the threads that
// did both end with their owner.
TEST(HelperThreads, EachFlushKeepsItsOwnResultAndNoThreadOutlivesTheOwner) {
  TempDir dir;
  InDirectory here(dir.Path());
  const std::ptrdiff_t threads_before = ThreadCount();
  {
    // The inner block ends the helpers' life before the thread count at the end of the test is
    // taken.
    fs::HelperThreads helpers;
    std::vector<fs::File> files(4);
    for (int i = 0; i < 4; ++i) {
      const std::string name = "F" + std::to_string(i) + ".HDR";
      WriteFileBytes(dir / name, RandomBytes(100, i));
      ASSERT_EQ(fs::File::OpenReadWrite(name, files[i]), 0);
    }
    // A device keeps nothing to flush: its fsync fails, the others don't.
    ASSERT_EQ(fs::File::OpenReadWrite("/dev/null", files[2]), 0);
    // Results are matched to files by position: results[2] belongs to flushed[2], the device.
    std::vector<fs::File*> flushed;
    for (fs::File& file : files) flushed.push_back(&file);
    std::vector<fs::Failure> results;
    helpers.SyncTogether(flushed, results);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_FALSE(results[0] || results[1] || results[3]);
    // errno belongs to the thread that made the call, so the reason has to travel in the result to
    // be readable here.
    EXPECT_EQ(results[2].Error, EINVAL);
    EXPECT_EQ(fs::FailureReason(results[2]), "Invalid argument");
    // The threads outlast the call that used them. Without this check the final count would also
    // pass if none had ever been started.
    EXPECT_GT(ThreadCount(), threads_before);

    // Closed before erasing: a descriptor still open here would keep the erased file's space and
    // show up as deleted in the scan below.
    for (fs::File& file : files) ASSERT_EQ(file.Close(), 0);
    for (const char* name : {"F0.HDR", "F1.HDR"}) {
      EXPECT_EQ(helpers.EraseFreedLater(name, 4), 0);
    }
    // The name is gone as soon as the first call returns, even if its space is given back later,
    // so a second erase finds nothing.
    EXPECT_EQ(helpers.EraseFreedLater("F1.HDR", 4), fs::code::kFileNotFound);
    // Must come before the scan, since a descriptor may be held until the space is freed.
    helpers.AwaitFreedSpace();
    for (const auto& fd : fsys::directory_iterator("/proc/self/fd")) {
      std::error_code unreadable;
      // The listing's descriptors can close while it runs; the error code keeps an unreadable link
      // from throwing.
      const std::string target = fsys::read_symlink(fd.path(), unreadable).string();
      EXPECT_FALSE(target.ends_with(" (deleted)")) << target;
    }
  }
  EXPECT_FALSE(fsys::exists(dir / "F0.HDR") || fsys::exists(dir / "F1.HDR"));
  EXPECT_EQ(ThreadCountOnceDownTo(threads_before), threads_before);
}

// Groups of other sizes after the first, on the threads the first made:
// each result lands in its own file's place, and a thread the group does
// not need flushes nothing of it.
TEST(HelperThreads, LaterGroupsOfOtherSizesKeepEachResultInItsPlace) {
  TempDir dir;
  InDirectory here(dir.Path());
  std::vector<fs::File> files(6);
  for (int i = 0; i < 6; ++i) {
    const std::string name = "F" + std::to_string(i) + ".HDR";
    WriteFileBytes(dir / name, RandomBytes(100, i));
    ASSERT_EQ(fs::File::OpenReadWrite(name, files[i]), 0);
  }
  fs::File device;
  ASSERT_EQ(fs::File::OpenReadWrite("/dev/null", device), 0);
  // refused is the index in the group that the device takes: {5, 4} is four files and then the
  // device, so only results[4] may hold EINVAL.
  struct Group { std::size_t size, refused; };
  fs::HelperThreads helpers;
  // Sizes shrink and grow again, and the refused place moves, so a result left from an earlier
  // group or written to the wrong place shows up.
  for (const Group group : {Group{6, 0}, Group{2, 1}, Group{5, 4}, Group{1, 0}, Group{3, 2},
                            Group{6, 5}}) {
    std::vector<fs::File*> flushed;
    for (std::size_t i = 0; i < group.size; ++i) {
      flushed.push_back(i == group.refused ? &device : &files[i]);
    }
    std::vector<fs::Failure> results;
    helpers.SyncTogether(flushed, results);
    ASSERT_EQ(results.size(), group.size);
    for (std::size_t i = 0; i < group.size; ++i) {
      EXPECT_EQ(results[i].Error, i == group.refused ? EINVAL : 0)
          << "file " << i << " of a group of " << group.size;
    }
  }
  for (fs::File& file : files) ASSERT_EQ(file.Close(), 0);
}

// Where the files are kept in memory only, a flush returns at once and a
// group is flushed without a thread.
TEST(HelperThreads, FilesKeptInMemoryAreFlushedWithoutAThread) {
  struct statfs shm;
  if (::statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC) {
    GTEST_SKIP() << "needs /dev/shm on tmpfs";
  }
  // The process id keeps runs side by side out of each other's directory.
  const fsys::path dir = fsys::path("/dev/shm") / ("restamp-fs-test-" + std::to_string(::getpid()));
  fsys::create_directory(dir);
  const std::ptrdiff_t threads_before = ThreadCount();
  {
    fs::HelperThreads helpers;
    std::vector<fs::File> files(4);
    std::vector<fs::File*> flushed;
    for (int i = 0; i < 4; ++i) {
      const fsys::path name = dir / ("F" + std::to_string(i) + ".HDR");
      WriteFileBytes(name, RandomBytes(100, i));
      ASSERT_EQ(fs::File::OpenReadWrite(name.string(), files[i]), 0);
      flushed.push_back(&files[i]);
    }
    // The second group would reveal threads started only once the helpers are used again.
    for (int group = 0; group < 2; ++group) {
      std::vector<fs::Failure> results;
      helpers.SyncTogether(flushed, results);
      ASSERT_EQ(results.size(), 4u);
      for (const fs::Failure& result : results) EXPECT_EQ(result.Error, 0);
      // Counted while the helpers still live, so threads that merely ended with them can't pass
      // unseen.
      EXPECT_EQ(ThreadCount(), threads_before);
    }
    for (fs::File& file : files) ASSERT_EQ(file.Close(), 0);
  }
  fsys::remove_all(dir);
}

TEST(RecordStream, ReadsTakeWholeRecordsAndAPartOfOneIsAShortRead) {
  TempDir dir;
  InDirectory here(dir.Path());
  WriteFileBytes(dir / "A.HDR", RandomBytes(7, 4));
  fs::File file;
  ASSERT_EQ(fs::File::OpenReadWrite("A.HDR", file), 0);
  std::uint8_t buffer[10];
  std::size_t count = 0;
  // Seven bytes in records of five: the buffer has room for two, but only one whole record is
  // there, and that is still a success.
  EXPECT_EQ(file.ReadRecords(buffer, sizeof buffer, 5, count), 0);
  EXPECT_EQ(count, 1u);
  // Two bytes are left: not a whole record.
  EXPECT_EQ(file.ReadRecords(buffer, sizeof buffer, 5, count),
            fs::code::kShortRead);
  // The count is set to 0, not left at the 1 of the read before.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file.Close(), 0);
}

TEST(ListRecordFiles, SizesBeyondTwoGigabytesAreKept) {
  TempDir dir;
  InDirectory here(dir.Path());
  WriteFileBytes(dir / "BIG.HDR", {});
  // 3 << 30 is 3221225472, above the signed 32-bit limit of 2147483647; cut to 32 bits it would
  // turn into -1073741824.
  ASSERT_EQ(::truncate((dir / "BIG.HDR").c_str(), 3LL << 30), 0);  // sparse
  WriteFileBytes(dir / "b.hdr", RandomBytes(1, 5));
  std::vector<fs::FoundEntry> found;
  ASSERT_EQ(fs::ListRecordFiles("HDR", found), 0);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].Name, "BIG.HDR");  // byte order: upper case first
  EXPECT_EQ(found[0].Size, 3LL << 30);
  EXPECT_EQ(found[1].Name, "b.hdr");
}

TEST(OpenReadWrite, ANameThatIsMissingOrALink) {
  TempDir dir;
  InDirectory here(dir.Path());
  WriteFileBytes(dir / "target", {});
  // The target exists, so the refusal below is for the link itself; an open that followed it would
  // return 0.
  fsys::create_symlink(dir / "target", dir / "LINK.TMP");
  fs::File file;
  EXPECT_EQ(fs::File::OpenReadWrite("GONE.TMP", file), fs::code::kFileNotFound);
  EXPECT_EQ(fs::File::OpenReadWrite("LINK.TMP", file), fs::code::kAccessDenied);
}

}  // namespace
