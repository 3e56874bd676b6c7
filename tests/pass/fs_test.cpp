// The file-system layer on real directories: the promises the pass's data
// safety stands on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "fs/fs.h"
#include "scratch_dir.h"

namespace {

namespace fsys = std::filesystem;
using testing_fs::InDirectory;
using testing_fs::RandomBytes;
using testing_fs::ReadFile;
using testing_fs::ScratchDir;
using testing_fs::WriteFile;

TEST(RenameNoReplace, NeverReplacesAnExistingName) {
  ScratchDir dir;
  InDirectory here(dir.path());
  const auto old_bytes = RandomBytes(50, 1);
  WriteFile(dir / "A.TMP", old_bytes);
  WriteFile(dir / "A.HDR", RandomBytes(50, 2));
  // A second link to the target shows whether its inode was replaced.
  ASSERT_EQ(::link((dir / "A.TMP").c_str(), (dir / "probe").c_str()), 0);

  EXPECT_EQ(fs::RenameNoReplace("A.HDR", "A.TMP"), fs::code::kAccessDenied);

  EXPECT_EQ(ReadFile(dir / "A.TMP"), old_bytes);
  EXPECT_TRUE(fsys::equivalent(dir / "A.TMP", dir / "probe"));
  EXPECT_TRUE(fsys::exists(dir / "A.HDR"));
  EXPECT_EQ(fs::RenameNoReplace("GONE.HDR", "GONE.TMP"), fs::code::kFileNotFound);
  EXPECT_EQ(fs::RenameNoReplace("A.HDR", "B.TMP"), 0);
  EXPECT_FALSE(fsys::exists(dir / "A.HDR"));
}

TEST(CreateFile, IsExclusive) {
  ScratchDir dir;
  InDirectory here(dir.path());
  const auto bytes = RandomBytes(10, 3);
  WriteFile(dir / "A.HDR", bytes);
  fs::FoundEntry like{"A.HDR", 10, 0644, ::geteuid(), ::getegid()};
  fs::File file;
  EXPECT_EQ(fs::File::Create("A.HDR", like, file), fs::code::kAccessDenied);
  EXPECT_EQ(ReadFile(dir / "A.HDR"), bytes);
}

TEST(ChangeToTypedDirectory, MapsTypedPathsAndTheirFailures) {
  ScratchDir dir;
  fsys::create_directories(dir / "a" / "b");
  WriteFile(dir / "file", {});
  InDirectory here(dir.path());
  const std::string start = dir.path().string();
  struct Case {
    std::string typed;
    fs::FailureCode code;
  };
  const Case cases[] = {
      {"a\\b", 0},          {"a/b", 0},         {start + "\\a", 0},
      {"missing", 3},       {"file\\x", 3},     {"C:\\", 15},
      {"z:a", 15},          {"a\\missing", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs::ChangeToTypedDirectory(c.typed, start), c.code) << c.typed;
    fsys::current_path(dir.path());
  }
}

TEST(RecordStream, EndTestComparesBytesAndReadsTakeWholeRecords) {
  ScratchDir dir;
  InDirectory here(dir.path());
  WriteFile(dir / "A.HDR", RandomBytes(7, 4));
  fs::File file;
  ASSERT_EQ(fs::File::OpenReadWrite("A.HDR", file), 0);
  std::uint8_t buffer[10];
  std::size_t count = 0;
  bool at_end = true;
  ASSERT_EQ(file.AtEnd(at_end), 0);
  EXPECT_FALSE(at_end);
  EXPECT_EQ(file.ReadRecords(buffer, sizeof buffer, 5, count), 0);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(file.AtEnd(at_end), 0);
  EXPECT_FALSE(at_end) << "two bytes are left: not a whole record, not the end";
  EXPECT_EQ(file.ReadRecords(buffer, sizeof buffer, 5, count),
            fs::code::kShortRead);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file.Close(), 0);
}

TEST(ListRecordFiles, SizesBeyondTwoGigabytesAreKept) {
  ScratchDir dir;
  InDirectory here(dir.path());
  WriteFile(dir / "BIG.HDR", {});
  ASSERT_EQ(::truncate((dir / "BIG.HDR").c_str(), 3LL << 30), 0);  // sparse
  WriteFile(dir / "b.hdr", RandomBytes(1, 5));
  const auto found = fs::ListRecordFiles("HDR");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].Name, "BIG.HDR");  // byte order: upper case first
  EXPECT_EQ(found[0].Size, 3LL << 30);
  EXPECT_EQ(found[1].Name, "b.hdr");
}

TEST(OpenReadWrite, ANameThatIsMissingOrALink) {
  ScratchDir dir;
  InDirectory here(dir.path());
  WriteFile(dir / "target", {});
  fsys::create_symlink(dir / "target", dir / "LINK.TMP");
  fs::File file;
  EXPECT_EQ(fs::File::OpenReadWrite("GONE.TMP", file), fs::code::kFileNotFound);
  EXPECT_EQ(fs::File::OpenReadWrite("LINK.TMP", file), fs::code::kAccessDenied);
}

}  // namespace
