// The package's bash completion, run in bash as Tab runs it: the options
// that --help offers, today for the date, a base directory, and after the
// base the file areas below it, the names of its HDR and IDX record files.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "files.h"

namespace shipping_test {
namespace {

namespace fsys = std::filesystem;
using restamp_test::TempDir;
using restamp_test::WriteFileBytes;

// The replies to Tab after the words (the last one the word being typed),
// from the function the completion file registers for restamp, with this
// build's restamp first on PATH.
std::set<std::string> Complete(const std::vector<std::string>& words) {
  std::string array = "restamp";
  for (const std::string& word : words) array += " " + Quoted(word);
  const std::string script =
      "source " + Quoted(COMPLETION_FILE) + " || exit 3\n"
      "registered=$(complete -p restamp) || exit 4\n"
      "function=${registered##*-F }; function=${function%% *}\n"
      "COMP_WORDS=(" + array + ")\n"
      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
      "\"$function\" restamp \"${COMP_WORDS[COMP_CWORD]}\" "
      "\"${COMP_WORDS[COMP_CWORD-1]}\" 2>/dev/null\n"
      "for reply in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$reply\"; done\n";
  const CommandResult run = Command("PATH=" BUILD_DIR ":\"$PATH\" bash --norc --noprofile -c " +
                                    Quoted(script));
  EXPECT_EQ(run.status, 0) << run.output;
  std::set<std::string> replies;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) replies.insert(line);
  return replies;
}

TEST(CompletionTest, CompletesTheOptionsOfTheHelp) {
  EXPECT_EQ(Complete({"--rec"}), std::set<std::string>{"--recover"});
  EXPECT_EQ(Complete({"--d"}), (std::set<std::string>{"--date=", "--dry-run"}));
  EXPECT_EQ(Complete({"-n", "--by"}), std::set<std::string>{"--by-position"});
}

// A base with areas in both directories (an IDX directory in small letters,
// as a copy from DOS has it), and names that are no area: another kind's
// extension, another extension, a directory.
TEST(CompletionTest, CompletesTheBaseItsAreasAfterItAndTodayForTheDate) {
  TempDir scratch;
  const fsys::path base = scratch / "FILEBASE";
  fsys::create_directories(base / "HDR" / "OLD.HDR");
  fsys::create_directories(base / "idx");
  for (const char* name : {"HDR/GAMES.HDR", "HDR/CD1.X.HDR", "HDR/NOTES.TXT", "idx/GAMES.IDX",
                           "idx/utils.idx", "idx/STRAY.HDR"}) {
    WriteFileBytes(base / name, "");
  }
  const std::string date = "2026-12-24";
  const std::set<std::string> all = {"CD1.X", "GAMES", "utils"};
  struct Case {
    std::vector<std::string> words;
    std::set<std::string> replies;
  };
  const Case cases[] = {
      {{"-n", "-d", date, base, ""}, all},
      {{"-y", "--date", "=", date, base, ""}, all},  // bash splits --date=DATE at the =
      {{"-qy", "-d", date, base, "GAMES", ""}, all},
      {{"-y", "-d", date, base, "u"}, {"utils"}},  // without case, as the run takes them
      {{"-y", "-d", date, base, "CD"}, {"CD1.X"}},
      {{"-d", date, scratch / "FILEB"}, {base}},  // the base itself: a directory
      {{"--recover", base, ""}, {}},              // no area to give
      {{"-d", ""}, {"today"}},                    // a date
      {{"-n", "--date", "=", "to"}, {"today"}},
      {{"-d", "2026"}, {}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& word : c.words) line += " " + word;
    EXPECT_EQ(Complete(c.words), c.replies) << "restamp" << line;
  }
}

}  // namespace
}  // namespace shipping_test
