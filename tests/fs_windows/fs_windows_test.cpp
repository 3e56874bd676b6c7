// The Win32 file layer, run under wine: its error numbers, the no-replace
// rename, the directory lock, drive letters, the listing, and what a new
// file keeps of the old one's security descriptor.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cctype>
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/fs.h"
#include "fs/guard.h"
#include "fs/rights.h"
#include "fs/survey.h"
#include "fs/windows/security.h"
#include "typed_directory.h"

namespace {

// A fresh directory of the test's own, made the working one while it lasts.
class InScratch : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring base = std::wstring(temp) + L"restamp-fs-" +
                              std::to_wstring(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryW(base.c_str(), nullptr) ||
                ::GetLastError() == ERROR_ALREADY_EXISTS);
    dir_ = base + L"\\" + std::to_wstring(++count_);
    ASSERT_TRUE(::CreateDirectoryW(dir_.c_str(), nullptr)) << ::GetLastError();
    ASSERT_TRUE(::SetCurrentDirectoryW(dir_.c_str()));
  }
  void TearDown() override {
    ::SetCurrentDirectoryW(L"\\");
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileW((dir_ + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        ::DeleteFileW((dir_ + L"\\" + entry.cFileName).c_str());
      } while (::FindNextFileW(find, &entry));
      ::FindClose(find);
    }
    ::RemoveDirectoryW(dir_.c_str());
  }
  static void Write(const std::wstring& name, const std::string& text) {
    const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
    DWORD done = 0;
    ASSERT_TRUE(::WriteFile(h, text.data(), DWORD(text.size()), &done, nullptr));
    ::CloseHandle(h);
  }
  static std::string Read(const std::wstring& name) {
    const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<none>";
    char buffer[256];
    DWORD done = 0;
    ::ReadFile(h, buffer, sizeof buffer, &done, nullptr);
    ::CloseHandle(h);
    return std::string(buffer, done);
  }
  std::string Dir() const {
    std::string narrow;
    for (wchar_t c : dir_) narrow += char(c);  // the temp path is ASCII here
    return narrow;
  }
  // The steps of a rewrite through a held HDR, from another working
  // directory; the hold ends with it.
  void HeldAndChanged();
  std::wstring dir_;
  static inline int count_ = 0;
};

TEST(Win32Errors, MapOntoTheRunsCodes) {
  struct Case {
    int win32;
    fs::Operation operation;
    fs::FailureCode code;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, fs::Operation::Open, 2},
      {ERROR_FILE_NOT_FOUND, fs::Operation::ChangeDirectory, 3},
      {ERROR_PATH_NOT_FOUND, fs::Operation::Open, 3},
      {ERROR_TOO_MANY_OPEN_FILES, fs::Operation::Open, 4},
      {ERROR_ACCESS_DENIED, fs::Operation::Create, 5},
      {ERROR_INVALID_DRIVE, fs::Operation::ChangeDirectory, 15},
      {ERROR_SHARING_VIOLATION, fs::Operation::Open, 32},
      {ERROR_LOCK_VIOLATION, fs::Operation::Write, 33},
      {ERROR_FILE_EXISTS, fs::Operation::Create, 5},
      {ERROR_ALREADY_EXISTS, fs::Operation::Rename, 5},
      {ERROR_HANDLE_DISK_FULL, fs::Operation::Write, 101},
      {ERROR_DISK_FULL, fs::Operation::Write, 101},
      {ERROR_DISK_FULL, fs::Operation::Sync, 101},
      // The critical errors, write-protect (19) to general failure (31).
      {ERROR_WRITE_PROTECT, fs::Operation::Write, 150},
      {ERROR_NOT_READY, fs::Operation::Open, 152},
      {ERROR_WRITE_FAULT, fs::Operation::Write, 160},
      {ERROR_READ_FAULT, fs::Operation::Read, 161},
      {ERROR_GEN_FAILURE, fs::Operation::Read, 162},
      // Numbers that would read as the run's own statuses.
      {64, fs::Operation::Read, 162},
      {65, fs::Operation::Open, 162},
      {74, fs::Operation::Open, 162},
      {100, fs::Operation::Open, 162},
      {101, fs::Operation::Open, 162},
      {150, fs::Operation::Open, 162},
      {158, fs::Operation::Open, 162},
      {255, fs::Operation::Open, 162},
      // Beyond a status's byte, and one that passes as it is.
      {ERROR_CANT_RESOLVE_FILENAME, fs::Operation::Open, 162},
      {ERROR_BAD_NETPATH, fs::Operation::Open, 53},
      // A file named as a directory, a name no Windows name can be: a path
      // not found, or on a file a file not found, as the board's system.
      {ERROR_DIRECTORY, fs::Operation::ChangeDirectory, 3},
      {ERROR_INVALID_NAME, fs::Operation::ChangeDirectory, 3},
      {ERROR_INVALID_NAME, fs::Operation::Open, 2},
      {ERROR_BAD_PATHNAME, fs::Operation::ChangeDirectory, 3},
      // A right the file system won't take is refused access.
      {ERROR_NOT_SUPPORTED, fs::Operation::KeepRights, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs::FromErrno(c.win32, c.operation), c.code) << "Win32 error " << c.win32;
  }
}

