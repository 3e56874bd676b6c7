/*
 * Runs argument lists through ParseCommandLine and checks the mode, flags, date, base, areas or
 * error line that come back. Parse turns a list of words into the argc and argv a program would
 * get, and the larger tests feed it row by row from a table. The earlier tests look at single
 * fields or parts of an error; the later ones mostly flatten the result into one string with
 * Outcome, so a stray flag or word shows up too. ParseIsoDate is also called directly.
 */
#include "app/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace app {
namespace {

// Takes the words by value because argv needs writable character pointers, and these point
// straight into the strings in args. The strings are gone once it returns, so the CommandLine must
// hold its own copies of what the tests read afterwards.
CommandLine Parse(std::vector<std::string> args) {
  // The program name has to go in before any pointer is taken, since inserting moves the strings
  // and may reallocate them.
  args.insert(args.begin(), "restamp");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  // argv ends in a null pointer as main's does; argc is taken from args, so the null isn't
  // counted.
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

// Puts a space before each word, so the text can follow the program name directly in a trace; an
// empty argument shows only as an extra space.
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
  // Short, joined, clustered and long spellings must give the same fields. In the row that opens
  // with --, the -d after it is a plain word, so no date is given and the line is a usage error;
  // in the next row -- follows the date and only lets -FB be the base.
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
    // For the other modes the flags and base are not compared, so their values in the table carry
    // no meaning.
    if (line.mode != Mode::Stamp && line.mode != Mode::Recover) continue;
    EXPECT_EQ(line.dry_run, row.dry_run);
    EXPECT_EQ(line.yes, row.yes);
    EXPECT_EQ(line.quiet, row.quiet);
    EXPECT_EQ(line.base, row.base);
    // A dry run may go without a date, as in the -n FB row; the other stamp rows all give
    // 1994-01-02.
    if (line.mode == Mode::Stamp && !line.date_text.empty()) {
      EXPECT_EQ(line.date, k19940102);
    }
  }
}

// What follows BASE is areas, options among them too; none is every file.
TEST(ParseCommandLine, AreasFollowTheBase) {
  // -n sits between two areas to show that an option there is still read as one and neither ends
  // nor joins the list.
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
  const CommandLine again = Parse({"--undo", "--again", "-q", "FB"});
  ASSERT_EQ(again.mode, Mode::Undo) << again.error;
  EXPECT_TRUE(again.again && again.quiet);
}

// Each usage error: one line naming the fault and pointing to --help.
TEST(ParseCommandLine, EveryUsageErrorIsOneLineWithAPointerToHelp) {
  struct Row {
    std::vector<std::string> args;
    std::string names;  // the line must name this
  };
  // An empty word in the base's place counts as no base, but as an area it is refused and quoted
  // as ''. A slash in an area is refused too. 1994-1-2 and 94-01-02 fail on their shape, while
  // 1994-02-30 has the right shape and fails because February has no 30th.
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
      {{"--again", "FB"}, "--again is --undo's only"},
      {{"--history", "-n", "FB"}, "--history takes no other option"},
      {{"--history", "--undo", "FB"}, "--history only reads the journal"},
      {{"--history", "FB", "CD1"}, "--history takes no areas"},
      {{"--history"}, "no BASE"},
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
  // The high half holds the years since 1980 shifted left by 9, the month shifted by 5, and the
  // day; the low half is zero. For 2107-12-31 that is 127 << 9 | 12 << 5 | 31, or 0xFF9F. Seven
  // bits of year end at 127, so 2108 doesn't fit. The rows starting with a space or a plus are ten
  // characters long, so checking the length alone would let them through.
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
    // ASSERT leaves the test at the first mismatch, so the date is never dereferenced below when
    // it is empty.
    ASSERT_EQ(date.has_value(), row.valid);
    if (row.valid) {
      EXPECT_EQ(*date, row.date);
    }
  }
}

}  // namespace
}  // namespace app

