#include "app/command_line.h"

#include "app/system_words.h"

#include <ctime>

#include "stamp/areas.h"
#include "stamp/local_time.h"

namespace app {
namespace {

constexpr char kSeeHelp[] = "; see restamp --help";

// Starts from a fresh CommandLine, so no option read before the mistake reaches the caller beside
// the error.
CommandLine Usage(std::string what) {
  CommandLine line;
  line.mode = Mode::Usage;
  line.error = "restamp: " + what + kSeeHelp;
  return line;
}

// The options by their long names; each of them but --date is a flag. A
// long name may be cut short while it names one option only.
struct LongOption {
  std::string_view name;
  char letter;  // the short letter, or this table's own for a long-only one
  bool takes_value;
};
constexpr LongOption kLongOptions[] = {
    {"date", 'd', true},         {"dry-run", 'n', false},
    {"yes", 'y', false},         {"quiet", 'q', false},
    {"recover", 'R', false},     {"allow-owner-change", 'O', false},
    {"no-journal", 'J', false},  {"undo", 'U', false},
    {"by-position", 'P', false}, {"again", 'A', false},
    {"history", 'H', false},     {"help", 'h', false},
    {"version", 'V', false},
};
// The letters a word of one '-' may cluster; -d takes the rest of it, or
// the next word, as its value.
constexpr std::string_view kShortLetters = "dnyqhV";

// The option a long name names: exactly, else as the one it begins; none
// when it names no option or more than one.
const LongOption* FindLongOption(std::string_view name) {
  // Exact names are tried first, so that an option whose name also begins a longer one could still
  // be given in full.
  for (const LongOption& option : kLongOptions) {
    if (option.name == name) return &option;
  }
  const LongOption* found = nullptr;
  for (const LongOption& option : kLongOptions) {
    if (!option.name.starts_with(name)) continue;
    // A second match makes the short form ambiguous: "d" begins both date and dry-run and is
    // refused, while "da" finds date alone. An empty name, as in "--=x", begins them all and is
    // refused here too.
    if (found != nullptr) return nullptr;
    found = &option;
  }
  return found;
}

// The modes asked for; which of them the line is is told after all options.
struct Flags {
  bool recover = false, undo = false, history = false, help = false, version = false;
};

void Set(char letter, std::string_view value, CommandLine& line, Flags& flags) {
  switch (letter) {
    case 'd': line.date_text = value; break;
    case 'n': line.dry_run = true; break;
    case 'y': line.yes = true; break;
    case 'q': line.quiet = true; break;
    case 'R': flags.recover = true; break;
    case 'O': line.allow_owner_change = true; break;
    case 'J': line.no_journal = true; break;
    case 'U': flags.undo = true; break;
    case 'P': line.by_position = true; break;
    case 'A': line.again = true; break;
    case 'H': flags.history = true; break;
    case 'h': flags.help = true; break;
    case 'V': flags.version = true; break;
  }
}

bool IsLeapYear(int year) {
  // 2000 is a leap year by the last test, but 2100, which lies inside the accepted range, is not.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysIn(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1 to 12, since it indexes the table; ParseIsoDate tests it before it
  // calls this.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Digits only, exactly as many as the text has.
std::optional<int> Digits(std::string_view text) {
  // There is no overflow check: the callers pass at most four characters. Empty text would give 0,
  // and a sign or a blank gives nothing.
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// --undo [-n] [-y] [-q] [--by-position] [--again] BASE: the run it undoes
// says the rest.
CommandLine CheckUndo(CommandLine line, bool recover) {
  if (recover) return Usage("--undo and --recover are two runs; give one");
  if (!line.date_text.empty()) return Usage("--undo takes no date");
  if (line.allow_owner_change) return Usage("--undo takes no --allow-owner-change");
  if (line.no_journal) return Usage("--undo takes no --no-journal");
  if (line.base.empty()) return Usage("no BASE directory given");
  if (!line.areas.empty()) {
    return Usage("--undo takes no areas; it undoes what the run did");
  }
  line.mode = Mode::Undo;
  return line;
}

// --history BASE: reads the journal, changes nothing.
CommandLine CheckHistory(CommandLine line, bool other_mode) {
  if (other_mode) return Usage("--history only reads the journal; give it alone");
  if (!line.date_text.empty() || line.dry_run || line.yes || line.quiet ||
      line.allow_owner_change || line.no_journal || line.by_position || line.again) {
    return Usage("--history takes no other option");
  }
  if (line.base.empty()) return Usage("no BASE directory given");
  if (!line.areas.empty()) return Usage("--history takes no areas");
  line.mode = Mode::History;
  return line;
}

// Whether the options fit the mode they chose; what follows BASE is areas.
CommandLine CheckMode(CommandLine line, bool recover) {
  if (recover && !line.date_text.empty()) return Usage("--recover takes no date");
  if (recover && line.allow_owner_change) {
    return Usage("--recover takes no --allow-owner-change");
  }
  // A dry run may go without one: it then counts no record holding it.
  if (!recover && !line.dry_run && line.date_text.empty()) {
    return Usage("no date given (-d YYYY-MM-DD)");
  }
  if (line.base.empty()) return Usage("no BASE directory given");
  if (recover && !line.areas.empty()) return Usage("--recover takes no areas");
  // Each area is checked before the mode is set, so one bad name refuses the whole line and no run
  // starts with the others.
  for (const std::string& area : line.areas) {
    if (!stamp::IsAreaName(area)) {
      return Usage("the area '" + area + "' is no name (an area is a file's name "
                   "without its extension, never a path)");
    }
  }
  line.mode = recover ? Mode::Recover : Mode::Stamp;
  return line;
}

}  // namespace

stamp::UploadDate Today() {
  const std::tm now = stamp::LocalTime(std::time(nullptr));
  const std::uint16_t word = stamp::DateWord(static_cast<std::uint16_t>(now.tm_year + 1900),
                                             static_cast<std::uint16_t>(now.tm_mon + 1),
                                             static_cast<std::uint16_t>(now.tm_mday));
  return static_cast<stamp::UploadDate>(word) << 16;
}

std::optional<stamp::UploadDate> ParseIsoDate(std::string_view text) {
  // The exact length makes the fixed cuts below valid and enforces zero padding: "2024-1-05" has
  // nine characters and is refused.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto year = Digits(text.substr(0, 4));
  auto month = Digits(text.substr(5, 2));
  auto day = Digits(text.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  // The range the date word holds: seven bits of years from 1980.
  if (*year < 1980 || *year > 2107 || *month < 1 || *month > 12 || *day < 1 ||
      *day > DaysIn(*year, *month)) {
    return std::nullopt;
  }
  const std::uint16_t word = stamp::DateWord(static_cast<std::uint16_t>(*year),
                                             static_cast<std::uint16_t>(*month),
                                             static_cast<std::uint16_t>(*day));
  // The date fills the high half and leaves the low 16 bits zero, which stand for midnight. The
  // word is widened before the shift, or its bits would be shifted as a plain int.
  return static_cast<stamp::UploadDate>(word) << 16;
}

namespace {

// One word "--name" or "--name=value" (a value in the next word where none
// is given); what is wrong with it, if anything.
std::string ReadLongOption(std::string_view arg, int argc, char** argv, int& i,
                           CommandLine& line, Flags& flags) {
  const std::size_t equals = arg.find('=');
  const std::string_view name =
      arg.substr(2, equals == std::string_view::npos ? equals : equals - 2);
  const LongOption* found = FindLongOption(name);
  if (found == nullptr) return "unknown option '" + std::string(arg) + "'";
  std::string_view value;
  if (equals != std::string_view::npos) {
    if (!found->takes_value) return "'" + std::string(arg.substr(0, equals)) + "' takes no value";
    value = arg.substr(equals + 1);
  } else if (found->takes_value) {
    if (i + 1 == argc) return "'" + std::string(arg) + "' needs a value";
    value = argv[++i];
  }
  Set(found->letter, value, line, flags);
  return {};
}

// One word of clustered letters "-ny", "-d1994-01-02" (-d's value the rest of
// the word, or the next word); what is wrong with it, if anything.
std::string ReadShortOptions(std::string_view arg, int argc, char** argv, int& i,
                             CommandLine& line, Flags& flags) {
  for (std::size_t k = 1; k < arg.size(); ++k) {
    const char letter = arg[k];
    if (kShortLetters.find(letter) == std::string_view::npos) {
      return "unknown option '-" + std::string(1, letter) + "'";
    }
    if (letter != 'd') {
      Set(letter, {}, line, flags);
      continue;
    }
    std::string_view value = arg.substr(k + 1);
    if (value.empty()) {
      if (i + 1 == argc) return "'" + std::string(arg) + "' needs a value";
      value = argv[++i];
    }
    Set(letter, value, line, flags);
    break;
  }
  return {};
}

// The mode the line is, once every word is read: help and version whatever
// else it holds, else the one its options chose, checked.
CommandLine ChooseMode(CommandLine line, const Flags& flags,
                       const std::vector<std::string>& words) {
  if (flags.help || flags.version) {
    line.mode = flags.help ? Mode::Help : Mode::Version;
    return line;
  }
  if (!line.date_text.empty()) {
    auto date = line.date_text == "today" ? std::optional(Today()) : ParseIsoDate(line.date_text);
    if (!date) {
      return Usage("the date '" + line.date_text + "'" +
                   " is no real date YYYY-MM-DD from 1980-01-01 to 2107-12-31");
    }
    line.date = *date;
  }
  if (!words.empty()) {
    line.base = words.front();
    line.areas.assign(words.begin() + 1, words.end());
  }
  if (flags.history) return CheckHistory(line, flags.undo || flags.recover);
  if (flags.undo) return CheckUndo(line, flags.recover);
  if (line.by_position) return Usage("--by-position is --undo's only");
  if (line.again) return Usage("--again is --undo's only");
  return CheckMode(line, flags.recover);
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  if (argc <= 1) return line;
  Flags flags;
  std::vector<std::string> words;  // what isn't an option: BASE, then areas
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string problem = ArgumentProblem(arg);
    if (!problem.empty()) return Usage(problem);
    if (!options_end && AsksForHelp(arg)) {
      flags.help = true;
    } else if (options_end || arg.size() < 2 || arg[0] != '-') {
      words.emplace_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else {
      problem = arg.starts_with("--") ? ReadLongOption(arg, argc, argv, i, line, flags)
                                      : ReadShortOptions(arg, argc, argv, i, line, flags);
      if (!problem.empty()) return Usage(problem);
    }
  }
  return ChooseMode(std::move(line), flags, words);
}

std::string HelpText() {
  return "Usage:\n"
         "  restamp                                the operator dialogue\n"
         "  restamp [-n] [-y] [-q] [--allow-owner-change] -d DATE BASE [AREA...]\n"
         "                                         rewrite every record's upload date\n"
         "  restamp --recover [-n] [-y] [-q] BASE  put back what a cut-short run left\n"
         "  restamp --undo [-n] [-y] [-q] [--by-position] [--again] BASE\n"
         "                                         put back the dates a run overwrote\n"
         "  restamp --history BASE                 list the runs the journal holds\n"
         "  restamp -h | --help      restamp -V | --version\n"
         "\n"
         "Rewrites the upload date of every record in " + std::string(Words().hdr_files) +
         " and\n" + std::string(Words().idx_files) +
         ", each file through a temporary copy NAME.TMP beside it.\n"
         "With areas named, only the files " + std::string(Words().area_files) + " of each\n"
         "(the name without its extension, in any case); an area that names no\n"
         "file stops the run before any change, with status 2.\n"
         "\n"
         "  -d, --date=YYYY-MM-DD  the new upload date, 1980-01-01 to 2107-12-31,\n"
         "                         or today for the local date\n"
         "  -n, --dry-run          change nothing; show what a run would do\n"
         "                         (without -d it counts no record holding the date)\n"
         "  -y, --yes              ask no question\n"
         "  -q, --quiet            nothing on success: no progress, no summary,\n"
         "                         nothing passed over\n"
         "      --recover          put temporary copies back or erase them\n"
         + std::string(Words().owner_change) +
         "      --no-journal       keep no journal of the run (" + std::string(Words().journal) +
         ", the\n"
         "                         old dates and the groups recovery decides from)\n"
         "      --undo             put back the old dates of the last run not yet\n"
         "                         undone, in each file that is as that run left it\n"
         "      --by-position      with --undo: in a file changed since, the old date\n"
         "                         of each record that still holds the run's date\n"
         "      --again            with --undo: the files left by the last run undone\n"
         "                         in part, once they are put right\n"
         "      --history          list the journal's runs, newest first, and how\n"
         "                         many more can be undone; changes nothing\n"
         "\n"
         "Exit status: 0 done, 1 declined or nothing to undo, 64 usage error,\n"
         "65 a copy left for recovery to decide by hand or a file left by an undo,\n"
         "74 standard output failed, 141 a closed pipe ended a mode that changes\n"
         "nothing, 255 break;\n"
         "otherwise the failure's code (2, 3, 4, 5, 15, 32, 100, 101, 150-162,\n"
         "or the system's number).\n";
}

}  // namespace app