TEST(Win32Errors, ReasonIsTheSystemsSentenceWithoutItsEnd) {
  const std::string reason = fs::FailureReason(fs::FailedCall(ERROR_ACCESS_DENIED,
                                                              fs::Operation::Open));
  ASSERT_FALSE(reason.empty());
  EXPECT_NE(reason, "error 5");
  EXPECT_NE(reason.back(), '.');
  EXPECT_NE(reason.back(), '\n');
  EXPECT_EQ(fs::FailureReason(fs::Failure(32, ERROR_SHARING_VIOLATION)),
            "in use by another process");
}

// 2 and 3 come from several of Win32's errors: each told in its code's words.
TEST(Win32Errors, FileAndPathNotFoundHaveOneWordingEach) {
  for (const auto& [error, operation] :
       {std::pair{ERROR_FILE_NOT_FOUND, fs::Operation::ChangeDirectory},
        std::pair{ERROR_PATH_NOT_FOUND, fs::Operation::Open},
        std::pair{ERROR_DIRECTORY, fs::Operation::ChangeDirectory},
        std::pair{ERROR_INVALID_NAME, fs::Operation::ChangeDirectory}}) {
    EXPECT_EQ(fs::FailureReason(fs::FailedCall(error, operation)), "Path not found") << error;
  }
  EXPECT_EQ(fs::FailureReason(fs::FailedCall(ERROR_INVALID_NAME, fs::Operation::Open)),
            "File not found");
  EXPECT_EQ(fs::FailureReason(fs::Failure(fs::code::kPathNotFound)), "Path not found");
}

TEST_F(InScratch, RenameRefusesAnExistingNameAlsoInAnotherCase) {
  Write(L"A.HDR", "new");
  Write(L"B.HDR", "old");
  for (const char* taken : {"B.HDR", "b.hdr"}) {
    const fs::Failure failure = fs::RenameNoReplace("A.HDR", taken);
    EXPECT_EQ(failure.Code, 5) << taken;
    EXPECT_EQ(failure.Error, ERROR_ALREADY_EXISTS) << taken;
  }
  EXPECT_EQ(Read(L"A.HDR"), "new");
  EXPECT_EQ(Read(L"B.HDR"), "old");
  EXPECT_EQ(fs::RenameNoReplace("A.HDR", "C.HDR"), 0);
  EXPECT_EQ(Read(L"C.HDR"), "new");
  EXPECT_EQ(fs::RenameNoReplace("A.HDR", "D.HDR"), 2);
  // Recovery's rename replaces.
  EXPECT_EQ(fs::RenameOver("C.HDR", "B.HDR"), 0);
  EXPECT_EQ(Read(L"B.HDR"), "new");
  EXPECT_EQ(Read(L"C.HDR"), "<none>");
}

TEST_F(InScratch, EraseAndEraseOwnFile) {
  Write(L"A.TMP", "x");
  EXPECT_EQ(fs::Erase("A.TMP"), 0);
  EXPECT_EQ(Read(L"A.TMP"), "<none>");
  EXPECT_EQ(fs::Erase("A.TMP"), 2);
  EXPECT_EQ(fs::EraseOwnFile("A.TMP"), 0);  // a missing one is no failure
}

