// The directory pass on real directories: which files are taken up, what
// their bytes become, and what a failure leaves on disk.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <linux/fs.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "date_words.h"
#include "ending_passes.h"
#include "files.h"
#include "rights.h"
#include "stamp/pass.h"
#include "stamp/upload_date.h"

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

constexpr std::uint16_t kDateWord = 0x1D9F;  // 1994-12-31
constexpr stamp::UploadDate kDate = std::uint32_t{kDateWord} << 16;

class PassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_ = fsys::current_path();
    fsys::create_directory(base_ / "HDR");
    fsys::create_directory(base_ / "IDX");
  }
  void TearDown() override { fsys::current_path(start_); }

  fsys::path Dir(const RecordFileKind& kind) const {
    return base_ / std::string(kind.SubdirectoryName);
  }
  Bytes Put(const RecordFileKind& kind, const std::string& name,
            std::size_t size, unsigned seed) {
    Bytes bytes = RandomBytes(size, seed);
    WriteFileBytes(Dir(kind) / name, bytes);
    return bytes;
  }
  void Pass(const RecordFileKind& kind, stamp::RunTotals& totals) {
    restamp_test::RunDirectoryPass(kind, base_.Path().string(), start_.string(), kDate,
                            totals);
  }

  TempDir base_;
  fsys::path start_;
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  return lower;
}

TEST_F(PassTest, StampsEveryRecordOfEveryFileAndNothingElse) {
  for (const RecordFileKind* kind : {&kHdrKind, &kIdxKind}) {
    SCOPED_TRACE(std::string(kind->SubdirectoryName));
    const std::string ext(kind->Extension);
    const std::string other = kind == &kHdrKind ? "IDX" : "HDR";
    struct File {
      std::string name;
      std::size_t records;
      bool taken;
    };
    const File files[] = {
        {"A." + ext, 3, true},         {"b." + Lower(ext), 1, true},
        {"Mixed." + ext.substr(0, 1) + Lower(ext.substr(1)), 2, true},
        {".hidden." + ext, 1, true},   {"EMPTY." + ext, 0, true},
        {"Z." + other, 2, false},      {"A." + ext + ".bak", 1, false},
    };
    std::map<std::string, Bytes> before;
    unsigned seed = 1;
    for (const File& f : files) {
      before[f.name] = Put(*kind, f.name, f.records * kind->RecordSize, seed++);
    }

    stamp::RunTotals totals;
    Pass(*kind, totals);

    EXPECT_EQ(fsys::current_path(), start_) << "the pass changes no working directory";
    std::int64_t records = 0, counted = 0;
    for (const File& f : files) {
      const Bytes& bytes = before[f.name];
      EXPECT_EQ(ReadFileBytes(Dir(*kind) / f.name),
                f.taken ? Restamped(bytes, kind->RecordSize, kind->DateOffset,
                                    kDateWord)
                        : bytes)
          << f.name;
      if (f.taken) {
        records += static_cast<std::int64_t>(f.records);
        counted += f.records > 0 ? 1 : 0;
      }
    }
    EXPECT_EQ(totals.RecordsStamped, records);
    EXPECT_EQ(totals.FilesCounted, counted);
    std::size_t left = 0;
    for (const auto& entry : fsys::directory_iterator(Dir(*kind))) {
      EXPECT_NE(entry.path().extension(), ".TMP") << entry.path();
      ++left;
    }
    EXPECT_EQ(left, std::size(files));
  }
}

