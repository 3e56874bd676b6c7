// Typed paths resolved as DOS finds names, and the drive map file, on real
// directories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "files.h"
#include "fs/codepage.h"
#include "fs/dos_path.h"

namespace {

namespace fsys = std::filesystem;
using fs::TypedText;
using restamp_test::TempDir;
using restamp_test::WriteFileBytes;

// Names on disk are UTF-8 here, whatever the locale the tests were started
// in; the encoding is read once, so this comes before any test.
const bool utf8_names = ::setenv("LC_ALL", "C.UTF-8", 1) == 0;

// Sets an environment variable for one test and puts it back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A base copied from a DOS machine, and the names that make lookup hard.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(utf8_names);
    for (const char* directory :
         {"FileBase/hdr", "FileBase/IDX", "Exact/HDR", "Exact/hdr", "Twin/Hdr",
          "Twin/hdr", "\xC3\x84mter", "caf\xC3\xA9"}) {
      fsys::create_directories(root_ / directory);
    }
    WriteFileBytes(root_ / "Twin" / "HDR.TXT", "");
    WriteFileBytes(root_ / "FileBase" / "Notes", "");
  }
  std::string In(const std::string& relative) const {
    return (root_.Path() / relative).string();
  }
  TempDir root_;
};

TEST_F(ResolveTest, EachComponentAsWrittenElseTheOneEntryInAnyCase) {
  fs::DriveMap no_drives;
  struct Case {
    std::string typed;
    TypedText text;
    fs::FailureCode code;
    std::string path;  // relative to the root; the result when code is 0
  };
  const Case cases[] = {
      {"filebase\\HDR", TypedText::Dialogue, 0, "FileBase/hdr"},
      {"FILEBASE/idx", TypedText::Dialogue, 0, "FileBase/IDX"},
      {"FileBase\\hdr", TypedText::Dialogue, 0, "FileBase/hdr"},
      // An exact name wins over its twins in other cases.
      {"Exact\\HDR", TypedText::Dialogue, 0, "Exact/HDR"},
      {"Exact\\hdr", TypedText::Dialogue, 0, "Exact/hdr"},
      {"FILEBASE\\NOTES", TypedText::Dialogue, 0, "FileBase/Notes"},
      // Blanks at a component's end are dropped, as DOS drops them.
      {"filebase  \\HDR   ", TypedText::Dialogue, 0, "FileBase/hdr"},
      {"filebase\\\\hdr\\", TypedText::Dialogue, 0, "FileBase/hdr"},
      // Not found: kept as written, for the change of directory to report.
      {"missing\\HDR", TypedText::Dialogue, 0, "missing/HDR"},
      {"filebase\\HDR\\deeper", TypedText::Dialogue, 0, "FileBase/hdr/deeper"},
      {"..\\" + root_.Path().filename().string() + "\\FILEBASE",
       TypedText::Dialogue, 0, "../" + root_.Path().filename().string() + "/FileBase"},
      // The board's accented small letters (code page 437) and capitals pair.
      {"\x84MTER", TypedText::Dialogue, 0, "\xC3\x84mter"},
      {"\x8EMTER", TypedText::Dialogue, 0, "\xC3\x84mter"},
      {"CAF\x90", TypedText::Dialogue, 0, "caf\xC3\xA9"},
      // A command line's text is the system's own: only A-Z pair with a-z.
      {"filebase/HDR", TypedText::System, 0, "FileBase/hdr"},
      {"\xC3\xA4MTER", TypedText::System, 0, "\xC3\xA4MTER"},
      {"\xC3\x84MTER", TypedText::System, 0, "\xC3\x84mter"},
      // Two or more in another case, none exact: which is meant is unknown.
      {"Twin\\HDR", TypedText::Dialogue, 3, ""},
      {"EXACT\\Hdr", TypedText::Dialogue, 3, ""},
      {"twin/HDR", TypedText::System, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const fs::ResolvedPath resolved =
        fs::ResolveTypedPath(c.typed, root_.Path().string(), no_drives, c.text);
    EXPECT_EQ(resolved.Code, c.code);
    if (c.code == 0) {
      EXPECT_EQ(resolved.Path, In(c.path));
      EXPECT_EQ(resolved.Problem, "");
    }
  }
}

TEST_F(ResolveTest, AnAmbiguousNameIsNamedWithEveryMatchOnOneLine) {
  const fs::ResolvedPath resolved = fs::ResolveTypedPath(
      In("TWIN") + "\\HDR", "/", fs::DriveMap{}, TypedText::Dialogue);
  EXPECT_EQ(resolved.Code, 3);
  EXPECT_EQ(resolved.Path, "");
  EXPECT_EQ(resolved.Problem, "restamp: " + In("Twin") +
                                  " holds Hdr and hdr but no HDR; which one is "
                                  "meant can't be told");
}

TEST_F(ResolveTest, DriveLettersHomeAndTheStartDirectory) {
  fs::DriveMap drives;
  ASSERT_TRUE(drives.Add('G', root_.Path().string()));
  ASSERT_TRUE(drives.Add('r', "/"));
  ScopedEnv home("HOME", In("FileBase"));
  const std::string start = In("Exact");
  struct Case {
    std::string typed;
    std::string start;
    fs::FailureCode code;
    std::string path;
  };
  const Case cases[] = {
      {"G:\\FILEBASE", start, 0, In("FileBase")},
      {"g:filebase\\hdr", start, 0, In("FileBase/hdr")},
      {"G:", start, 0, root_.Path().string()},
      {"G:\\", start, 0, root_.Path().string()},
      {"R:" + In("FileBase").substr(1), start, 0, In("FileBase")},
      {"H:\\FILEBASE", start, 15, ""},
      {"~", start, 0, In("FileBase")},
      {"~  ", start, 0, In("FileBase")},
      {"~\\HDR", start, 0, In("FileBase/hdr")},
      {"~/idx", start, 0, In("FileBase/IDX")},
      {"~hdr", start, 0, In("Exact/~hdr")},
      {"HDR", start, 0, In("Exact/HDR")},
      // The start directory couldn't be read: a relative path names nothing,
      // an absolute one, a drive and the home directory still do.
      {"HDR", "", 3, ""},
      {"", "", 3, ""},
      {In("FILEBASE"), "", 0, In("FileBase")},
      {"G:\\FILEBASE", "", 0, In("FileBase")},
      {"~\\HDR", "", 0, In("FileBase/hdr")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed + " from \"" + c.start + "\"");
    const fs::ResolvedPath resolved =
        fs::ResolveTypedPath(c.typed, c.start, drives, TypedText::Dialogue);
    EXPECT_EQ(resolved.Code, c.code);
    if (c.code == 0) {
      EXPECT_EQ(resolved.Path, c.path);
    }
  }
}

TEST(HomeDirectory, FromHomeElseThePasswordEntry) {
  {
    ScopedEnv home("HOME", "/some/where");
    EXPECT_EQ(fs::HomeDirectory(), "/some/where");
  }
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_FALSE(fs::HomeDirectory().empty());
  EXPECT_EQ(fs::HomeDirectory().front(), '/');
}

TEST(ParseDriveMap, ReadsOneDriveALineAndNamesEveryLineItIgnores) {
  fs::Complaints complaints;
  const fs::DriveMap map = fs::ParseDriveMap(
      "# the board's drives\n"
      "G: /srv/bbs/g\n"
      "\n"
      "  h:\t/srv/bbs/h/  \r\n"
      "I:/srv/with blanks inside\n"
      "J: relative/dir\n"
      "K:\n"
      "just words\n"
      "g: /elsewhere\n"
      "   # an indented comment\n"
      "R: /\n"
      "Z: /last/line/without/end",
      "drives", complaints);
  EXPECT_EQ(map.Root('G'), "/srv/bbs/g");
  EXPECT_EQ(map.Root('g'), "/srv/bbs/g") << "the first line for a letter stands";
  EXPECT_EQ(map.Root('H'), "/srv/bbs/h");
  EXPECT_EQ(map.Root('I'), "/srv/with blanks inside");
  EXPECT_EQ(map.Root('R'), "/");
  EXPECT_EQ(map.Root('Z'), "/last/line/without/end");
  for (char unmapped : {'J', 'K', 'A', 'E', '#', ':'}) {
    EXPECT_EQ(map.Root(unmapped), "") << unmapped;
  }
  const fs::Complaints expected = {
      "restamp: drives:6: ignored, not \"G: /directory\": J: relative/dir",
      "restamp: drives:7: ignored, not \"G: /directory\": K:",
      "restamp: drives:8: ignored, not \"G: /directory\": just words",
      "restamp: drives:9: ignored, G: is mapped already on line 2",
  };
  EXPECT_EQ(complaints, expected);
}

TEST(ReadDriveMap, TheUsersFileAndNeverAnotherInPlaceOfOneItCantRead) {
  TempDir dir;
  fsys::create_directories(dir / "xdg" / "restamp");
  fsys::create_directories(dir / "home" / ".config" / "restamp");
  WriteFileBytes(dir / "xdg" / "restamp" / "drives", "G: /from/xdg\nbroken\n");
  WriteFileBytes(dir / "home" / ".config" / "restamp" / "drives", "G: /from/home\n");
  ScopedEnv home("HOME", (dir / "home").string());
  {
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "xdg").string());
    fs::Complaints complaints;
    EXPECT_EQ(fs::ReadDriveMap(complaints).Root('G'), "/from/xdg");
    EXPECT_EQ(complaints, fs::Complaints{"restamp: " +
                                         (dir / "xdg/restamp/drives").string() +
                                         ":2: ignored, not \"G: /directory\": broken"});
  }
  for (std::optional<std::string> unusable : {std::optional<std::string>(),
                                              std::optional<std::string>(""),
                                              std::optional<std::string>("xdg")}) {
    ScopedEnv config("XDG_CONFIG_HOME", unusable);
    fs::Complaints complaints;
    EXPECT_EQ(fs::ReadDriveMap(complaints).Root('G'), "/from/home")
        << unusable.value_or("(unset)");
    EXPECT_TRUE(complaints.empty());
  }
  // There but unreadable (here a directory): said so, and no letter mapped.
  fsys::remove(dir / "xdg" / "restamp" / "drives");
  fsys::create_directory(dir / "xdg" / "restamp" / "drives");
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "xdg").string());
  fs::Complaints complaints;
  EXPECT_EQ(fs::ReadDriveMap(complaints).Root('G'), "");
  EXPECT_EQ(complaints, fs::Complaints{"restamp: " +
                                       (dir / "xdg/restamp/drives").string() +
                                       ": not a regular file; no drive letter is mapped"});
}

TEST(FromSystemText, UndoesToSystemTextAndRefusesWhatTheSetLacks) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string board(1, static_cast<char>(byte));
    for (auto encoding : {fs::SystemEncoding::Utf8, fs::SystemEncoding::EightBit}) {
      EXPECT_EQ(fs::FromSystemText(fs::ToSystemText(board, encoding), encoding),
                board)
          << byte;
    }
  }
  for (const char* name : {"\xE2\x98\xBA",        // U+263A, the glyph of byte 1
                           "\xE2\x82\xAC",        // the euro sign, not in the set
                           "\xC3", "\xFF", "\xE0\x83\xA9"}) {  // broken UTF-8
    EXPECT_EQ(fs::FromSystemText(name, fs::SystemEncoding::Utf8), std::nullopt)
        << name;
  }
}

}  // namespace