namespace app {
namespace {

// The grammar exactly, for every C library: the program reads its own command
// line, so the Windows build (whose getopt_long is BSD's) and this one agree.
// What an accepted line gives, as one word each: mode, flags, date, base and
// the areas after it.
std::string Outcome(const CommandLine& line) {
  if (line.mode == Mode::Usage) return line.error;
  // Indexed by the value of Mode, so the names must stand in the order of its enumerators; a mode
  // added or moved there has to be matched here.
  constexpr const char* kModes[] = {"dialogue", "stamp", "recover", "undo",
                                    "history", "help", "version", "usage"};
  std::string text = kModes[static_cast<int>(line.mode)];
  if (line.dry_run) text += " -n";
  if (line.yes) text += " -y";
  if (line.quiet) text += " -q";
  if (line.allow_owner_change) text += " owner";
  if (line.no_journal) text += " nojournal";
  if (line.by_position) text += " byposition";
  if (line.again) text += " again";
  // This is the text as typed, not the parsed date, and an empty one prints nothing: --date=
  // leaves no d= in the outcome.
  if (!line.date_text.empty()) text += " d=" + line.date_text;
  text += " [" + line.base + "]";
  for (const std::string& area : line.areas) text += " " + area;
  return text;
}

// Wraps a fault in the fixed start and end of an error line, so a row spells out only what
// differs.
std::string Error(const std::string& what) {
  return "restamp: " + what + "; see restamp --help";
}

TEST(ParseCommandLine, ReadsTheGrammarExactlyWhateverTheCLibrary) {
  const std::string kNoRealDate =
      " is no real date YYYY-MM-DD from 1980-01-01 to 2107-12-31";
  // A shortened long name works only while one option fits: --da and --dr are taken, but --d fits
  // both --date and --dry-run and is reported as unknown, as --h is for --help and --history. A
  // missing value names the whole cluster, '-nd', but an unknown letter is named alone, '-x'. An
  // unknown option outranks --help on either side of it, though an impossible date after -V is let
  // pass. Of two dates the last wins.
  const struct Row {
    std::vector<std::string> args;
    std::string outcome;
  } rows[] = {
      // Clusters, a value joined or apart, and the long names with '='.
      {{"-nyq", "-d1994-01-02", "FB"}, "stamp -n -y -q d=1994-01-02 [FB]"},
      {{"-nyd", "1994-01-02", "FB"}, "stamp -n -y d=1994-01-02 [FB]"},
      {{"-nyd1994-01-02", "FB"}, "stamp -n -y d=1994-01-02 [FB]"},
      {{"--date=1994-01-02", "FB"}, "stamp d=1994-01-02 [FB]"},
      {{"--date", "1994-01-02", "FB"}, "stamp d=1994-01-02 [FB]"},
      {{"-d", "1980-01-01", "-d", "1994-01-02", "FB"}, "stamp d=1994-01-02 [FB]"},
      {{"-d", "1994-01-02", "--allow-owner-change", "--no-journal", "FB"},
       "stamp owner nojournal d=1994-01-02 [FB]"},
      // Options anywhere: the first other word is the base, the rest areas.
      {{"FB", "-d", "1994-01-02", "CD1", "-n", "CD2"}, "stamp -n d=1994-01-02 [FB] CD1 CD2"},
      {{"FB", "CD1", "--date=1994-01-02"}, "stamp d=1994-01-02 [FB] CD1"},
      // "--" ends the options; "-" alone is a word.
      {{"-d", "1994-01-02", "--", "-FB", "-n"}, "stamp d=1994-01-02 [-FB] -n"},
      {{"-n", "FB", "--", "--", "CD1"}, "stamp -n [FB] -- CD1"},
      {{"-n", "-"}, "stamp -n [-]"},
      {{"-n", "-", "CD1"}, "stamp -n [-] CD1"},
      // A value is the next word, whatever it looks like.
      {{"-n", "-d", "--", "FB"}, Error("the date '--'" + kNoRealDate)},
      {{"-n", "--date", "-y", "FB"}, Error("the date '-y'" + kNoRealDate)},
      {{"-d", "", "-n", "FB"}, "stamp -n [FB]"},
      {{"--date=", "-n", "FB"}, "stamp -n [FB]"},
      {{"--date=", "FB"}, Error("no date given (-d YYYY-MM-DD)")},
      // A long name may be cut short while it names one option only.
      {{"--da=1994-01-02", "--dr", "FB"}, "stamp -n d=1994-01-02 [FB]"},
      {{"--allow", "--no", "--ye", "--q", "-d1994-01-02", "FB"},
       "stamp -y -q owner nojournal d=1994-01-02 [FB]"},
      {{"--rec", "FB"}, "recover [FB]"},
      {{"--u", "--by", "FB"}, "undo byposition [FB]"},
      {{"--u", "--ag", "-q", "FB"}, "undo -q again [FB]"},
      {{"--hi", "FB"}, "history [FB]"},
      {{"--he"}, "help []"},
      {{"--h"}, Error("unknown option '--h'")},
      {{"--a", "FB"}, Error("unknown option '--a'")},
      {{"--v"}, "version []"},
      {{"-V", "-d", "1994-13-01"}, "version d=1994-13-01 []"},
      {{"--d", "FB"}, Error("unknown option '--d'")},
      {{"--d=1994-01-02", "FB"}, Error("unknown option '--d=1994-01-02'")},
      {{"--=1", "FB"}, Error("unknown option '--=1'")},
      {{"--Yes", "FB"}, Error("unknown option '--Yes'")},
      {{"--dates=1994-01-02", "FB"}, Error("unknown option '--dates=1994-01-02'")},
      // A flag given a value, and a value missing.
      {{"--yes=1", "-d", "1994-01-02", "FB"}, Error("'--yes' takes no value")},
      {{"--ye=", "FB"}, Error("'--ye' takes no value")},
      {{"--recover=yes", "FB"}, Error("'--recover' takes no value")},
      {{"--help=x"}, Error("'--help' takes no value")},
      {{"FB", "-d"}, Error("'-d' needs a value")},
      {{"FB", "-nd"}, Error("'-nd' needs a value")},
      {{"FB", "--date"}, Error("'--date' needs a value")},
      {{"FB", "--da"}, Error("'--da' needs a value")},
      // Unknown letters, alone and in clusters; the first fault is the one told.
      {{"-x", "FB"}, Error("unknown option '-x'")},
      {{"-nx", "FB"}, Error("unknown option '-x'")},
      {{"-xn", "FB"}, Error("unknown option '-x'")},
      {{"-:", "FB"}, Error("unknown option '-:'")},
      {{"-H", "FB"}, Error("unknown option '-H'")},
      {{"-x", "--yes=1"}, Error("unknown option '-x'")},
      {{"--yes=1", "-x"}, Error("'--yes' takes no value")},
      {{"--help", "-x"}, Error("unknown option '-x'")},
      {{"-x", "--help"}, Error("unknown option '-x'")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("restamp" + Joined(row.args));
    EXPECT_EQ(Outcome(Parse(row.args)), row.outcome);
  }
}

// A fault after a long option in a cluster of letters names the letter, not
// the option before it.
TEST(ParseCommandLine, AnUnknownLetterInAClusterIsNamedAfterALongOption) {
  // The long option before the cluster comes once bare and once with a value, and the bad letter
  // stands first in one cluster and in the middle of the other.
  EXPECT_EQ(Parse({"--yes", "-xn", "FB"}).error, Error("unknown option '-x'"));
  EXPECT_EQ(Parse({"--date=1994-01-02", "-nxy", "FB"}).error,
            Error("unknown option '-x'"));
}

// A second parse starts afresh: nothing of the first is left over.
TEST(ParseCommandLine, EachParseStartsAfresh) {
  // The first line sets -n and goes on past a --; were either remembered, the second would show a
  // stray -n or read its options as words.
  EXPECT_EQ(Outcome(Parse({"-n", "FB", "CD1", "--", "X"})), "stamp -n [FB] CD1 X");
  EXPECT_EQ(Outcome(Parse({"--rec", "-y", "FB"})), "recover -y [FB]");
}

}  // namespace
}  // namespace app
