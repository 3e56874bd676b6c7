// What the end-to-end tests share: the dialogue's texts and colours, the
// screen a run must leave worked out by the console's output rule, a run
// driven answer by answer, a sample file base, and a busy one to break.
#pragma once

#include <termios.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_base.h"
#include "terminal_harness.h"

namespace restamp_test {

constexpr char kNoticeText[] = " - sets every file's upload date in the file base";
constexpr char kConsent[] = "Do you wish to contine? (Y/N) ";
constexpr char kBasePrompt[] = "-> ";
constexpr char kMonthPrompt[] = "Set Month To   (##): ";
constexpr char kDayPrompt[] = "Set Day   To   (##): ";
constexpr char kYearPrompt[] = "Set Year  To (####): ";
constexpr char kConfirm[] = "Is the above correct? (Y/N) ";
constexpr char kLookBelow[] = "Will look for HDR & IDX directories below ";
constexpr char kShortYear[] = "The year must be givin as four digits ie: 1994";
constexpr char kHdrHeading[] = "Processing HDR Files....";
constexpr char kIdxHeading[] = "Processing IDX Files....";
constexpr char kDone[] = "RESTAMP Done!";
constexpr char kMark[] = "\u2592";  // character 177, the shaded block

// The colours the dialogue sets, as the program numbers them.
constexpr int kTitle = 11;
constexpr int kNotice = 14;
constexpr int kDescription = 2;
constexpr int kQuestion = 15;
constexpr int kDialogueColour = 3;
constexpr int kBlack = 0;

inline std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

inline std::vector<std::string> Glyphs(const std::string& utf8) {
  std::vector<std::string> glyphs;
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t n = 1;
    while (i + n < utf8.size() && (utf8[i + n] & 0xC0) == 0x80) ++n;
    glyphs.push_back(utf8.substr(i, n));
    i += n;
  }
  return glyphs;
}

// ---------------------------------------------------------------------------
// The screen a run must leave, worked out from its lines by the console's
// output rule: a character per cell, the next row once the last column is
// written, a new row per line end, and a scroll when the bottom is passed.

struct Segment {
  std::string text;
  int colour;
};
using Line = std::vector<Segment>;

struct ExpectedCell {
  std::string glyph;
  int colour;
};

struct ExpectedScreen {
  std::vector<std::vector<ExpectedCell>> rows;  // only rows that were written
  Position cursor;
};

inline ExpectedScreen LayOut(const std::vector<Line>& lines, int columns, int rows) {
  std::vector<std::vector<ExpectedCell>> all(1);
  for (const Line& line : lines) {
    for (const Segment& segment : line) {
      for (const std::string& glyph : Glyphs(segment.text)) {
        all.back().push_back({glyph, segment.colour});
        if (static_cast<int>(all.back().size()) == columns) all.emplace_back();
      }
    }
    all.emplace_back();
  }
  const int cursor_row = static_cast<int>(all.size());
  const int top = cursor_row > rows ? cursor_row - rows : 0;
  ExpectedScreen screen;
  screen.rows.assign(all.begin() + top, all.end());
  screen.cursor = Position{cursor_row - top, 1};
  return screen;
}

// How a black background must arrive. Wine's console takes the terminal for
// light grey on black and sends a background only when it differs, so under
// wine black arrives as the terminal's default.
enum class Black { Sent, OrDefault };

