// Paths as the Windows build shows and reads them, run under wine: joined
// with '\', the shell words and the cutting command of cmd.exe, and "~" as
// an ordinary name.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "fs/dos_path.h"
#include "fs/paths.h"
#include "typed_directory.h"

namespace {

TEST(ShownPaths, JoinedWithBackslashesAndQuotedForCmd) {
  EXPECT_EQ(fs::ShownPath("Z:\\tmp\\wb\\HDR", "X.HDR"), "Z:\\tmp\\wb\\HDR\\X.HDR");
  EXPECT_EQ(fs::ShownPath("IDX", "A.IDX"), "IDX\\A.IDX");
  EXPECT_EQ(fs::CutCommand("X.HDR", 388), "fsutil file seteof X.HDR 388");
  EXPECT_EQ(fs::CutCommand("MY FILES.HDR", 194), "fsutil file seteof \"MY FILES.HDR\" 194");
  const struct {
    const char* word;
    const char* shown;
  } rows[] = {
      {"Z:\\tmp\\base", "Z:\\tmp\\base"},
      {"C:/bbs/files", "C:/bbs/files"},
      {"Z:\\my base", "\"Z:\\my base\""},
      {"D:\\a&b", "\"D:\\a&b\""},
      {"D:\\it's", "\"D:\\it's\""},
      // The closing quote is no escaped one.
      {"Z:\\my base\\", "\"Z:\\my base\\\\\""},
      {"\\\\server\\share\\files area\\\\", "\"\\\\server\\share\\files area\\\\\\\\\""},
      {"", "\"\""},
  };
  for (const auto& row : rows) EXPECT_EQ(fs::ShellWord(row.word), row.shown) << row.word;
}

// A fresh directory, the test's start directory.
class TypedInScratch : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    dir_ = std::wstring(temp) + L"restamp-shown-" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryW(dir_.c_str(), nullptr)) << ::GetLastError();
    char narrow[MAX_PATH * 3];
    ASSERT_GT(::WideCharToMultiByte(CP_UTF8, 0, dir_.c_str(), -1, narrow, sizeof narrow,
                                    nullptr, nullptr),
              0);
    start_ = narrow;
    while (!start_.empty() && start_.back() == '\\') start_.pop_back();
  }
  void TearDown() override {
    ::SetCurrentDirectoryW(L"\\");
    ::RemoveDirectoryW((dir_ + L"\\~\\HDR").c_str());
    ::RemoveDirectoryW((dir_ + L"\\~").c_str());
    ::RemoveDirectoryW((dir_ + L"\\HDR").c_str());
    ::RemoveDirectoryW(dir_.c_str());
  }
  std::wstring dir_;
  std::string start_;
};

// No home directory behind "~" here, whatever USERPROFILE says: the typed
// name is looked for in the start directory as any other.
TEST_F(TypedInScratch, TildeIsANameLikeAnyOther) {
  ::SetEnvironmentVariableW(L"USERPROFILE", dir_.c_str());
  for (const char* typed : {"~", "~\\HDR", "~/HDR"}) {
    SCOPED_TRACE(typed);
    const fs::ResolvedPath missing =
        fs::ResolveTypedPath(typed, start_, fs::DriveMap(), fs::TypedText::System);
    EXPECT_EQ(missing.Code, 0);
    EXPECT_EQ(missing.Path.substr(0, start_.size() + 2), start_ + "\\~") << missing.Path;
  }
  ASSERT_TRUE(::CreateDirectoryW((dir_ + L"\\~").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW((dir_ + L"\\~\\HDR").c_str(), nullptr));
  const fs::ResolvedPath found =
      fs::ResolveTypedPath("~/HDR", start_, fs::DriveMap(), fs::TypedText::System);
  ASSERT_EQ(found.Code, 0);
  EXPECT_EQ(found.Path, start_ + "\\~\\HDR");
  EXPECT_EQ(restamp_test::ChangeToTypedDirectory("~\\hdr", start_), 0);
  EXPECT_TRUE(fs::SameDirectory(fs::WorkingDirectory(), start_ + "\\~\\HDR"));
}

// What a typed path resolves to is shown too: every part joined with '\'.
TEST_F(TypedInScratch, ATypedPathIsJoinedWithBackslashes) {
  ASSERT_TRUE(::CreateDirectoryW((dir_ + L"\\HDR").c_str(), nullptr));
  const fs::ResolvedPath found =
      fs::ResolveTypedPath("HDR/A.HDR", start_, fs::DriveMap(), fs::TypedText::System);
  ASSERT_EQ(found.Code, 0);
  EXPECT_EQ(found.Path, start_ + "\\HDR\\A.HDR");
  std::string resolved;
  ASSERT_EQ(fs::ResolvePath("HDR", fs::PathForm::System, start_, fs::DriveMap{}, resolved), 0);
  EXPECT_EQ(resolved, start_ + "\\HDR");
}

}  // namespace
