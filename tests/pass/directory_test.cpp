// A directory held by fs::Directory: every call made through it acts on the
// directory that was opened, not on what its path or the working directory
// names by the time of the call.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "fs/fs.h"
#include "fs/guard.h"
#include "fs/survey.h"

namespace {

namespace fsys = std::filesystem;
using restamp_test::InDirectory;
using restamp_test::RandomBytes;
using restamp_test::ReadFileBytes;
using restamp_test::TempDir;
using restamp_test::WriteFileBytes;

std::uint64_t InodeOf(const fsys::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// HDR is opened, then renamed to MOVED; a new HDR with the same names
// takes its path, and the working directory holds them too: a call that
// went by the path, or by the working directory, acts on one of those.
class Held : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fsys::path& dir : {base_ / "HDR", decoy_.Path()}) {
      fsys::create_directory(dir);
      WriteFileBytes(dir / "A.HDR", RandomBytes(64, 1));
      WriteFileBytes(dir / "B.HDR", RandomBytes(64, 2));
    }
    ASSERT_EQ(fs::Directory::Open((base_ / "HDR").string(), held_), 0);
    fsys::rename(base_ / "HDR", moved_);
    fsys::create_directory(base_ / "HDR");
    WriteFileBytes(base_ / "HDR" / "A.HDR", RandomBytes(64, 3));
    WriteFileBytes(base_ / "HDR" / "B.HDR", RandomBytes(64, 4));
  }
  // Nothing was made, renamed or erased but in the held directory.
  void ExpectOthersUntouched() {
    for (const fsys::path& dir : {base_ / "HDR", decoy_.Path()}) {
      std::vector<std::string> names;
      for (const auto& entry : fsys::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"A.HDR", "B.HDR"})) << dir;
    }
  }
  TempDir base_, decoy_;
  fsys::path moved_ = base_ / "MOVED";
  InDirectory here_{decoy_.Path()};
  fs::Directory held_;
};

TEST_F(Held, ListsLooksAndAsksAboutItsOwnEntries) {
  WriteFileBytes(moved_ / "C.HDR", RandomBytes(128, 5));
  std::vector<fs::FoundEntry> found;
  ASSERT_EQ(fs::ListRecordFiles(held_, "HDR", found), 0);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[2].Name, "C.HDR");
  EXPECT_EQ(found[2].Size, 128);
  EXPECT_EQ(found[2].Inode, InodeOf(moved_ / "C.HDR"));

  std::vector<fs::DirectoryEntry> entries;
  ASSERT_EQ(fs::ListEntries(held_, entries), 0);
  EXPECT_EQ(entries.size(), 3u);
  fs::DirectoryEntry entry;
  ASSERT_EQ(fs::LookAt(held_, "C.HDR", entry), 0);
  EXPECT_EQ(entry.Inode, InodeOf(moved_ / "C.HDR"));
  EXPECT_TRUE(fs::NameTaken(held_, "C.HDR"));
  EXPECT_FALSE(fs::NameTaken(fs::Directory::Working(), "C.HDR"));
  EXPECT_EQ(fs::CanReadAndWrite(held_, "C.HDR"), 0);
  EXPECT_EQ(fs::CanReadAndWrite(held_, "D.HDR"), fs::code::kFileNotFound);
  EXPECT_EQ(fs::CanChangeNames(held_), 0);
  bool append_only = true;
  EXPECT_EQ(fs::LookForWriters(held_, "C.HDR", append_only), 0);
  EXPECT_FALSE(append_only);
  fs::FreeSpace space;
  EXPECT_EQ(fs::FreeSpaceOf(held_, space), 0);
  EXPECT_GT(space.Bytes, 0);

  fs::Identity id;
  ASSERT_EQ(held_.Identify(id), 0);
  EXPECT_EQ(id.Inode, InodeOf(moved_));
  EXPECT_EQ(held_.Sync(), 0);

  fs::ReadStream stream;
  ASSERT_EQ(stream.Open(held_, "A.HDR"), 0);
  std::vector<std::uint8_t> bytes(100);
  std::size_t done = 0;
  ASSERT_EQ(stream.Read(bytes.data(), bytes.size(), done), 0);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + done), RandomBytes(64, 1));
  ExpectOthersUntouched();
}

// The steps of a rewrite, in its order, all through the held directory.
TEST_F(Held, RewritesItsOwnFile) {
  fs::FileHold hold;
  ASSERT_EQ(fs::FileHold::Take(held_, "A.HDR", hold), 0);
  ASSERT_EQ(hold.Rename("A.TMP"), 0);
  EXPECT_FALSE(fsys::exists(moved_ / "A.HDR"));
  ASSERT_EQ(ReadFileBytes(moved_ / "A.TMP"), RandomBytes(64, 1));
  fs::File copy;
  fs::FileFacts began;
  ASSERT_EQ(hold.OpenCopy(copy, began), 0);
  EXPECT_EQ(began.Inode, InodeOf(moved_ / "A.TMP"));

  fs::FoundEntry like{"A.HDR", 64, 0640, ::geteuid(), ::getegid()};
  fs::File fresh;
  ASSERT_EQ(fs::File::Create(held_, "A.HDR", like, fresh), 0);
  EXPECT_EQ(fs::File::Create(held_, "A.HDR", like, fresh), fs::code::kAccessDenied);
  fs::FileFacts left;
  ASSERT_EQ(fresh.Facts(left), 0);
  EXPECT_EQ(left.Inode, InodeOf(moved_ / "A.HDR"));
  EXPECT_TRUE(fs::HasRightsOf(held_, "A.HDR", "A.HDR"));
  EXPECT_EQ(fs::CheckNoOtherWriter(held_, "A.TMP", began, "A.HDR", left), 0);
  // Another file in its place is told apart.
  EXPECT_EQ(fs::CheckNoOtherWriter(held_, "B.HDR", began, "A.HDR", left),
            fs::code::kSharingViolation);
  ASSERT_EQ(fresh.Close(), 0);
  ASSERT_EQ(copy.Close(), 0);
  fs::HelperThreads helpers;
  ASSERT_EQ(hold.EraseCopy(helpers, 4), 0);
  helpers.End();
  EXPECT_FALSE(fsys::exists(moved_ / "A.TMP"));
  EXPECT_TRUE(fsys::exists(moved_ / "A.HDR"));
  ExpectOthersUntouched();
}