inline ::testing::AssertionResult ShowsScreen(const TerminalHarness& terminal,
                                       const ExpectedScreen& expected,
                                       Black black = Black::Sent) {
  std::vector<std::string> faults;
  for (int row = 1; row <= terminal.Rows(); ++row) {
    const auto& cells = row <= static_cast<int>(expected.rows.size())
                            ? expected.rows[row - 1]
                            : std::vector<ExpectedCell>{};
    std::string text;
    for (const auto& cell : cells) text += cell.glyph;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (terminal.RowText(row) != text) {
      faults.push_back("row " + std::to_string(row) + " reads \"" +
                       terminal.RowText(row) + "\", expected \"" + text + "\"");
      continue;
    }
    for (int column = 1; column <= static_cast<int>(cells.size()); ++column) {
      const CellInfo got = terminal.Cell(row, column);
      const ExpectedCell& want = cells[column - 1];
      const bool on_black = got.PcBackground() == kBlack ||
                            (black == Black::OrDefault && got.background.is_default);
      if (got.PcForeground() != want.colour || !on_black || got.blink) {
        faults.push_back("row " + std::to_string(row) + " column " +
                         std::to_string(column) + " '" + got.text +
                         "' in colour " + std::to_string(got.PcForeground()) +
                         " on " + std::to_string(got.PcBackground()) +
                         (got.blink ? " blinking" : "") + ", expected " +
                         std::to_string(want.colour) + " on 0");
        break;
      }
    }
  }
  if (terminal.Cursor() != expected.cursor) {
    faults.push_back("cursor at row " + std::to_string(terminal.Cursor().row) +
                     " column " + std::to_string(terminal.Cursor().column) +
                     ", expected row " + std::to_string(expected.cursor.row) +
                     " column " + std::to_string(expected.cursor.column));
  }
  if (faults.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  for (std::size_t i = 0; i < faults.size() && i < 10; ++i)
    failure << faults[i] << "\n";
  return failure << Dump(terminal);
}

// A run stopped with 005 at 0022 at the HDR pass's second file, read-only:
// the first file's mark and its own, the report on that line, no IDX pass.
inline ::testing::AssertionResult StoppedAtTheSecondHdrFile(const TerminalHarness& terminal) {
  const int heading = terminal.FindRow(kHdrHeading);
  if (heading == 0) return ::testing::AssertionFailure() << "no HDR heading\n" << Dump(terminal);
  const std::string wanted = std::string(kMark) + kMark + "Runtime error 005 at 0000:0022.";
  if (terminal.RowText(heading + 1) != wanted) {
    return ::testing::AssertionFailure() << "below the heading \"" << terminal.RowText(heading + 1)
                                         << "\", expected \"" << wanted << "\"\n"
                                         << Dump(terminal);
  }
  if (terminal.FindRow(kIdxHeading) != 0) {
    return ::testing::AssertionFailure() << "the IDX pass began\n" << Dump(terminal);
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// One run of the program, driven answer by answer. Each answer waits for its
// prompt first: keys typed before the program has taken the terminal over
// would be edited by the terminal's own line discipline.

class ProgramRun {
 public:
  // Standard input and output are the terminal unless redirected.
  ProgramRun(const std::string& start_directory, int rows, int columns = 80,
             std::optional<std::string> stdin_path = std::nullopt,
             std::optional<std::string> stdout_path = std::nullopt)
      : ProgramRun(RunOptions{{}, start_directory, stdin_path, stdout_path,
                              columns, rows, {}, {}}) {}
  // Any other options; argv, when given, is what starts the program (such
  // as setpriv and its options), the program's path put after it. The
  // harness's terminal is a UTF-8 one, so the program is told so whatever
  // the tests' own locale.
  explicit ProgramRun(RunOptions options) : terminal_([&] {
    options.argv.push_back(RESTAMP_PATH);
    bool chosen = false;
    for (const std::string& entry : options.environment)
      chosen = chosen || entry.starts_with("LC_ALL=");
    if (!chosen) options.environment.push_back("LC_ALL=C.UTF-8");
    return options;
  }()) {}

  TerminalHarness& Terminal() { return terminal_; }

  ::testing::AssertionResult Answer(const char* prompt, const std::string& keys) {
    if (!terminal_.WaitForText(prompt)) {
      return ::testing::AssertionFailure()
             << "no prompt \"" << prompt << "\"\n" << Dump(terminal_);
    }
    terminal_.Type(keys);
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult UpToConfirmation(const std::string& base,
                                              const std::string& month,
                                              const std::string& day,
                                              const std::string& year) {
    for (auto [prompt, keys] :
         {std::pair{kConsent, std::string("y")}, {kBasePrompt, base + "\r"},
          {kMonthPrompt, month + "\r"}, {kDayPrompt, day + "\r"},
          {kYearPrompt, year + "\r"}}) {
      if (auto answered = Answer(prompt, keys); !answered) return answered;
    }
    return ::testing::AssertionSuccess();
  }

  // The whole dialogue answered and confirmed, then the closing line and
  // the program's end with status 0.
  ::testing::AssertionResult CompleteRun(const std::string& base,
                                         const std::string& month,
                                         const std::string& day,
                                         const std::string& year,
                                         const std::string& confirm = "y") {
    if (auto answered = UpToConfirmation(base, month, day, year); !answered) {
      return answered;
    }
    if (auto answered = Answer(kConfirm, confirm); !answered) return answered;
    if (!terminal_.WaitForText(kDone)) {
      return ::testing::AssertionFailure() << "no closing line\n" << Dump(terminal_);
    }
    return EndsWith(0);
  }

  std::optional<ExitStatus> Finish() { return terminal_.WaitExit(); }

  // The program waits for a key at its end but after a break, its window's
  // title saying so (restamp.exe on a console of its own): the key is
  // pressed once the title asks for it.
  void KeyAtTheEnd() { key_at_end_ = true; }
  static constexpr char kCloseTitle[] = "\x1b]0;Restamp - press a key to close\x07";

  // The program's end, with this exit status.
  ::testing::AssertionResult EndsWith(int code) {
    if (key_at_end_ && code != 255) {
      if (!terminal_.WaitUntil(
              [&] { return terminal_.Transcript().find(kCloseTitle) != std::string::npos; })) {
        return ::testing::AssertionFailure() << "no wait for a key at the end\n" << Dump(terminal_);
      }
      terminal_.Type(" ");
    }
    const std::optional<ExitStatus> status = Finish();
    if (!status) {
      return ::testing::AssertionFailure() << "still running\n" << Dump(terminal_);
    }
    if (*status != ExitedWith(code)) {
      return ::testing::AssertionFailure() << Describe(*status) << "\n"
                                           << Dump(terminal_);
    }
    return ::testing::AssertionSuccess();
  }


 private:
  TerminalHarness terminal_;
  bool key_at_end_ = false;
};

// The lines every run shows up to the confirmation, the keys' echoes
// included.
inline std::vector<Line> DialogueLines(const std::string& consent_echo,
                                const std::string& typed_base,
                                const std::string& shown_base,
                                const std::string& month,
                                const std::string& day,
                                const std::string& year) {
  const int q = kQuestion, d = kDialogueColour, g = kDescription;
  return {
      {{"Restamp 1.0", kTitle}, {kNoticeText, kNotice}},
      {{"This program will modify the \"Upload Date\" in the FDB HDR & IDX", g}},
      {{"files. Effectivly making ALL files appear as NEW. This is a GLOBAL", g}},
      {{"change, ALL files are affected! You will be prompted for data.", g}},
      {{kConsent, q}, {consent_echo, q}},
      {},
      {{"Globaly Change Upload Dates....(*.HDR / *.IDX)", d}},
      {{"Zero Pad the month and day, ie: 01, 02, if less than 10", d}},
      {{"Enter Month, Day, Year at prompts:", d}},
      {},
      {{"Path to FDB \"Base Directory\" ie G:\\FILEBASE", d}},
      {{kBasePrompt, d}, {typed_base, d}},
      {{kLookBelow, d}, {shown_base, d}},
      {},
      {{kMonthPrompt, d}, {month, d}},
      {{kDayPrompt, d}, {day, d}},
      {{kYearPrompt, d}, {year, d}},
  };
}

inline std::string Field12(long long value) {
  std::string digits = std::to_string(value);
  return std::string(12 - digits.size(), ' ') + digits;
}

inline std::string Marks(int n) {
  std::string marks;
  for (int i = 0; i < n; ++i) marks += kMark;
  return marks;
}

// The lines from the confirmation on, for a run that ends normally.
inline void AddPassAndTotals(std::vector<Line>& lines, int hdr_marks, int idx_marks,
                      long long records, long long files) {
  const int d = kDialogueColour;
  lines.push_back({{kConfirm, kQuestion}, {"Y", kQuestion}});
  lines.push_back({{kHdrHeading, d}});
  lines.push_back({{Marks(hdr_marks), d}});
  lines.push_back({{kIdxHeading, d}});
  lines.push_back({{Marks(idx_marks), d}});
  lines.push_back({{Field12((records + 1) / 2) + " U/L Dates Changed,", d}});
  lines.push_back({{Field12(files) + " HDR/IDX File(s) Processed...", d}});
  lines.push_back({});
  lines.push_back({{kDone, d}});
}

// Every cell's glyph and colours, and the cursor, for comparing two screens
// cell for cell.
struct ScreenCells {
  std::vector<std::string> cells;  // row by row: glyph, colours, blink
  int columns = 0;
  Position cursor;
  bool operator==(const ScreenCells&) const = default;
};

inline ScreenCells CellsOf(const TerminalHarness& terminal) {
  ScreenCells screen;
  screen.columns = terminal.Columns();
  screen.cursor = terminal.Cursor();
  for (int row = 1; row <= terminal.Rows(); ++row) {
    for (int column = 1; column <= terminal.Columns(); ++column) {
      const CellInfo cell = terminal.Cell(row, column);
      screen.cells.push_back(
          cell.text + " " + std::to_string(cell.foreground.is_default ? -1 : cell.PcForeground()) +
          "/" + std::to_string(cell.background.is_default ? -1 : cell.PcBackground()) +
          (cell.blink ? " blink" : ""));
    }
  }
  return screen;
}

inline ::testing::AssertionResult SameCells(const ScreenCells& got,
                                            const ScreenCells& want) {
  if (got == want) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  if (got.cells.size() != want.cells.size() || got.columns != want.columns) {
    return failure << "screens of other sizes";
  }
  int shown = 0;
  for (std::size_t i = 0; i < got.cells.size() && shown < 10; ++i) {
    if (got.cells[i] == want.cells[i]) continue;
    failure << "row " << i / got.columns + 1 << " column " << i % got.columns + 1
            << ": \"" << got.cells[i] << "\", expected \"" << want.cells[i] << "\"\n";
    ++shown;
  }
  if (got.cursor != want.cursor) {
    failure << "cursor at row " << got.cursor.row << " column " << got.cursor.column
            << ", expected row " << want.cursor.row << " column " << want.cursor.column;
  }
  return failure;
}

// Every flag and every control character: the run changes the interrupt
// and suspend keys too, not only the flags.
inline bool SameModes(const termios& a, const termios& b) {
  for (std::size_t i = 0; i < NCCS; ++i)
    if (a.c_cc[i] != b.c_cc[i]) return false;
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// After the run the terminal is the shell's again: the modes as found, and
// what the next program writes shows as it should: a line feed starts a new
// line (output processing is back) and a row one character too long wraps
// (autowrap is back on).
inline ::testing::AssertionResult GaveTheTerminalBack(TerminalHarness& terminal) {
  if (!SameModes(terminal.Termios(), terminal.InitialTermios())) {
    return ::testing::AssertionFailure() << "the modes were not given back";
  }
  const std::string full_row(static_cast<std::size_t>(terminal.Columns()), '=');
  terminal.WriteAfterRun("\n" + full_row + "+");
  const int row = terminal.FindRow(full_row);
  if (row == 0 || terminal.RowText(row + 1) != "+" ||
      terminal.Cursor() != Position{row + 1, 2}) {
    return ::testing::AssertionFailure()
           << "the shell's output after the run is misplaced\n" << Dump(terminal);
  }
  return ::testing::AssertionSuccess();
}

// The shell's prompt after the run starts clean: at column 1, in the
// terminal's default colours.
inline ::testing::AssertionResult StartsClean(TerminalHarness& terminal) {
  const Position at = terminal.Cursor();
  terminal.WriteAfterRun("$");
  const CellInfo cell = terminal.Cell(at.row, at.column);
  if (at.column != 1 || cell.text != "$" || !cell.foreground.is_default ||
      !cell.background.is_default || cell.blink) {
    return ::testing::AssertionFailure()
           << "the next output starts at column " << at.column << " in colour "
           << cell.PcForeground() << " on " << cell.PcBackground() << "\n"
           << Dump(terminal);
  }
  return ::testing::AssertionSuccess();
}

// A record file as it was seeded, to be compared with what the run left.
struct OriginalFile {
  const RecordLayout* layout;
  std::string name;
  std::string bytes;
};

// The name of a temporary copy left in either record directory, if any.
inline std::optional<std::string> LeftoverTemporaryCopy(const FileBase& files) {
  for (const RecordLayout* layout : {&kHdrLayout, &kIdxLayout}) {
    for (const auto& [name, entry] : SnapshotTree(files.DirectoryOf(*layout))) {
      if (name.find(".TMP") != std::string::npos) return name;
    }
  }
  return std::nullopt;
}

// A file base with a few record files of both kinds, an empty one and a
// file the passes must leave alone.
struct SampleBase {
  explicit SampleBase(const std::string& base) : files(base) {
    Add(kHdrLayout, "A.HDR", 2);
    Add(kHdrLayout, "B.HDR", 5);
    Add(kHdrLayout, "Mixed.Hdr", 1);
    Add(kHdrLayout, "EMPTY.HDR", 0);
    Add(kIdxLayout, "A.IDX", 3);
    Add(kIdxLayout, "B.IDX", 4);
    files.AddRawFile(kHdrLayout, "NOTES.TXT", "not a record file");
  }
  void Add(const RecordLayout& layout, const std::string& name, int records) {
    originals.push_back({&layout, name,
                         files.AddRecordFile(layout, name, records,
                                             static_cast<std::uint32_t>(
                                                 originals.size() + 1))});
  }
  // Every record file holds its records with the date, and nothing else
  // changed; no temporary copy is left.
  void ExpectStamped(std::uint16_t date_word) const {
    for (const auto& original : originals) {
      const std::string path = files.PathOf(*original.layout, original.name);
      ASSERT_TRUE(PathExists(path)) << path;
      EXPECT_TRUE(StampedCopyOf(original.bytes, ReadFileBytes(path),
                                *original.layout, date_word))
          << path;
    }
    const std::optional<std::string> left = LeftoverTemporaryCopy(files);
    EXPECT_FALSE(left) << "left behind: " << left.value_or("");
    EXPECT_EQ(ReadFileBytes(files.PathOf(kHdrLayout, "NOTES.TXT")),
              "not a record file");
  }

  // `stamped` rewritten with the date, every other record file as seeded;
  // no copy left.
  void ExpectOnlyStamped(const std::string& stamped, std::uint16_t date_word) const {
    for (const auto& original : originals) {
      const std::string path = files.PathOf(*original.layout, original.name);
      ASSERT_TRUE(PathExists(path)) << path;
      const std::string now = ReadFileBytes(path);
      if (original.name == stamped) {
        EXPECT_TRUE(StampedCopyOf(original.bytes, now, *original.layout, date_word)) << path;
      } else {
        EXPECT_TRUE(now == original.bytes) << path << " changed";
      }
    }
    const std::optional<std::string> left = LeftoverTemporaryCopy(files);
    EXPECT_FALSE(left) << "left behind: " << left.value_or("");
  }

  FileBase files;
  std::vector<OriginalFile> originals;
  static constexpr int kHdrMarks = 3, kIdxMarks = 2, kRecords = 15, kFiles = 5;
};

// ---------------------------------------------------------------------------
// A base for a break while a pass is busy: many small files, each rewritten
// through its temporary copy and flushed, so the pass takes a while.

class BusyBase {
 public:
  static constexpr int kHdrFiles = 400;
  static constexpr int kIdxFiles = 100;

  explicit BusyBase(const std::string& base) : files_(base) {
    for (int i = 0; i < kHdrFiles + kIdxFiles; ++i) {
      const bool hdr = i < kHdrFiles;
      char name[16];
      std::snprintf(name, sizeof name, hdr ? "F%04d.HDR" : "F%04d.IDX", i);
      const RecordLayout& layout = hdr ? kHdrLayout : kIdxLayout;
      originals_.push_back({&layout, name,
                            files_.AddRecordFile(layout, name, 2,
                                                 static_cast<std::uint32_t>(i))});
    }
  }

  // Every file holds its original bytes or all of its records stamped, and
  // no temporary copy is left. Counts the rewritten ones.
  ::testing::AssertionResult WholeOrUntouched(std::uint16_t date_word,
                                              int& rewritten) const {
    rewritten = 0;
    for (const auto& original : originals_) {
      const std::string path = files_.PathOf(*original.layout, original.name);
      if (!PathExists(path)) {
        return ::testing::AssertionFailure() << path << " is gone";
      }
      const std::string now = ReadFileBytes(path);
      if (now == original.bytes) continue;
      auto stamped = StampedCopyOf(original.bytes, now, *original.layout, date_word);
      if (!stamped) return stamped << " (" << path << ")";
      ++rewritten;
    }
    if (const auto left = LeftoverTemporaryCopy(files_)) {
      return ::testing::AssertionFailure() << "left behind: " << *left;
    }
    return ::testing::AssertionSuccess();
  }

  int Count() const { return static_cast<int>(originals_.size()); }

 private:
  FileBase files_;
  std::vector<OriginalFile> originals_;
};

// The progress marks on the screen from the row after the heading on, up to
// the row holding the caret-C line.
inline int MarksBefore(const TerminalHarness& terminal, int heading, int caret_row) {
  int marks = 0;
  for (int row = heading + 1; row <= caret_row; ++row) {
    for (int column = 1; column <= terminal.Columns(); ++column) {
      if (terminal.Cell(row, column).text == kMark) ++marks;
    }
  }
  return marks;
}

}  // namespace restamp_test