TEST_F(PassTest, PassesOverEntriesThatAreNoRegularRecordFile) {
  const Bytes target = RandomBytes(194, 7);
  WriteFileBytes(base_ / "outside.bin", target);
  fsys::create_directory(Dir(kHdrKind) / "SUB.HDR");
  fsys::create_symlink(base_ / "outside.bin", Dir(kHdrKind) / "LINK.HDR");
  ASSERT_EQ(::mkfifo((Dir(kHdrKind) / "PIPE.HDR").c_str(), 0600), 0);
  const Bytes other = Put(kHdrKind, "NOTE.HDRX", 194, 8);
  const Bytes bare = Put(kHdrKind, "HDR", 194, 9);

  stamp::RunTotals totals;
  Pass(kHdrKind, totals);

  EXPECT_EQ(totals.FilesCounted, 0);
  EXPECT_EQ(totals.RecordsStamped, 0);
  EXPECT_TRUE(fsys::is_directory(Dir(kHdrKind) / "SUB.HDR"));
  EXPECT_TRUE(fsys::is_symlink(Dir(kHdrKind) / "LINK.HDR"));
  EXPECT_EQ(ReadFileBytes(base_ / "outside.bin"), target);
  EXPECT_TRUE(fsys::is_fifo(Dir(kHdrKind) / "PIPE.HDR"));
  EXPECT_EQ(ReadFileBytes(Dir(kHdrKind) / "NOTE.HDRX"), other);
  EXPECT_EQ(ReadFileBytes(Dir(kHdrKind) / "HDR"), bare);
  EXPECT_FALSE(fsys::exists(Dir(kHdrKind) / "SUB.TMP"));
}

TEST_F(PassTest, TheNewFileKeepsTheAccessRightsAndOwner) {
  Put(kIdxKind, "A.IDX", 41 * 2, 3);
  const auto file = Dir(kIdxKind) / "A.IDX";
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
  }
  const mode_t saved_mask = ::umask(077);  // must not narrow the rights kept

  stamp::RunTotals totals;
  Pass(kIdxKind, totals);
  ::umask(saved_mask);

  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
}

// Rights beyond the bits: an ACL that gives a board user write access, user
// and trusted attributes, file flags; and, in a directory whose default ACL
// every new file takes, a file without an ACL gets none. Each right is
// checked where this file system and this process can set it.
TEST_F(PassTest, TheNewFileKeepsItsAclsAttributesAndFlags) {
  const unsigned kFlags = FS_NOATIME_FL | FS_NODUMP_FL;
  const bool acls = std::system("command -v setfacl >/dev/null 2>&1") == 0;
  const auto dir = Dir(kHdrKind);
  auto setfacl = [&](const std::string& args) {
    return acls && std::system(("setfacl " + args + " 2>/dev/null").c_str()) == 0;
  };
  struct Row {
    const char* file;
    const char* what;
    std::function<bool(const fsys::path&)> give;
  };
  const Row rows[] = {
      {"ACL.HDR", "an ACL for user 4321",
       [&](const fsys::path& f) { return setfacl("-m u:4321:rw '" + f.string() + "'"); }},
      {"USER.HDR", "a user attribute",
       [](const fsys::path& f) { return restamp_test::SetAttribute(f, "user.area", "3"); }},
      {"TRUSTED.HDR", "a trusted attribute",
       [](const fsys::path& f) { return restamp_test::SetAttribute(f, "trusted.area", "4"); }},
      {"FLAGS.HDR", "the noatime and nodump flags",
       [&](const fsys::path& f) { return restamp_test::AddFileFlags(f, kFlags); }},
      {"EMPTY.HDR", "an attribute on an empty file",
       [](const fsys::path& f) { return restamp_test::SetAttribute(f, "user.area", "5"); }},
      {"BARE.HDR", "nothing, below a directory with a default ACL",
       [&](const fsys::path&) { return setfacl("-d -m u:4321:rwx '" + dir.string() + "'"); }},
  };
  std::map<std::string, std::string> before;
  for (const Row& row : rows) {
    Put(kHdrKind, row.file, std::string_view(row.file) == "EMPTY.HDR" ? 0 : 194 * 2, 5);
    if (row.give(dir / row.file)) {
      before[row.file] = restamp_test::RightsText(dir / row.file, kFlags);
    }
  }
  if (before.empty()) GTEST_SKIP() << "this file system or process takes none of the rights";

  stamp::RunTotals totals;
  Pass(kHdrKind, totals);

  for (const Row& row : rows) {
    if (!before.count(row.file)) {
      std::printf("not checked here: %s\n", row.what);
      continue;
    }
    EXPECT_EQ(restamp_test::RightsText(dir / row.file, kFlags), before[row.file])
        << row.what;
  }
  if (before.count("BARE.HDR")) {
    EXPECT_FALSE(restamp_test::Attribute(dir / "BARE.HDR", "system.posix_acl_access"));
  }
}

