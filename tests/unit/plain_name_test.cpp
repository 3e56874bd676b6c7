// Names read from the journal are one plain name of this system's, checked
// before any use: none leads out of its directory, on either platform.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// An entry framed as the writer frames it.
std::vector<std::uint8_t> Entry(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> out = {'R', 'J', 0x1A, 0x01, type,
                                   static_cast<std::uint8_t>(payload.size()),
                                   static_cast<std::uint8_t>(payload.size() >> 8),
                                   static_cast<std::uint8_t>(payload.size() >> 16)};
  out.insert(out.end(), payload.begin(), payload.end());
  const std::uint32_t crc = stamp::Crc32c(0, out.data() + 4, out.size() - 4);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return out;
}

// A group of run 1 naming one HDR file and its temporary name.
std::vector<std::uint8_t> GroupNaming(const std::string& name) {
  const std::string temp = stamp::TempName(name);
  std::vector<std::uint8_t> p = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  p.push_back(static_cast<std::uint8_t>(name.size()));
  p.insert(p.end(), name.begin(), name.end());
  p.push_back(static_cast<std::uint8_t>(temp.size()));
  p.insert(p.end(), temp.begin(), temp.end());
  for (int i = 0; i < 16; ++i) p.push_back(0);
  return Entry('G', p);
}

// The reader takes a group's names only where they are plain here: a
// crafted journal naming ..\..\X.HDR moves nothing out of HDR on Windows.
TEST(PlainName, TheJournalTakesNoOtherName) {
  for (const Row& row : kRows) {
    if (!fs::ExtensionIs(row.name, stamp::kHdrKind.Extension)) continue;
    SCOPED_TRACE(row.name);
    const std::vector<std::uint8_t> bytes = GroupNaming(row.name);
    const stamp::JournalContents read = stamp::ParseJournal(bytes.data(), bytes.size());
    ASSERT_EQ(read.Runs.size(), 1u);
    EXPECT_EQ(read.Runs[0].Groups.size(), (kWindows ? row.windows : row.posix) ? 1u : 0u);
  }
}

}  // namespace
