// Names read from the journal are one plain name of this system's, checked
// before any use: none leads out of its directory, on either platform.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal_entries.h"
#include "fs/listing.h"
#include "fs/paths.h"
#include "stamp/journal.h"
#include "stamp/pass.h"
#include "stamp/temp_copy.h"

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

struct Row {
  std::string name;
  bool posix;
  bool windows;
};

const Row kRows[] = {
    {"A.HDR", true, true},
    {"A B.HDR", true, true},
    {"", false, false},
    {".", false, false},
    {"..", false, false},
    {"../A.HDR", false, false},
    {"X/A.HDR", false, false},
    {"..\\..\\X.HDR", true, false},
    {"HDR\\A.HDR", true, false},
    {"C:X.HDR", true, false},
    {"A.HDR:hidden", true, false},
    {"...", true, false},
    {std::string("A\0.HDR", 6), false, false},
};

TEST(PlainName, IsOneEntryOfADirectoryOnThisSystem) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fs::IsPlainName(row.name), kWindows ? row.windows : row.posix);
  }
}

// The reader takes a group's names only where they are plain here: a
// crafted journal naming ..\..\X.HDR moves nothing out of HDR on Windows.
TEST(PlainName, TheJournalTakesNoOtherName) {
  for (const Row& row : kRows) {
    if (!fs::ExtensionIs(row.name, stamp::kHdrKind.Extension)) continue;
    SCOPED_TRACE(row.name);
    const std::vector<std::uint8_t> bytes =
        restamp_test::GroupEntry(row.name, stamp::TempName(row.name), 0);
    const stamp::JournalContents read = stamp::ParseJournal(bytes.data(), bytes.size());
    ASSERT_EQ(read.Runs.size(), 1u);
    EXPECT_EQ(read.Runs[0].Groups.size(), (kWindows ? row.windows : row.posix) ? 1u : 0u);
  }
}

}  // namespace