TEST_F(PassTest, ARelativeBaseIsTakenFromTheStartDirectory) {
  const Bytes bytes = Put(kIdxKind, "A.IDX", 41, 4);
  fsys::current_path(base_.Path().parent_path());
  const std::string start = fsys::current_path().string();
  const std::string relative = base_.Path().filename().string();
  fsys::current_path(Dir(kHdrKind));  // elsewhere than the start

  stamp::RunTotals totals;
  restamp_test::RunDirectoryPass(kIdxKind, relative, start, kDate, totals);

  EXPECT_EQ(fsys::current_path(), Dir(kHdrKind));
  EXPECT_EQ(ReadFileBytes(Dir(kIdxKind) / "A.IDX"), Restamped(bytes, 41, 13, kDateWord));
}

TEST_F(PassTest, BackslashesInTheTypedBaseSeparateDirectories) {
  const fsys::path idx = base_ / "board" / "files" / "IDX";
  fsys::create_directories(idx);
  const Bytes bytes(41, 'x');
  restamp_test::WriteFileBytes(idx / "A.IDX", bytes);
  const std::string typed = base_.Path().string() + "\\board\\files";
  stamp::RunTotals totals;
  restamp_test::RunDirectoryPass(kIdxKind, typed, start_.string(), kDate, totals);
  EXPECT_EQ(ReadFileBytes(idx / "A.IDX"), Restamped(bytes, 41, 13, kDateWord));
}

// Files flushed together never share a temporary name: A.B.HDR and A.C.HDR
// both go through A.TMP (a.TMP too, where case does not count), so the
// group is finished between them. Over 64 files, the group also ends at its
// bound.
// The process's threads, a sanitizer's own among them.
std::ptrdiff_t Threads() {
  return std::distance(fsys::directory_iterator("/proc/self/task"),
                       fsys::directory_iterator());
}

TEST_F(PassTest, FilesSharingATemporaryNameAndManyFilesAreEachRewritten) {
  const std::ptrdiff_t threads_before = Threads();
  std::map<std::string, Bytes> put;
  for (const char* name : {"A.B.HDR", "A.C.HDR", "a.d.HDR"}) {
    put[name] = Put(kHdrKind, name, 2 * kHdrKind.RecordSize, 7);
  }
  for (int i = 0; i < 150; ++i) {
    const std::string name = "F" + std::to_string(1000 + i) + ".HDR";
    put[name] = Put(kHdrKind, name, kHdrKind.RecordSize, 100 + i);
  }
  stamp::RunTotals totals;
  Pass(kHdrKind, totals);
  EXPECT_EQ(totals.FilesCounted, 153);
  for (const auto& [name, bytes] : put) {
    EXPECT_EQ(ReadFileBytes(Dir(kHdrKind) / name),
              Restamped(bytes, kHdrKind.RecordSize, kHdrKind.DateOffset, kDateWord))
        << name;
  }
  EXPECT_EQ(std::distance(fsys::directory_iterator(Dir(kHdrKind)),
                          fsys::directory_iterator()),
            153);
  // By the pass's end every erased copy's space is given back: no
  // descriptor of an erased file is left, and no thread that flushed or
  // freed (a process forked later would lack them).
  for (const auto& fd : fsys::directory_iterator("/proc/self/fd")) {
    std::error_code unreadable;
    const std::string target = fsys::read_symlink(fd.path(), unreadable).string();
    EXPECT_FALSE(target.ends_with(" (deleted)")) << target;
  }
  EXPECT_EQ(Threads(), threads_before);
}

// A file listed empty that has records by the time it is rewritten: the
// records are copied all the same; the mark and the count follow the listing.
TEST_F(PassTest, RecordsAreCopiedByTheCopysLengthNotTheListedSize) {
  const Bytes bytes = Put(kHdrKind, "A.HDR", 3 * kHdrKind.RecordSize, 9);
  restamp_test::InDirectory in(Dir(kHdrKind));
  fs::FoundEntry listed;
  listed.Name = "A.HDR";
  listed.Size = 0;
  listed.Mode = 0644;
  struct stat st;
  ASSERT_EQ(::stat("A.HDR", &st), 0);
  listed.Device = st.st_dev;
  listed.Inode = st.st_ino;
  // The owner as listed: one the run can't keep would stop it first.
  listed.Owner = st.st_uid;
  listed.Group = st.st_gid;
  stamp::RunTotals totals;
  restamp_test::RewriteRecordFile(listed, kHdrKind, kDate, totals);
  EXPECT_EQ(ReadFileBytes(Dir(kHdrKind) / "A.HDR"),
            Restamped(bytes, kHdrKind.RecordSize, kHdrKind.DateOffset, kDateWord));
  EXPECT_EQ(totals.RecordsStamped, 3);
  EXPECT_FALSE(fsys::exists(Dir(kHdrKind) / "A.TMP"));
}