TEST_F(InScratch, LockGivesASecondOpener32AndGoesWithIt) {
  {
    fs::DirectoryLock first;
    ASSERT_EQ(first.Take(Dir()), 0);
    EXPECT_TRUE(fs::DirectoryLock::HeldElsewhere(Dir()));
    // Taken again by another path: this lock holds it already.
    EXPECT_EQ(first.Take(Dir() + "\\.\\"), 0);
    fs::DirectoryLock second;
    EXPECT_EQ(second.Take(Dir()), 32);
    // A board's own open of the lock file is refused too.
    const HANDLE other = ::CreateFileW(L"RESTAMP.LCK", GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  }
  EXPECT_FALSE(fs::DirectoryLock::HeldElsewhere(Dir()));
  EXPECT_EQ(Read(L"RESTAMP.LCK"), "<none>");
  fs::DirectoryLock again;
  EXPECT_EQ(again.Take(Dir()), 0);
  fs::DirectoryLock missing;
  EXPECT_EQ(missing.Take(Dir() + "\\NONE"), 3);
}

// The first drive letter that names nothing here.
char UnknownDrive() {
  const DWORD drives = ::GetLogicalDrives();
  for (char letter = 'Z'; letter > 'C'; --letter) {
    if (!(drives & (1u << (letter - 'A')))) return letter;
  }
  return 0;
}

TEST_F(InScratch, UnknownDriveIs15) {
  const char drive = UnknownDrive();
  if (drive == 0) GTEST_SKIP() << "every drive letter names a drive here";
  const std::string path = std::string(1, drive) + ":\\BOARD";
  EXPECT_EQ(fs::ChangeDirectory(path), 15);
  fs::Identity id;
  EXPECT_EQ(fs::IdentifyPath(path, id), 15);
  EXPECT_EQ(restamp_test::ChangeToTypedDirectory(path, Dir()), 15);
  std::string resolved;
  EXPECT_EQ(fs::ResolvePath(path, fs::PathForm::Typed, Dir(), fs::DriveMap{}, resolved), 15);
  EXPECT_EQ(fs::ChangeDirectory(Dir() + "\\NONE"), 3);
  EXPECT_EQ(fs::ChangeDirectory(Dir()), 0);
  EXPECT_TRUE(fs::SameDirectory(fs::WorkingDirectory(), Dir()));
}

TEST_F(InScratch, DriveLettersAreTheSystemsOwn) {
  ASSERT_TRUE(::CreateDirectoryW(L"HDR", nullptr));
  // Typed as the operator types it, in another case, from elsewhere.
  std::string typed = Dir() + "\\hdr";
  for (char& c : typed) c = char(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(fs::ChangeDirectory("\\"), 0);
  std::string problem;
  EXPECT_EQ(restamp_test::ChangeToTypedDirectory(typed, "", &problem), 0) << problem;
  EXPECT_TRUE(fs::SameDirectory(fs::WorkingDirectory(), Dir() + "\\HDR"));
  // A system path with a drive letter is not taken from the start.
  std::string resolved;
  ASSERT_EQ(
      fs::ResolvePath(Dir(), fs::PathForm::System, "C:\\ELSEWHERE", fs::DriveMap{}, resolved),
      0);
  EXPECT_EQ(resolved, Dir());
  ASSERT_EQ(fs::ResolvePath("HDR", fs::PathForm::System, Dir(), fs::DriveMap{}, resolved), 0);
  EXPECT_TRUE(fs::SameDirectory(resolved, Dir() + "\\HDR"));
  ASSERT_EQ(fs::ChangeDirectory(Dir()), 0);
  ::RemoveDirectoryW(L"HDR");
}

TEST_F(InScratch, ListingComparesLongNamesNotShortOnes) {
  // "LONGNAME.HDRX" has the short name "LONGNA~1.HDR" where the file system
  // makes short names; a pattern "*.HDR" would find it by that.
  Write(L"LONGNAME.HDRX", "x");
  Write(L"b.hdr", std::string(194, 'b'));
  Write(L"A.HDR", std::string(388, 'a'));
  Write(L"C.IDX", "c");
  ASSERT_TRUE(::CreateDirectoryW(L"D.HDR", nullptr));
  std::vector<fs::FoundEntry> found;
  ASSERT_EQ(fs::ListRecordFiles("HDR", found), 0);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].Name, "A.HDR");
  EXPECT_EQ(found[0].Size, 388);
  EXPECT_EQ(found[1].Name, "b.hdr");
  EXPECT_EQ(found[1].Size, 194);
  fs::Identity id;
  ASSERT_EQ(fs::IdentifyPath("A.HDR", id), 0);
  EXPECT_EQ(found[0].Id(), id);
  EXPECT_NE(found[0].Id(), found[1].Id());
  ::RemoveDirectoryW(L"D.HDR");
}

