#include "app/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace app {
namespace {

CommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "restamp");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += " " + arg;
  return text;
}

// 1994-01-02 as a date word, worked out by hand: 14 << 9 | 1 << 5 | 2.
constexpr stamp::UploadDate k19940102 = 0x1C220000;

TEST(ParseCommandLine, EveryOptionReachesTheStruct) {
  struct Row {
    std::vector<std::string> args;
    Mode mode;
    bool dry_run, yes, quiet;
    std::string base;
  };
  const Row rows[] = {
      {{}, Mode::Dialogue, false, false, false, ""},
      {{"-d", "1994-01-02", "FB"}, Mode::Stamp, false, false, false, "FB"},
      {{"--date=1994-01-02", "/srv/fb"}, Mode::Stamp, false, false, false, "/srv/fb"},
      {{"--date", "1994-01-02", "FB"}, Mode::Stamp, false, false, false, "FB"},
      {{"-nyq", "-d1994-01-02", "FB"}, Mode::Stamp, true, true, true, "FB"},
      {{"FB", "--dry-run", "--yes", "--quiet", "-d", "1994-01-02"}, Mode::Stamp, true, true, true, "FB"},
      {{"-n", "FB"}, Mode::Stamp, true, false, false, "FB"},
      {{"--recover", "FB"}, Mode::Recover, false, false, false, "FB"},
      {{"--recover", "-n", "-y", "FB"}, Mode::Recover, true, true, false, "FB"},
      {{"--recover", "-q", "FB"}, Mode::Recover, false, false, true, "FB"},
      {{"--", "-d", "1994-01-02", "-FB"}, Mode::Usage, false, false, false, ""},
      {{"-d", "1994-01-02", "--", "-FB"}, Mode::Stamp, false, false, false, "-FB"},
      {{"-h"}, Mode::Help, false, false, false, ""},
      {{"--help"}, Mode::Help, false, false, false, ""},
      {{"-V"}, Mode::Version, false, false, false, ""},
      {{"--version"}, Mode::Version, false, false, false, ""},
      {{"-d", "1994-01-02", "FB", "--help"}, Mode::Help, false, false, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("restamp" + Joined(row.args));
    const CommandLine line = Parse(row.args);
    EXPECT_EQ(line.mode, row.mode) << line.error;
    if (line.mode != Mode::Stamp && line.mode != Mode::Recover) continue;
    EXPECT_EQ(line.dry_run, row.dry_run);
    EXPECT_EQ(line.yes, row.yes);
    EXPECT_EQ(line.quiet, row.quiet);
    EXPECT_EQ(line.base, row.base);
    if (line.mode == Mode::Stamp && !line.date_text.empty()) {
      EXPECT_EQ(line.date, k19940102);
    }
  }
}

// What follows BASE is areas, options among them too; none is every file.
TEST(ParseCommandLine, AreasFollowTheBase) {
  const CommandLine some = Parse({"-d", "1994-01-02", "FB", "cd1", "-n", "A.B"});
  ASSERT_EQ(some.mode, Mode::Stamp) << some.error;
  EXPECT_EQ(some.base, "FB");
  EXPECT_EQ(some.areas, (std::vector<std::string>{"cd1", "A.B"}));
  EXPECT_TRUE(some.dry_run);
  EXPECT_TRUE(Parse({"-d", "1994-01-02", "FB"}).areas.empty());
}

TEST(ParseCommandLine, UndoTakesItsOptions) {
  const CommandLine undo = Parse({"--undo", "-n", "-y", "--by-position", "FB"});
  ASSERT_EQ(undo.mode, Mode::Undo) << undo.error;
  EXPECT_TRUE(undo.dry_run && undo.yes && undo.by_position);
  EXPECT_EQ(undo.base, "FB");
  EXPECT_FALSE(Parse({"--undo", "FB"}).by_position);
}

// Each usage error: one line naming the fault and pointing to --help.
TEST(ParseCommandLine, EveryUsageErrorIsOneLineWithAPointerToHelp) {
  struct Row {
    std::vector<std::string> args;
    std::string names;  // the line must name this
  };
  const Row rows[] = {
      {{"-x", "FB"}, "-x"},
      {{"--frobnicate", "FB"}, "--frobnicate"},
      {{"-d"}, "-d"},
      {{"FB", "--date"}, "--date"},
      {{"FB"}, "no date"},
      {{"-y", "FB"}, "no date"},
      {{"-d", "1994-01-02"}, "no BASE"},
      {{"-d", "1994-01-02", ""}, "no BASE"},
      {{"--recover"}, "no BASE"},
      {{"--recover", "FB", "CD1"}, "--recover takes no areas"},
      {{"--undo", "-d", "1994-01-02", "FB"}, "--undo takes no date"},
      {{"--undo", "FB", "CD1"}, "--undo takes no areas"},
      {{"--undo", "--recover", "FB"}, "--undo and --recover"},
      {{"--undo", "-q", "FB"}, "--undo takes no -q"},
      {{"--undo", "--no-journal", "FB"}, "--undo takes no --no-journal"},
      {{"--undo"}, "no BASE"},
      {{"--by-position", "-d", "1994-01-02", "FB"}, "--by-position"},
      {{"-d", "1994-01-02", "FB", "CD1", "HDR/CD2"}, "HDR/CD2"},
      {{"-d", "1994-01-02", "FB", "/"}, "'/'"},
      {{"-d", "1994-01-02", "FB", ""}, "''"},
      {{"--recover", "-d", "1994-01-02", "FB"}, "--recover takes no date"},
      {{"-d", "1994-1-2", "FB"}, "1994-1-2"},
      {{"-d", "94-01-02", "FB"}, "94-01-02"},
      {{"-d", "1994/01/02", "FB"}, "1994/01/02"},
      {{"-d", "1994-02-30", "FB"}, "1994-02-30"},
      {{"--recover=yes", "FB"}, "'--recover' takes no value"},
      {{"--yes=1", "-d", "1994-01-02", "FB"}, "'--yes' takes no value"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("restamp" + Joined(row.args));
    const CommandLine line = Parse(row.args);
    EXPECT_EQ(line.mode, Mode::Usage);
    EXPECT_NE(line.error.find(row.names), std::string::npos) << line.error;
    EXPECT_TRUE(line.error.starts_with("restamp: ")) << line.error;
    EXPECT_TRUE(line.error.ends_with("see restamp --help")) << line.error;
    EXPECT_EQ(line.error.find('\n'), std::string::npos) << line.error;
  }
}

TEST(ParseIsoDate, TakesOnlyRealDatesTheDateWordHolds) {
  struct Row {
    const char* text;
    bool valid;
    stamp::UploadDate date;  // the date word high, by hand
  };
  const Row rows[] = {
      {"1980-01-01", true, 0x00210000},
      {"1994-01-02", true, k19940102},
      {"2107-12-31", true, 0xFF9F0000},
      {"2000-02-29", true, 0x285D0000},  // a leap year of the 400 rule
      {"2024-02-29", true, 0x585D0000},
      {"1979-12-31", false, 0},
      {"2108-01-01", false, 0},
      {"1900-02-29", false, 0},
      {"2023-02-29", false, 0},
      {"2024-04-31", false, 0},
      {"2024-00-10", false, 0},
      {"2024-13-01", false, 0},
      {"2024-01-00", false, 0},
      {"2024-01-32", false, 0},
      {"2024-01-1", false, 0},
      {" 024-01-01", false, 0},
      {"+024-01-01", false, 0},
      {"2024-01-01x", false, 0},
      {"", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto date = ParseIsoDate(row.text);
    ASSERT_EQ(date.has_value(), row.valid);
    if (row.valid) {
      EXPECT_EQ(*date, row.date);
    }
  }
}

}  // namespace
}  // namespace app