// The typed answers of each date, through to the bytes of every record of
// both kinds.
TEST_F(PassTest, EveryDateReachesEveryRecordAsItsDateWord) {
  for (const restamp_test::TypedDate& row : restamp_test::kTypedDates) {
    SCOPED_TRACE(std::string(row.year) + "-" + row.month + "-" + row.day);
    const Bytes hdr = Put(kHdrKind, "A.HDR", 3 * kHdrKind.RecordSize, 7);
    const Bytes idx = Put(kIdxKind, "A.IDX", 2 * kIdxKind.RecordSize, 8);
    const stamp::UploadDate date =
        stamp::EvaluateDate(row.year, row.month, row.day).date;
    stamp::RunTotals totals;
    for (const RecordFileKind* kind : {&kHdrKind, &kIdxKind}) {
      restamp_test::RunDirectoryPass(*kind, base_.Path().string(), start_.string(),
                              date, totals);
    }
    EXPECT_EQ(ReadFileBytes(Dir(kHdrKind) / "A.HDR"),
              Restamped(hdr, kHdrKind.RecordSize, kHdrKind.DateOffset, row.word));
    EXPECT_EQ(ReadFileBytes(Dir(kIdxKind) / "A.IDX"),
              Restamped(idx, kIdxKind.RecordSize, kIdxKind.DateOffset, row.word));
  }
}

// Failures end the process; each runs in a child and the disk is read after.
class PassFailureTest : public PassTest {};

TEST_F(PassFailureTest, APartialLastRecordStopsWithAllWholeRecordsStamped) {
  const Bytes bytes = Put(kHdrKind, "A.HDR", 194 * 3 + 100, 5);
  stamp::RunTotals totals;
  EXPECT_EXIT(Pass(kHdrKind, totals), ::testing::ExitedWithCode(100), "");
  Bytes whole(bytes.begin(), bytes.begin() + 194 * 3);
  EXPECT_EQ(ReadFileBytes(Dir(kHdrKind) / "A.HDR"), Restamped(whole, 194, 57, kDateWord));
  EXPECT_EQ(ReadFileBytes(Dir(kHdrKind) / "A.TMP"), bytes);
}

TEST_F(PassFailureTest, ALeftoverTemporaryCopyStopsBeforeItsFileChanges) {
  const Bytes first = Put(kHdrKind, "A.HDR", 194, 1);
  const Bytes second = Put(kHdrKind, "B.HDR", 194, 2);
  const Bytes leftover = Put(kHdrKind, "B.TMP", 194, 3);
  stamp::RunTotals totals;
  EXPECT_EXIT(Pass(kHdrKind, totals), ::testing::ExitedWithCode(5), "");
  EXPECT_EQ(ReadFileBytes(Dir(kHdrKind) / "A.HDR"), Restamped(first, 194, 57, kDateWord));
  EXPECT_FALSE(fsys::exists(Dir(kHdrKind) / "A.TMP"));
  EXPECT_EQ(ReadFileBytes(Dir(kHdrKind) / "B.HDR"), second);
  EXPECT_EQ(ReadFileBytes(Dir(kHdrKind) / "B.TMP"), leftover);
}