TEST_F(InScratch, RecordStreamsWriteReadAndFlush) {
  const fs::FoundEntry like{"A.HDR", 0, 0666};
  fs::File file;
  fs::Ownership kept;
  ASSERT_EQ(fs::File::Create("A.HDR", like, file, &kept), 0);
  EXPECT_TRUE(kept.owner && kept.group && kept.mode);
  EXPECT_EQ(fs::File::Create("A.HDR", like, file), 5);  // never replaced
  // Shared for reading only: a board writing it meanwhile gets 32.
  const HANDLE writer = ::CreateFileW(L"A.HDR", GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  std::vector<std::uint8_t> records(3 * 41);
  for (std::size_t i = 0; i < records.size(); ++i) records[i] = std::uint8_t(i);
  std::size_t written = 0;
  ASSERT_EQ(file.WriteRecords(records.data(), 41, 3, written), 0);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(file.Sync(), 0);
  fs::FileFacts facts;
  ASSERT_EQ(file.Facts(facts), 0);
  EXPECT_TRUE(facts.Regular);
  EXPECT_EQ(facts.Size, 123);
  fs::Identity id;
  ASSERT_EQ(fs::IdentifyPath("A.HDR", id), 0);
  EXPECT_EQ(facts.Id(), id);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(fs::Directory::Working().Sync(), 0);

  // Read back two records a call, then a part of one: 100.
  Write(L"B.HDR", std::string(reinterpret_cast<const char*>(records.data()), 100));
  fs::File read;
  ASSERT_EQ(fs::File::OpenToRead("B.HDR", read), 0);
  std::uint8_t buffer[2 * 41 + 5];
  std::size_t count = 0;
  ASSERT_EQ(read.ReadRecords(buffer, sizeof buffer, 41, count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(buffer[41], 41);
  EXPECT_EQ(read.ReadRecords(buffer, sizeof buffer, 41, count), 100);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(read.Close(), 0);
}

TEST_F(InScratch, HelperThreadsFlushAGroupAndEraseItsCopies) {
  std::vector<fs::File> files(3);
  std::vector<fs::File*> group;
  const std::uint8_t record[41] = {1};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = "F" + std::to_string(i) + ".IDX";
    ASSERT_EQ(fs::File::Create(name, fs::FoundEntry{name, 0, 0666}, files[i]), 0);
    std::size_t written = 0;
    ASSERT_EQ(files[i].WriteRecords(record, 41, 1, written), 0);
    group.push_back(&files[i]);
  }
  fs::HelperThreads helpers;
  std::vector<fs::Failure> results;
  helpers.SyncTogether(group, results);
  ASSERT_EQ(results.size(), 3u);
  for (const fs::Failure& result : results) EXPECT_EQ(result, 0);
  // A closed one fails its flush alone, by the invalid handle.
  ASSERT_EQ(files[1].Close(), 0);
  helpers.SyncTogether(group, results);
  EXPECT_EQ(results[0], 0);
  EXPECT_NE(results[1], 0);
  EXPECT_EQ(results[2], 0);
  for (fs::File& file : files) {
    if (file.IsOpen()) {
      EXPECT_EQ(file.Close(), 0);
    }
  }
  EXPECT_EQ(helpers.EraseFreedLater("F0.IDX", 4), 0);
  helpers.AwaitFreedSpace();
  EXPECT_EQ(Read(L"F0.IDX"), "<none>");
  helpers.End();
}

TEST_F(InScratch, ReadOnlyFileIsRefusedAtTheOpen) {
  Write(L"A.HDR", "x");
  ASSERT_TRUE(::SetFileAttributesW(L"A.HDR", FILE_ATTRIBUTE_READONLY));
  fs::File file;
  EXPECT_EQ(fs::File::OpenReadWrite("A.HDR", file), 5);
  EXPECT_EQ(fs::File::OpenToRead("A.HDR", file), 5);
  std::vector<fs::FoundEntry> found;
  ASSERT_EQ(fs::ListRecordFiles("HDR", found), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Mode, 0444u);
  ASSERT_TRUE(::SetFileAttributesW(L"A.HDR", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(fs::File::OpenToRead("NONE.HDR", file), 2);
}

TEST_F(InScratch, OwnFileAppendsAtItsEnd) {
  fs::File journal;
  ASSERT_EQ(fs::File::CreateOwnFile("RESTAMP.JNL", journal), 0);
  const std::uint8_t first[] = {'a', 'b'};
  ASSERT_EQ(journal.Append(first, 2), 0);
  EXPECT_EQ(journal.Close(), 0);
  EXPECT_EQ(fs::File::CreateOwnFile("RESTAMP.JNL", journal), 5);
  ASSERT_EQ(fs::File::OpenOwnFile("RESTAMP.JNL", journal), 0);
  const std::uint8_t second[] = {'c'};
  ASSERT_EQ(journal.Append(second, 1), 0);
  std::int64_t length = 0;
  ASSERT_EQ(journal.Length(length), 0);
  EXPECT_EQ(length, 3);
  std::uint8_t whole[8] = {};
  std::size_t done = 0;
  ASSERT_EQ(journal.ReadPart(0, whole, sizeof whole, done), 0);
  EXPECT_EQ(std::string(whole, whole + done), "abc");
  EXPECT_EQ(journal.Close(), 0);
}

HANDLE OpenToWrite(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST_F(InScratch, GuardKeepsWritersOutAndLetsTheRunsRenamePass) {
  Write(L"A.HDR", "old");
  {
    // A board writing it: 32, and no guard.
    const HANDLE board = OpenToWrite(L"A.HDR");
    ASSERT_NE(board, INVALID_HANDLE_VALUE);
    fs::NameGuard refused;
    EXPECT_EQ(fs::NameGuard::Take("A.HDR", refused), 32);
    ::CloseHandle(board);
  }
  fs::NameGuard guard;
  ASSERT_EQ(fs::NameGuard::Take("A.HDR", guard), 0);
  EXPECT_EQ(OpenToWrite(L"A.HDR"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  // A reader that shares as much stops nothing.
  const HANDLE reader = ::CreateFileW(L"A.HDR", GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fs::RenameNoReplace("A.HDR", "A.TMP"), 0);
  ::CloseHandle(reader);
  // Still held under its new name.
  EXPECT_EQ(OpenToWrite(L"A.TMP"), INVALID_HANDLE_VALUE);
}

TEST_F(InScratch, CheckNoOtherWriterSeesAWrite) {
  Write(L"A.TMP", "old");
  Write(L"A.HDR", "new");
  fs::File copy, fresh;
  fs::FileFacts began, left;
  ASSERT_EQ(fs::File::OpenToRead("A.TMP", copy), 0);
  ASSERT_EQ(copy.Facts(began), 0);
  ASSERT_EQ(fs::File::OpenToRead("A.HDR", fresh), 0);
  ASSERT_EQ(fresh.Facts(left), 0);
  copy.Close();
  fresh.Close();
  EXPECT_EQ(fs::CheckNoOtherWriter("A.TMP", began, "A.HDR", left), 0);
  ::Sleep(20);  // so that the change time moves on, at its resolution
  const HANDLE board = OpenToWrite(L"A.HDR");
  ASSERT_NE(board, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(::WriteFile(board, "NEW", 3, &done, nullptr));
  ::CloseHandle(board);
  EXPECT_EQ(fs::CheckNoOtherWriter("A.TMP", began, "A.HDR", left), 32);
  EXPECT_EQ(fs::CheckNoOtherWriter("A.TMP", began, "NONE.HDR", left), 2);
}

TEST_F(InScratch, NewFileKeepsHiddenSystemAndNotIndexed) {
  Write(L"A.TMP", "old");
  const DWORD shown = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  ASSERT_TRUE(::SetFileAttributesW(L"A.TMP", shown | FILE_ATTRIBUTE_ARCHIVE));
  // Wine stores hidden and system, but not the indexing attribute, which
  // only a real NTFS shows: kept as far as the copy itself holds it.
  const DWORD held = ::GetFileAttributesW(L"A.TMP") & shown;
  ASSERT_EQ(held & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  fs::File copy, fresh;
  ASSERT_EQ(fs::File::OpenToRead("A.TMP", copy), 0);
  ASSERT_EQ(fs::File::Create("A.HDR", fs::FoundEntry{"A.HDR", 0, 0666}, fresh), 0);
  EXPECT_FALSE(fs::HasRightsOf("A.HDR", "A.TMP"));
  ASSERT_EQ(fresh.KeepRightsOf(copy), 0);
  ASSERT_EQ(fresh.KeepRemainingFlags(), 0);
  EXPECT_EQ(fresh.Close(), 0);
  EXPECT_EQ(copy.Close(), 0);
  EXPECT_EQ(::GetFileAttributesW(L"A.HDR") & shown, held);
  EXPECT_TRUE(fs::HasRightsOf("A.HDR", "A.TMP"));
  ::SetFileAttributesW(L"A.TMP", FILE_ATTRIBUTE_NORMAL);
  ::SetFileAttributesW(L"A.HDR", FILE_ATTRIBUTE_NORMAL);
}

TEST_F(InScratch, SurveyReadsWithoutChanging) {
  Write(L"B.IDX", std::string(41, 'x'));
  Write(L"A.HDR", "r");
  ASSERT_TRUE(::SetFileAttributesW(L"A.HDR", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(::CreateDirectoryW(L"HDR", nullptr));
  std::vector<fs::DirectoryEntry> entries;
  ASSERT_EQ(fs::ListEntries(fs::Directory::Working(), entries), 0);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Name, "A.HDR");
  EXPECT_EQ(entries[0].Mode, 0444u);
  EXPECT_EQ(entries[1].Name, "B.IDX");
  EXPECT_EQ(entries[1].Size, 41);
  EXPECT_EQ(entries[1].Type, fs::EntryType::Regular);
  EXPECT_EQ(entries[2].Type, fs::EntryType::Directory);
  fs::DirectoryEntry entry;
  ASSERT_EQ(fs::LookAt("HDR", entry), 0);
  EXPECT_EQ(entry.Type, fs::EntryType::Directory);
  EXPECT_EQ(fs::LookAt("NONE", entry), 2);
  EXPECT_TRUE(fs::NameTaken("b.idx"));
  EXPECT_FALSE(fs::NameTaken("NONE"));
  EXPECT_EQ(fs::CanReadAndWrite("A.HDR"), 5);
  EXPECT_EQ(fs::CanReadAndWrite("B.IDX"), 0);
  EXPECT_EQ(fs::CanReadAndWrite("NONE"), 2);
  EXPECT_EQ(fs::CanChangeNames(fs::Directory::Working()), 0);
  EXPECT_EQ(fs::CanCreateIn(Dir()), 0);
  fs::FreeSpace space;
  ASSERT_EQ(fs::FreeSpaceOf(fs::Directory::Working(), space), 0);
  EXPECT_GT(space.Bytes, 0);
  EXPECT_GE(space.BlockSize, 512);
  fs::ReadStream stream;
  ASSERT_EQ(stream.Open("B.IDX"), 0);
  std::uint8_t buffer[64];
  std::size_t done = 0;
  ASSERT_EQ(stream.Read(buffer, sizeof buffer, done), 0);
  EXPECT_EQ(done, 41u);
  ASSERT_EQ(stream.Read(buffer, sizeof buffer, done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(stream.Sync(), 0);
  ::SetFileAttributesW(L"A.HDR", FILE_ATTRIBUTE_NORMAL);
  ::RemoveDirectoryW(L"HDR");
}

TEST_F(InScratch, UnicodeAndLongPaths) {
  // Past MAX_PATH only through the long-path form.
  std::string deep = Dir();
  std::wstring wide = dir_;
  for (int i = 0; i < 30; ++i) {
    deep += "\\directory-" + std::to_string(i);
    wide += L"\\directory-" + std::to_wstring(i);
    ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + wide).c_str(), nullptr)) << i;
  }
  ASSERT_GT(deep.size(), std::size_t(MAX_PATH));
  EXPECT_EQ(fs::ChangeDirectory(deep), 0);
  EXPECT_EQ(fs::WorkingDirectory(), deep);
  EXPECT_EQ(fs::ChangeDirectory(Dir()), 0);
  for (int i = 29; i >= 0; --i) {
    ::RemoveDirectoryW((L"\\\\?\\" + wide).c_str());
    wide.resize(wide.rfind(L'\\'));
  }
  Write(L"\u00c4RGER.HDR", "x");
  std::vector<fs::FoundEntry> found;
  ASSERT_EQ(fs::ListRecordFiles("hdr", found), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Name, "\xc3\x84RGER.HDR");
  EXPECT_EQ(fs::RenameNoReplace(found[0].Name, "\xc3\x84RGER.TMP"), 0);
  EXPECT_EQ(Read(L"\u00c4RGER.TMP"), "x");
}


// The owner, group and DACL of a file as SDDL text, "" where unreadable.
std::wstring RightsText(const wchar_t* name) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const SECURITY_INFORMATION what =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (::GetNamedSecurityInfoW(name, SE_FILE_OBJECT, what, nullptr, nullptr, nullptr, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
    return L"";
  }
  wchar_t* text = nullptr;
  ::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, what,
                                                         &text, nullptr);
  std::wstring words = text != nullptr ? text : L"";
  ::LocalFree(text);
  ::LocalFree(descriptor);
  return words;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Wine keeps no descriptor of its own: it maps a DACL onto the Unix mode
// bits and back, and shows every file's owner as the Unix user's. A DACL
// that lets Everyone write is one it keeps (mode 0666), and a new file
// lacks it (0644), so the copy shows; owners of other accounts don't.
TEST_F(InScratch, NewFileTakesTheOldFilesOwnerGroupAndDacl) {
  Write(L"A.TMP", "old");
  PSECURITY_DESCRIPTOR wanted = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(A;;FA;;;SY)(A;;FA;;;OW)(A;;0x1301ff;;;WD)", SDDL_REVISION_1, &wanted, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted));
  ASSERT_EQ(::SetNamedSecurityInfoW(const_cast<wchar_t*>(L"A.TMP"), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
            DWORD(ERROR_SUCCESS));
  ::LocalFree(wanted);
  const std::wstring old_rights = RightsText(L"A.TMP");
  ASSERT_NE(old_rights.find(L"WD)"), std::wstring::npos) << Narrow(old_rights);

  fs::File copy, fresh;
  ASSERT_EQ(fs::File::OpenToRead("A.TMP", copy), 0);
  fs::FileFacts facts;
  ASSERT_EQ(copy.Facts(facts), 0);
  EXPECT_NE(facts.Owner, 0u);
  EXPECT_NE(facts.Group, 0u);
  fs::FoundEntry like{"A.HDR", 3, facts.Mode, facts.Owner, facts.Group};
  fs::Ownership kept;
  ASSERT_EQ(fs::File::Create("A.HDR", like, fresh, &kept), 0);
  EXPECT_TRUE(kept.All());
  // The fixture shows the copy only where the new file starts without it.
  ASSERT_NE(RightsText(L"A.HDR"), old_rights);
  EXPECT_FALSE(fs::HasRightsOf("A.HDR", "A.TMP"));
  ASSERT_EQ(fresh.KeepRightsOf(copy), 0);
  EXPECT_EQ(Narrow(RightsText(L"A.HDR")), Narrow(old_rights));
  EXPECT_TRUE(fs::HasRightsOf("A.HDR", "A.TMP"));
  EXPECT_EQ(fresh.Close(), 0);
  EXPECT_EQ(copy.Close(), 0);
}

// A SID given a number as the fs layer does it, built from its text.
std::uint32_t NumberOf(const wchar_t* sid_text) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(sid_text, &sid)) return 0;
  const std::uint32_t number = fs::windows::NumberOfSid(sid);
  ::LocalFree(sid);
  return number;
}

std::uint32_t TokenUser() {
  HANDLE token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return 0;
  BYTE buffer[512];
  DWORD size = 0;
  const bool read = ::GetTokenInformation(token, ::TokenUser, buffer, sizeof buffer, &size);
  ::CloseHandle(token);
  return read ? fs::windows::NumberOfSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : 0;
}

// Gone from this process's token for good: the test's own process.
bool DropPrivilege(const wchar_t* name) {
  HANDLE token;
  LUID luid;
  if (!::LookupPrivilegeValueW(nullptr, name, &luid) ||
      !::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                          &token)) {
    return false;
  }
  TOKEN_PRIVILEGES removed{1, {{luid, SE_PRIVILEGE_REMOVED}}};
  ::AdjustTokenPrivileges(token, FALSE, &removed, 0, nullptr, nullptr);
  ::CloseHandle(token);
  return !fs::windows::HoldsPrivilege(name);
}

// Which owners a run may give its new files, decided before any is touched:
// the token's user and the groups it may make owners, any with the restore
// privilege. Wine's token is an administrator's, with the privilege held
// and Administrators able to own; it does not enforce what it decides.
TEST_F(InScratch, OwnersTheRunMayGive) {
  Write(L"A.HDR", "x");
  std::vector<fs::FoundEntry> found;
  ASSERT_EQ(fs::ListRecordFiles("HDR", found), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Owner, TokenUser());
  const std::uint32_t anonymous = NumberOf(L"S-1-5-7");
  auto owned_by = [](std::uint32_t owner) {
    fs::FoundEntry like{"A.HDR", 1, 0666, owner, 0};
    return like;
  };
  ASSERT_TRUE(fs::windows::HoldsPrivilege(fs::windows::kRestorePrivilege));
  EXPECT_TRUE(fs::OwnershipRights::Here().Keepable(owned_by(anonymous)).All());
  if (!DropPrivilege(fs::windows::kRestorePrivilege)) {
    GTEST_SKIP() << "wine did not take the restore privilege from the token";
  }
  const fs::OwnershipRights rights = fs::OwnershipRights::Here();
  struct Case {
    const char* who;
    std::uint32_t owner;
    bool keepable;
  };
  const Case cases[] = {
      {"the listed file, the runner's own", found[0].Owner, true},
      {"the token's user", TokenUser(), true},
      {"Administrators, a group that may own", NumberOf(L"S-1-5-32-544"), true},
      {"Users, a group of the token that may not own", NumberOf(L"S-1-5-32-545"), false},
      {"another account", anonymous, false},
      {"none known, none to keep", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    const fs::Ownership can = rights.Keepable(owned_by(c.owner));
    EXPECT_EQ(can.owner, c.keepable);
    // Any group may be given, and the read-only attribute by anyone.
    EXPECT_TRUE(can.group);
    EXPECT_TRUE(can.mode);
  }
  EXPECT_EQ(fs::OwnerWords(owned_by(anonymous)), "NT AUTHORITY\\ANONYMOUS LOGON");
  EXPECT_EQ(fs::OwnerWords(owned_by(NumberOf(L"S-1-5-21-1-2-3-1001"))), "S-1-5-21-1-2-3-1001");
  EXPECT_EQ(fs::OwnerWords(owned_by(0)), "unknown");
}

}  // namespace

HANDLE OpenToRead(const wchar_t* name, DWORD share) {
  return ::CreateFileW(name, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Whether a board's open of `name` for writing is refused with 32. Within
// one process as between wine processes, the wine server keeps share modes;
// a Linux process is not held by them at all.
::testing::AssertionResult WriterRefused(const wchar_t* name) {
  const HANDLE writer = OpenToWrite(name);
  if (writer == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION) {
    return ::testing::AssertionSuccess();
  }
  const DWORD error = writer == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  return ::testing::AssertionFailure() << "a writer of " << std::string(name, name + wcslen(name))
                                       << " got " << error << ", not 32";
}

TEST_F(InScratch, HoldKeepsWritersOutOfBothNamesFromBeforeTheRenameToTheErase) {
  Write(L"A.HDR", "old");
  Write(L"B.TMP", "other");
  {
    const HANDLE board = OpenToWrite(L"A.HDR");
    ASSERT_NE(board, INVALID_HANDLE_VALUE);
    fs::FileHold refused;
    EXPECT_EQ(fs::FileHold::Take("A.HDR", refused), 32);
    ::CloseHandle(board);
  }
  fs::FileHold hold;
  ASSERT_EQ(fs::FileHold::Take("A.HDR", hold), 0);
  EXPECT_TRUE(WriterRefused(L"A.HDR"));
  // A reader that shares deletion may read; one that doesn't is refused,
  // as it would refuse the rename.
  const HANDLE reader = OpenToRead(L"A.HDR", FILE_SHARE_READ | FILE_SHARE_DELETE);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenToRead(L"A.HDR", FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), DWORD(ERROR_SHARING_VIOLATION));

  // Never over an existing name, also in another case: the hold stays.
  for (const char* taken : {"B.TMP", "b.tmp"}) {
    const fs::Failure failure = hold.Rename(taken);
    EXPECT_EQ(failure.Code, 5) << taken;
    EXPECT_EQ(failure.Error, ERROR_ALREADY_EXISTS) << taken;
  }
  EXPECT_EQ(Read(L"B.TMP"), "other");
  EXPECT_TRUE(WriterRefused(L"A.HDR"));
  ASSERT_EQ(hold.Rename("A.TMP"), 0);
  ::CloseHandle(reader);  // read across the rename
  EXPECT_EQ(::GetFileAttributesW(L"A.HDR"), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(WriterRefused(L"A.TMP"));

  // The copy is read through the hold, not opened again by its name.
  fs::File copy;
  fs::FileFacts facts;
  ASSERT_EQ(hold.OpenCopy(copy, facts), 0);
  EXPECT_EQ(facts.Size, 3);
  std::uint8_t buffer[8];
  std::size_t count = 0;
  ASSERT_EQ(copy.ReadRecords(buffer, sizeof buffer, 3, count), 0);
  EXPECT_EQ(std::string(buffer, buffer + 3 * count), "old");
  fs::File fresh;
  ASSERT_EQ(fs::File::Create("A.HDR", fs::FoundEntry{"A.HDR", 0, 0666}, fresh), 0);
  EXPECT_TRUE(WriterRefused(L"A.HDR"));
  EXPECT_EQ(fresh.Close(), 0);
  EXPECT_EQ(copy.Close(), 0);
  // Both streams closed, the hold alone still keeps writers out of the copy.
  EXPECT_TRUE(WriterRefused(L"A.TMP"));
  fs::HelperThreads helpers;
  ASSERT_EQ(hold.EraseCopy(helpers, 4), 0);
  EXPECT_EQ(::GetFileAttributesW(L"A.TMP"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Read(L"A.HDR"), "");
  helpers.End();
}

TEST_F(InScratch, HoldOnAReadOnlyFileRenamesItAndRefusesItsCopyWith5) {
  Write(L"A.HDR", "old");
  ASSERT_TRUE(::SetFileAttributesW(L"A.HDR", FILE_ATTRIBUTE_READONLY));
  fs::FileHold hold;
  ASSERT_EQ(fs::FileHold::Take("A.HDR", hold), 0);
  ASSERT_EQ(hold.Rename("A.TMP"), 0);
  fs::File copy;
  fs::FileFacts facts;
  EXPECT_EQ(hold.OpenCopy(copy, facts), 5);
  EXPECT_FALSE(copy.IsOpen());
  ::SetFileAttributesW(L"A.TMP", FILE_ATTRIBUTE_NORMAL);
}

TEST_F(InScratch, HoldOfAMissingFileGoesByTheNames) {
  fs::FileHold hold;
  ASSERT_EQ(fs::FileHold::Take("A.HDR", hold), 0);
  EXPECT_EQ(hold.Rename("A.TMP"), 2);
  fs::File copy;
  fs::FileFacts facts;
  EXPECT_EQ(hold.OpenCopy(copy, facts), 2);
}

// Recovery plans from the listing and, before each step, looks again.
TEST_F(InScratch, ListingAndLookKnowAFileByTheSameNumber) {
  Write(L"A.TMP", "a");
  Write(L"B.TMP", "b");
  std::vector<fs::DirectoryEntry> entries;
  ASSERT_EQ(fs::ListEntries(fs::Directory::Working(), entries), 0);
  ASSERT_EQ(entries.size(), 2u);
  for (const fs::DirectoryEntry& listed : entries) {
    fs::DirectoryEntry looked;
    ASSERT_EQ(fs::LookAt(listed.Name, looked), 0);
    EXPECT_EQ(listed.Inode, looked.Inode) << listed.Name;
  }
  EXPECT_NE(entries[0].Inode, entries[1].Inode);
}

namespace {

// A pass directory held: it can't be renamed or removed meanwhile, its
// entries still can be, and every call through it names them by its path
// whatever the working directory is.
TEST_F(InScratch, HeldDirectoryCantBeRenamedAndItsEntriesStillChange) {
  ASSERT_TRUE(::CreateDirectoryW(L"HDR", nullptr));
  Write(L"HDR\\A.HDR", "old");
  Write(L"A.HDR", "decoy");
  HeldAndChanged();
  EXPECT_TRUE(::DeleteFileW((dir_ + L"\\HDR\\A.HDR").c_str()));
  EXPECT_TRUE(::RemoveDirectoryW((dir_ + L"\\HDR").c_str())) << ::GetLastError();
}

void InScratch::HeldAndChanged() {
  fs::Directory held;
  ASSERT_EQ(fs::Directory::Open("HDR", held), 0);
  EXPECT_FALSE(::MoveFileW(L"HDR", L"MOVED"));
  EXPECT_FALSE(::RemoveDirectoryW(L"HDR"));
  ASSERT_TRUE(::SetCurrentDirectoryW(L"\\"));

  std::vector<fs::FoundEntry> found;
  ASSERT_EQ(fs::ListRecordFiles(held, "HDR", found), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Size, 3);
  fs::FileHold hold;
  ASSERT_EQ(fs::FileHold::Take(held, "A.HDR", hold), 0);
  ASSERT_EQ(hold.Rename("A.TMP"), 0);
  fs::File copy, fresh;
  fs::FileFacts facts;
  ASSERT_EQ(hold.OpenCopy(copy, facts), 0);
  ASSERT_EQ(fs::File::Create(held, "A.HDR", found[0], fresh), 0);
  std::size_t written = 0;
  ASSERT_EQ(fresh.WriteRecords(reinterpret_cast<const std::uint8_t*>("new"), 3, 1, written), 0);
  ASSERT_EQ(fresh.Close(), 0);
  ASSERT_EQ(copy.Close(), 0);
  EXPECT_EQ(held.Sync(), 0);
  fs::HelperThreads helpers;
  ASSERT_EQ(hold.EraseCopy(helpers, 0), 0);
  fs::DirectoryLock lock;
  ASSERT_EQ(lock.Take(held), 0);
  EXPECT_TRUE(fs::DirectoryLock::HeldElsewhere(Dir() + "\\HDR"));

  EXPECT_EQ(Read(dir_ + L"\\HDR\\A.HDR"), "new");
  EXPECT_EQ(Read(dir_ + L"\\HDR\\A.TMP"), "<none>");
  EXPECT_EQ(Read(dir_ + L"\\A.HDR"), "decoy");
  fs::Identity id, by_path;
  ASSERT_EQ(held.Identify(id), 0);
  ASSERT_EQ(fs::IdentifyPath(Dir() + "\\HDR", by_path), 0);
  EXPECT_EQ(id, by_path);
}

TEST_F(InScratch, DirectoryOpensFailAsAChangeIntoIt) {
  Write(L"FILE", "x");
  fs::Directory opened;
  EXPECT_EQ(fs::Directory::Open("MISSING", opened), 3);
  EXPECT_EQ(fs::Directory::Open("FILE", opened), 3);
  EXPECT_EQ(fs::Directory::Open("MISSING\\HDR", opened), 3);
  EXPECT_FALSE(opened.Held());
}

}  // namespace