// Recovery's steps: a copy back under its name, over it, or erased.
TEST_F(Held, RenamesAndErasesItsOwnNames) {
  EXPECT_EQ(fs::RenameNoReplace(held_, "A.HDR", "B.HDR"), fs::code::kAccessDenied);
  ASSERT_EQ(fs::RenameNoReplace(held_, "A.HDR", "A.TMP"), 0);
  ASSERT_EQ(fs::RenameOver(held_, "A.TMP", "B.HDR"), 0);
  EXPECT_EQ(ReadFileBytes(moved_ / "B.HDR"), RandomBytes(64, 1));
  ASSERT_EQ(fs::Erase(held_, "B.HDR"), 0);
  EXPECT_EQ(fs::Erase(held_, "B.HDR"), fs::code::kFileNotFound);
  EXPECT_TRUE(fsys::is_empty(moved_));
  ExpectOthersUntouched();
}

TEST_F(Held, ItsLockIsTheDirectoryWhereverItWent) {
  fs::DirectoryLock lock;
  ASSERT_EQ(lock.Take(held_), 0);
  EXPECT_TRUE(fs::DirectoryLock::HeldElsewhere(moved_.string()));
  EXPECT_FALSE(fs::DirectoryLock::HeldElsewhere((base_ / "HDR").string()));
  // Another open of it, by its new path, is refused.
  const int other = ::open(moved_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  // Taken again through this lock by the path: nothing new, no refusal.
  EXPECT_EQ(lock.Take(moved_.string()), 0);
}

TEST(OpenDirectory, FailsAsAChangeIntoIt) {
  TempDir dir;
  WriteFileBytes(dir / "FILE", RandomBytes(1, 1));
  fs::Directory opened;
  EXPECT_EQ(fs::Directory::Open((dir / "MISSING").string(), opened), fs::code::kPathNotFound);
  EXPECT_EQ(fs::Directory::Open((dir / "FILE").string(), opened), fs::code::kPathNotFound);
  EXPECT_EQ(fs::Directory::Open((dir / "MISSING" / "HDR").string(), opened),
            fs::code::kPathNotFound);
  EXPECT_FALSE(opened.Held());
  std::string found;
  EXPECT_EQ(fs::OpenSubdirectory(dir.Path().string(), fs::PathForm::System, "HDR", "/",
                                 fs::DriveMap{}, opened, &found),
            fs::code::kPathNotFound);
  fsys::create_directory(dir / "hdr");
  ASSERT_EQ(fs::OpenSubdirectory(dir.Path().string(), fs::PathForm::System, "HDR", "/",
                                 fs::DriveMap{}, opened, &found),
            0);
  EXPECT_EQ(found, (dir / "hdr").string());
  fs::Identity id;
  ASSERT_EQ(opened.Identify(id), 0);
  EXPECT_EQ(id.Inode, InodeOf(dir / "hdr"));
}

// Rights as a change of directory and a listing met them: one that can't
// be entered fails at the open, one that can be entered but not read at
// the listing.
TEST(OpenDirectory, RightsFailWhereTheyFailedBefore) {
  if (::geteuid() == 0) GTEST_SKIP() << "root enters and reads any directory";
  TempDir dir;
  fsys::create_directory(dir / "ENTER");
  fsys::create_directory(dir / "READ");
  WriteFileBytes(dir / "ENTER" / "A.HDR", RandomBytes(64, 1));
  ::chmod((dir / "ENTER").c_str(), 0300);
  ::chmod((dir / "READ").c_str(), 0600);
  fs::Directory opened;
  EXPECT_EQ(fs::Directory::Open((dir / "READ").string(), opened), fs::code::kAccessDenied);
  ASSERT_EQ(fs::Directory::Open((dir / "ENTER").string(), opened), 0);
  std::vector<fs::FoundEntry> found;
  EXPECT_EQ(fs::ListRecordFiles(opened, "HDR", found), fs::code::kAccessDenied);
  EXPECT_EQ(fs::CanReadAndWrite(opened, "A.HDR"), 0);
  EXPECT_EQ(opened.Sync(), fs::code::kAccessDenied);
  ::chmod((dir / "ENTER").c_str(), 0700);
  ::chmod((dir / "READ").c_str(), 0700);
}

TEST(WorkingDirectory, StandsForTheOneAtEachCall) {
  TempDir a, b;
  WriteFileBytes(b / "A.HDR", RandomBytes(1, 1));
  const fs::Directory& working = fs::Directory::Working();
  EXPECT_FALSE(working.Held());
  InDirectory in_a(a.Path());
  EXPECT_FALSE(fs::NameTaken(working, "A.HDR"));
  fs::Identity id;
  ASSERT_EQ(working.Identify(id), 0);
  EXPECT_EQ(id.Inode, InodeOf(a.Path()));
  InDirectory in_b(b.Path());
  EXPECT_TRUE(fs::NameTaken(working, "A.HDR"));
  ASSERT_EQ(working.Identify(id), 0);
  EXPECT_EQ(id.Inode, InodeOf(b.Path()));
  EXPECT_EQ(working.Sync(), 0);
}

}  // namespace