TEST_F(PassFailureTest, AMissingOrForeignDirectoryStopsBeforeAnythingIsTouched) {
  fsys::remove(Dir(kIdxKind));
  stamp::RunTotals totals;
  EXPECT_EXIT(Pass(kIdxKind, totals), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(restamp_test::RunDirectoryPass(kIdxKind, "G:\\FILEBASE", start_.string(),
                                      kDate, totals),
              ::testing::ExitedWithCode(15), "");
  EXPECT_EXIT(restamp_test::RunDirectoryPass(kIdxKind, "g:", start_.string(), kDate, totals),
              ::testing::ExitedWithCode(15), "");
}

// A report that asks for the break once the pass has asked `asked` times
// (after the heading, then after each file's mark).
class BreakAfter : public stamp::PassReport {
 public:
  explicit BreakAfter(int asked) : left_(asked) {}
  bool BreakPending() override { return left_-- == 0; }

 private:
  int left_;
};

// In-process, the pass returns how it ended: a break between two files
// ends it with the files before finished (their copies erased) and the
// others untouched; asked right after the heading, nothing is touched.
TEST_F(PassTest, ABreakEndsThePassBetweenTwoFilesWithTheFilesBeforeFinished) {
  const struct {
    int asked;
    int rewritten;  // of A, B, C, in order
  } rows[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE("break at the " + std::to_string(row.asked) + "th question");
    const std::string names[] = {"A.HDR", "B.HDR", "C.HDR"};
    std::map<std::string, Bytes> before;
    unsigned seed = 1;
    for (const std::string& name : names) before[name] = Put(kHdrKind, name, 2 * 194, seed++);
    BreakAfter report(row.asked);
    stamp::RunTotals totals;
    const stamp::FileBase base{base_.Path().string(), fs::PathForm::System, start_.string(), {}};
    const stamp::PassEnd end = stamp::RunDirectoryPass(kHdrKind, base, kDate, totals, report);
    fsys::current_path(start_);
    EXPECT_TRUE(end.Broken());
    EXPECT_EQ(end.Kept, nullptr);
    for (int i = 0; i < 3; ++i) {
      const Bytes& bytes = before[names[i]];
      EXPECT_EQ(ReadFileBytes(Dir(kHdrKind) / names[i]),
                i < row.rewritten ? Restamped(bytes, 194, 57, kDateWord) : bytes)
          << names[i];
    }
    EXPECT_EQ(totals.RecordsStamped, 2 * row.rewritten);
    for (const char* temp : {"A.TMP", "B.TMP", "C.TMP"}) {
      EXPECT_FALSE(fsys::exists(Dir(kHdrKind) / temp)) << temp;
    }
  }
}

// A failure at a file is returned with its code, its site and what it left
// there, the file before it finished first; the failed file's copy stays
// held open by the end.
TEST_F(PassTest, AFailureIsReturnedWithWhatItLeftOnDisk) {
  const struct {
    const char* what;
    std::size_t size;  // B's bytes
    bool leftover;     // B.TMP stands before the run
    fs::FailureCode code;
    stamp::Site site;
    bool copy_holds_records, temp_stands;
    std::int64_t whole_bytes;
  } rows[] = {
      {"a leftover copy", 194, true, fs::code::kAccessDenied, stamp::Site::RenameToTemp,
       false, true, -1},
      {"a partial last record", 194 + 100, false, fs::code::kShortRead,
       stamp::Site::ReadRecord, true, false, 194},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fsys::remove_all(Dir(kHdrKind));
    fsys::create_directory(Dir(kHdrKind));
    const Bytes first = Put(kHdrKind, "A.HDR", 194, 1);
    const Bytes second = Put(kHdrKind, "B.HDR", row.size, 2);
    if (row.leftover) Put(kHdrKind, "B.TMP", 194, 3);
    stamp::PassReport report;
    stamp::RunTotals totals;
    const stamp::FileBase base{base_.Path().string(), fs::PathForm::System, start_.string(), {}};
    const stamp::PassEnd end = stamp::RunDirectoryPass(kHdrKind, base, kDate, totals, report);
    fsys::current_path(start_);
    ASSERT_TRUE(end.Failed());
    const stamp::PassFailure& failure = end.Failure;
    EXPECT_EQ(failure.Code, row.code);
    EXPECT_EQ(failure.Site, row.site);
    EXPECT_EQ(failure.Directory, Dir(kHdrKind).string());
    EXPECT_EQ(failure.File, "B.HDR");
    EXPECT_EQ(failure.Temp, "B.TMP");
    EXPECT_EQ(failure.CopyHoldsRecords, row.copy_holds_records);
    EXPECT_EQ(failure.TempStands, row.temp_stands);
    EXPECT_EQ(failure.WholeBytes, row.whole_bytes);
    EXPECT_EQ(failure.OtherCopies, 0);
    EXPECT_NE(end.Kept, nullptr) << "the failed file is held to the run's end";
    EXPECT_EQ(ReadFileBytes(Dir(kHdrKind) / "A.HDR"), Restamped(first, 194, 57, kDateWord));
    EXPECT_FALSE(fsys::exists(Dir(kHdrKind) / "A.TMP"));
    if (row.copy_holds_records) {
      EXPECT_EQ(ReadFileBytes(Dir(kHdrKind) / "B.TMP"), second);
    } else {
      EXPECT_EQ(ReadFileBytes(Dir(kHdrKind) / "B.HDR"), second);
    }
  }
}

// Each file's dates as given, by name.
class ByName : public stamp::DateSource {
 public:
  std::map<std::string, stamp::RecordDates> dates;
  const stamp::RecordDates& DatesOf(const RecordFileKind&,
                                    const fs::FoundEntry& entry) const override {
    return dates.at(entry.Name);
  }
};

void PutDate(Bytes& bytes, const RecordFileKind& kind, std::size_t record,
             std::uint32_t date) {
  for (int b = 0; b < 4; ++b) {
    bytes[record * kind.RecordSize + kind.DateOffset + b] =
        static_cast<char>(date >> (8 * b));
  }
}

// Dates record by record, across the pass's buffers (a few thousand records
// of each kind): the runs in order, the records past the last run as they
// were, and with a date to replace only those that hold it.
TEST_F(PassTest, DatesRecordByRecordComeFromTheSource) {
  const std::uint32_t kOther = 0x12345678;
  for (const RecordFileKind* kind : {&kHdrKind, &kIdxKind}) {
    SCOPED_TRACE(std::string(kind->SubdirectoryName));
    const std::string ext(kind->Extension);
    const std::size_t records = 9000;
    const std::vector<stamp::DateRun> runs = {
        {1, 0x00210000}, {0, kOther}, {1500, 0x1C220000}, {2, 0x1C220001},
        {7000, 0xFF9F0000}};  // 8503 of them
    Bytes seq = Put(*kind, "SEQ." + ext, records * kind->RecordSize, 3);
    Bytes over = Put(*kind, "OVER." + ext, records * kind->RecordSize, 4);
    Bytes same = Put(*kind, "SAME." + ext, 2 * kind->RecordSize, 5);
    for (std::size_t r = 0; r < records; r += 3) PutDate(over, *kind, r, kDate);
    WriteFileBytes(Dir(*kind) / ("OVER." + ext), over);

    ByName source;
    source.dates.emplace("SEQ." + ext, stamp::RecordDates(runs, std::nullopt));
    source.dates.emplace("OVER." + ext, stamp::RecordDates(runs, kDate));
    source.dates.emplace("SAME." + ext, stamp::RecordDates(kDate));
    stamp::RunTotals totals;
    stamp::PassReport report;
    const stamp::FileBase base{base_.Path().string(), fs::PathForm::System,
                               start_.string(), {}};
    restamp_test::EndOnFailure(stamp::RunDirectoryPass(*kind, base, source, totals, report),
                               report.Kept());

    Bytes seq_wanted = seq, over_wanted = over;
    std::size_t r = 0;
    for (const stamp::DateRun& run : runs) {
      for (std::uint32_t i = 0; i < run.Count; ++i, ++r) {
        PutDate(seq_wanted, *kind, r, run.Date);
        if (r % 3 == 0) PutDate(over_wanted, *kind, r, run.Date);
      }
    }
    EXPECT_TRUE(ReadFileBytes(Dir(*kind) / ("SEQ." + ext)) == seq_wanted);
    EXPECT_TRUE(ReadFileBytes(Dir(*kind) / ("OVER." + ext)) == over_wanted);
    EXPECT_EQ(ReadFileBytes(Dir(*kind) / ("SAME." + ext)),
              Restamped(same, kind->RecordSize, kind->DateOffset, kDateWord));
    EXPECT_EQ(totals.RecordsStamped, 2 * static_cast<std::int64_t>(records) + 2);
    fsys::current_path(start_);
  }
}

}  // namespace
