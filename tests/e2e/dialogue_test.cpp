// The whole program on a pseudo-terminal: the operator's dialogue as the
// screen shows it, the exit status, and what the run leaves on disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "file_base.h"
#include "terminal_harness.h"

namespace restamp_test {
namespace {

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

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

std::vector<std::string> Glyphs(const std::string& utf8) {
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

ExpectedScreen LayOut(const std::vector<Line>& lines, int columns, int rows) {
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

::testing::AssertionResult ShowsScreen(const TerminalHarness& terminal,
                                       const ExpectedScreen& expected) {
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
      if (got.PcForeground() != want.colour || got.PcBackground() != kBlack ||
          got.blink) {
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
      : terminal_(RunOptions{{RESTAMP_PATH}, start_directory, stdin_path,
                             stdout_path, columns, rows}) {}

  TerminalHarness& Terminal() { return terminal_; }

  ::testing::AssertionResult Answer(const char* prompt, const std::string& keys) {
    if (!terminal_.WaitForText(prompt)) {
      return ::testing::AssertionFailure()
             << "no prompt \"" << prompt << "\"\n" << Dump(terminal_);
    }
    if (std::string_view(prompt) == kConsent) notice_ = ReadNotice();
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

  std::optional<ExitStatus> Finish() { return terminal_.WaitExit(); }

  // The notice beside the title is the program's own wording: it is read
  // off the screen at the consent question, before it can scroll away.
  const std::string& Notice() const { return notice_; }

 private:
  std::string ReadNotice() const {
    const int row = terminal_.FindRow("Restamp 1.0");
    if (row == 0) return "";
    const std::string title = terminal_.RowText(row);
    return title.substr(title.find("Restamp 1.0") + 11);
  }

  TerminalHarness terminal_;
  std::string notice_;
};

// The lines every run shows up to the confirmation, the keys' echoes
// included.
std::vector<Line> DialogueLines(const std::string& notice,
                                const std::string& consent_echo,
                                const std::string& typed_base,
                                const std::string& shown_base,
                                const std::string& month,
                                const std::string& day,
                                const std::string& year) {
  const int q = kQuestion, d = kDialogueColour, g = kDescription;
  return {
      {{"Restamp 1.0", kTitle}, {notice, kNotice}},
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

std::string Field12(long long value) {
  std::string digits = std::to_string(value);
  return std::string(12 - digits.size(), ' ') + digits;
}

std::string Marks(int n) {
  std::string marks;
  for (int i = 0; i < n; ++i) marks += kMark;
  return marks;
}

// The lines from the confirmation on, for a run that ends normally.
void AddPassAndTotals(std::vector<Line>& lines, int hdr_marks, int idx_marks,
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

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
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
    for (const auto* layout : {&kHdrLayout, &kIdxLayout}) {
      for (const auto& [name, entry] : SnapshotTree(files.DirectoryOf(*layout)))
        EXPECT_EQ(name.find(".TMP"), std::string::npos) << "left behind: " << name;
    }
    EXPECT_EQ(ReadFileBytes(files.PathOf(kHdrLayout, "NOTES.TXT")),
              "not a record file");
  }

  struct Original {
    const RecordLayout* layout;
    std::string name;
    std::string bytes;
  };
  FileBase files;
  std::vector<Original> originals;
  static constexpr int kHdrMarks = 3, kIdxMarks = 2, kRecords = 15, kFiles = 5;
};

class DialogueTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// ---------------------------------------------------------------------------

struct ScreenSize {
  int columns;
  int rows;
};

void PrintTo(const ScreenSize& s, std::ostream* out) {
  *out << s.columns << "x" << s.rows;
}

class TypicalRunTest : public DialogueTest,
                       public ::testing::WithParamInterface<ScreenSize> {};

TEST_P(TypicalRunTest, ShowsEveryTextInItsColourAndStampsEveryRecord) {
  SampleBase sample(dir_ / "FileBase");
  const Tree untouched_outside = SnapshotTree(dir_.Path());
  const std::string base = dir_ / "FileBase";
  ProgramRun run(dir_.Path(), GetParam().rows, GetParam().columns);
  const termios modes_before = run.Terminal().InitialTermios();

  ASSERT_TRUE(run.UpToConfirmation(base, "12", "31", "1994"));
  ASSERT_TRUE(run.Answer(kConfirm, "Y"));
  ASSERT_TRUE(run.Terminal().WaitForText(kDone)) << Dump(run.Terminal());
  const auto status = run.Finish();

  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(run.Terminal());
  EXPECT_EQ(*status, ExitedWith(0)) << Describe(*status);
  const std::string notice = run.Notice();
  EXPECT_TRUE(notice.starts_with(" ") && notice.size() > 1)
      << "notice \"" << notice << "\"";
  std::vector<Line> lines =
      DialogueLines(notice, "Y", base, Upper(base), "12", "31", "1994");
  AddPassAndTotals(lines, SampleBase::kHdrMarks, SampleBase::kIdxMarks,
                   SampleBase::kRecords, SampleBase::kFiles);
  EXPECT_TRUE(ShowsScreen(run.Terminal(),
                          LayOut(lines, GetParam().columns, GetParam().rows)));
  EXPECT_EQ(run.Terminal().BellCount(), 1) << "the bell before the closing line";
  EXPECT_EQ(run.Terminal().Transcript().find("Runtime error"), std::string::npos);
  EXPECT_TRUE(SameModes(run.Terminal().Termios(), modes_before))
      << "the terminal's modes were not given back";

  ASSERT_EQ(DateWordOf(1994, 12, 31), 0x1D9F);
  sample.ExpectStamped(0x1D9F);
  EXPECT_EQ(SnapshotTree(dir_.Path()).size(), untouched_outside.size());
}

INSTANTIATE_TEST_SUITE_P(Screens, TypicalRunTest,
                         ::testing::Values(ScreenSize{80, 25}, ScreenSize{80, 50}),
                         [](const auto& info) {
                           return std::to_string(info.param.columns) + "x" +
                                  std::to_string(info.param.rows);
                         });

// ---------------------------------------------------------------------------
// Refusals: the run ends with status 0 and the disk as it was.

struct ConsentRefusal {
  const char* name;
  std::string key;
  std::optional<std::string> echo;  // the glyph after the prompt, if any
};

void PrintTo(const ConsentRefusal& c, std::ostream* out) { *out << c.name; }

class ConsentRefusalTest : public DialogueTest,
                           public ::testing::WithParamInterface<ConsentRefusal> {};

TEST_P(ConsentRefusalTest, EchoesTheKeyEndsTheLineAndChangesNothing) {
  SampleBase sample(dir_ / "FileBase");
  const Tree before = SnapshotTree(dir_.Path());
  ProgramRun run(dir_.Path(), 25);

  ASSERT_TRUE(run.Answer(kConsent, GetParam().key));
  const auto status = run.Finish();

  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(run.Terminal());
  EXPECT_EQ(*status, ExitedWith(0)) << Describe(*status);
  TerminalHarness& terminal = run.Terminal();
  const int row = terminal.FindRow(kConsent);
  ASSERT_EQ(row, 5) << Dump(terminal);
  const int echo_column = static_cast<int>(std::string(kConsent).size()) + 1;
  const CellInfo echoed = terminal.Cell(row, echo_column);
  if (GetParam().echo) {
    if (GetParam().echo->empty()) {
      EXPECT_NE(echoed.text, " ") << "no cell drawn for the key\n" << Dump(terminal);
    } else {
      EXPECT_EQ(echoed.text, *GetParam().echo) << Dump(terminal);
    }
    EXPECT_EQ(echoed.PcForeground(), kQuestion);
  } else {
    EXPECT_EQ(terminal.RowText(row), std::string(kConsent).substr(0, 29))
        << Dump(terminal);
  }
  EXPECT_EQ(terminal.Cursor(), (Position{row + 1, 1})) << Dump(terminal);
  EXPECT_EQ(terminal.FindRow("Globaly"), 0) << "the dialogue went on";
  EXPECT_TRUE(SameModes(terminal.Termios(), terminal.InitialTermios()))
      << "the terminal's modes were not given back";
  EXPECT_TRUE(SameTree(before, SnapshotTree(dir_.Path())));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ConsentRefusalTest,
    ::testing::Values(ConsentRefusal{"N", "n", "N"},
                      ConsentRefusal{"Enter", "\r", std::nullopt},
                      // Esc is a character: it is drawn in a cell of its own.
                      ConsentRefusal{"Esc", "\x1b", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ConfirmationRefusal {
  const char* name;
  std::string key;
  std::optional<std::string> row_text;  // the confirmation's row afterwards
  int cursor_column;
};

void PrintTo(const ConfirmationRefusal& c, std::ostream* out) {
  *out << c.name;
}

class ConfirmationRefusalTest
    : public DialogueTest,
      public ::testing::WithParamInterface<ConfirmationRefusal> {};

TEST_P(ConfirmationRefusalTest, LeavesTheCursorAfterTheEchoAndChangesNothing) {
  SampleBase sample(dir_ / "FileBase");
  const Tree before = SnapshotTree(dir_.Path());
  ProgramRun run(dir_.Path(), 25);

  ASSERT_TRUE(run.UpToConfirmation(dir_ / "FileBase", "12", "31", "1994"));
  ASSERT_TRUE(run.Answer(kConfirm, GetParam().key));
  const auto status = run.Finish();

  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(run.Terminal());
  EXPECT_EQ(*status, ExitedWith(0)) << Describe(*status);
  TerminalHarness& terminal = run.Terminal();
  const int row = terminal.FindRow(kConfirm);
  ASSERT_NE(row, 0) << Dump(terminal);
  if (GetParam().row_text) {
    EXPECT_EQ(terminal.RowText(row), *GetParam().row_text);
  }
  EXPECT_EQ(terminal.Cursor(), (Position{row, GetParam().cursor_column}))
      << Dump(terminal);
  EXPECT_EQ(terminal.RowText(row + 1), "") << "nothing after the echo";
  EXPECT_EQ(terminal.FindRow(kHdrHeading), 0);
  EXPECT_TRUE(SameTree(before, SnapshotTree(dir_.Path())));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ConfirmationRefusalTest,
    ::testing::Values(
        ConfirmationRefusal{"N", "n", "Is the above correct? (Y/N) N", 30},
        // Enter echoes a carriage return: back to the line's first column.
        ConfirmationRefusal{"Enter", "\r", "Is the above correct? (Y/N)", 1},
        // A key without a character gives 0, drawn as one cell.
        ConfirmationRefusal{"F1", "\x1bOP", std::nullopt, 30}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Answers the dialogue refuses after the questions.

class ShortYearTest : public DialogueTest,
                      public ::testing::WithParamInterface<std::string> {};

TEST_P(ShortYearTest, RingsTheBellShowsTheMessageAndEnds) {
  SampleBase sample(dir_ / "FileBase");
  const Tree before = SnapshotTree(dir_.Path());
  ProgramRun run(dir_.Path(), 25);

  ASSERT_TRUE(run.UpToConfirmation(dir_ / "FileBase", "12", "31", GetParam()));
  const auto status = run.Finish();

  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(run.Terminal());
  EXPECT_EQ(*status, ExitedWith(0)) << Describe(*status);
  TerminalHarness& terminal = run.Terminal();
  const int year_row = terminal.FindRow(kYearPrompt);
  ASSERT_NE(year_row, 0) << Dump(terminal);
  EXPECT_EQ(terminal.RowText(year_row + 1), kShortYear) << Dump(terminal);
  EXPECT_EQ(terminal.Cell(year_row + 1, 1).PcForeground(), kDialogueColour);
  EXPECT_EQ(terminal.Cursor(), (Position{year_row + 2, 1}));
  EXPECT_EQ(terminal.BellCount(), 1);
  EXPECT_EQ(terminal.FindRow("Is the above correct?"), 0);
  EXPECT_TRUE(SameTree(before, SnapshotTree(dir_.Path())));
}

INSTANTIATE_TEST_SUITE_P(Years, ShortYearTest, ::testing::Values("94", ""),
                         [](const auto& info) {
                           return "Length" + std::to_string(info.param.size());
                         });

struct DateError {
  const char* name;
  std::string month, day, year;
  const char* message;
};

void PrintTo(const DateError& c, std::ostream* out) {
  *out << "month \"" << c.month << "\", day \"" << c.day << "\", year \""
       << c.year << "\"";
}

class DateErrorTest : public DialogueTest,
                      public ::testing::WithParamInterface<DateError> {};

TEST_P(DateErrorTest, ShowsTheOneMessageBelowTheConfirmationAndEnds) {
  SampleBase sample(dir_ / "FileBase");
  const Tree before = SnapshotTree(dir_.Path());
  ProgramRun run(dir_.Path(), 25);
  const DateError& c = GetParam();

  ASSERT_TRUE(run.UpToConfirmation(dir_ / "FileBase", c.month, c.day, c.year));
  ASSERT_TRUE(run.Answer(kConfirm, "y"));
  const auto status = run.Finish();

  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(run.Terminal());
  EXPECT_EQ(*status, ExitedWith(0)) << Describe(*status);
  TerminalHarness& terminal = run.Terminal();
  const int row = terminal.FindRow(kConfirm);
  ASSERT_NE(row, 0) << Dump(terminal);
  EXPECT_EQ(terminal.RowText(row), std::string(kConfirm) + "Y");
  EXPECT_EQ(terminal.RowText(row + 1), c.message) << Dump(terminal);
  EXPECT_EQ(terminal.Cell(row + 1, 1).PcForeground(), kDialogueColour);
  EXPECT_EQ(terminal.RowText(row + 2), "") << "one message only";
  EXPECT_EQ(terminal.Cursor(), (Position{row + 2, 1}));
  EXPECT_EQ(terminal.FindRow(kHdrHeading), 0);
  EXPECT_TRUE(SameTree(before, SnapshotTree(dir_.Path())));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DateErrorTest,
    ::testing::Values(
        DateError{"YearWithLetter", "12", "31", "19x4", "Year Error"},
        DateError{"YearOfBlanks", "12", "31", "    ", "Year Error"},
        DateError{"YearBeforeMonth", "zz", "31", "abcd", "Year Error"},
        DateError{"MonthWithTrailingBlank", "1 ", "31", "1994", "Month Error"},
        DateError{"MonthEmpty", "", "31", "1994", "Month Error"},
        DateError{"MonthBeforeDay", "x", "", "1994", "Month Error"},
        DateError{"DayEmpty", "12", "", "1994", "Day Error"},
        DateError{"DayWithPoint", "12", "3.", "1994", "Day Error"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The base directory as typed.

TEST_F(DialogueTest, TrailingBackslashIsDroppedShownInCapitalsAndPassedAsTyped) {
  // The directory's mixed case only works if the passes get it as typed.
  SampleBase sample(dir_ / "FileBase");
  ProgramRun run(dir_.Path(), 50);

  ASSERT_TRUE(run.UpToConfirmation(dir_ / "FileBase\\", "01", "01", "1980"));
  ASSERT_TRUE(run.Answer(kConfirm, "y"));
  ASSERT_TRUE(run.Terminal().WaitForText(kDone)) << Dump(run.Terminal());
  const auto status = run.Finish();

  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(run.Terminal());
  EXPECT_EQ(*status, ExitedWith(0)) << Describe(*status);
  const int row = run.Terminal().FindRow(kLookBelow);
  ASSERT_NE(row, 0) << Dump(run.Terminal());
  EXPECT_EQ(run.Terminal().RowText(row), kLookBelow + Upper(dir_ / "FileBase"));
  sample.ExpectStamped(DateWordOf(1980, 1, 1));
}

TEST_F(DialogueTest, LoneBackslashIsShownAsNothing) {
  ProgramRun run(dir_.Path(), 25);

  ASSERT_TRUE(run.UpToConfirmation("\\", "12", "31", "1994"));
  ASSERT_TRUE(run.Answer(kConfirm, "n"));
  const auto status = run.Finish();

  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(run.Terminal());
  EXPECT_EQ(*status, ExitedWith(0));
  const int row = run.Terminal().FindRow(kLookBelow);
  ASSERT_NE(row, 0) << Dump(run.Terminal());
  EXPECT_EQ(run.Terminal().FullRowText(row).substr(0, 43), kLookBelow + std::string(" "));
  EXPECT_EQ(run.Terminal().RowText(row), "Will look for HDR & IDX directories below");
}

TEST_F(DialogueTest, RelativeBaseDirectoryIsTakenFromTheStartDirectory) {
  // Were it taken from the HDR pass's directory, the IDX pass would fail.
  SampleBase sample(dir_ / "FileBase");
  ProgramRun run(dir_.Path(), 50);

  ASSERT_TRUE(run.UpToConfirmation("FileBase", "12", "31", "1994"));
  ASSERT_TRUE(run.Answer(kConfirm, "y"));
  ASSERT_TRUE(run.Terminal().WaitForText(kDone)) << Dump(run.Terminal());
  const auto status = run.Finish();

  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(run.Terminal());
  EXPECT_EQ(*status, ExitedWith(0)) << Describe(*status);
  EXPECT_NE(run.Terminal().FindRow(std::string(kLookBelow) + "FILEBASE"), 0);
  sample.ExpectStamped(0x1D9F);
}

// The failure report goes to standard output, wherever that leads; the
// dialogue stays on the terminal and never reads standard input.
class MissingHdrTest : public DialogueTest,
                       public ::testing::WithParamInterface<bool> {};

TEST_P(MissingHdrTest, EndsWithStatus3BeforeTheHeadingAndChangesNothing) {
  const bool redirected = GetParam();
  FileBase files(dir_ / "FileBase", /*make_subdirectories=*/false);
  std::filesystem::create_directory(files.DirectoryOf(kIdxLayout));
  files.AddRecordFile(kIdxLayout, "A.IDX", 3, 7);
  const Tree before = SnapshotTree(files.Base());
  const std::string out = dir_ / "stdout";
  ProgramRun run(dir_.Path(), 25, 80,
                 redirected ? std::optional<std::string>("/dev/null") : std::nullopt,
                 redirected ? std::optional<std::string>(out) : std::nullopt);

  ASSERT_TRUE(run.UpToConfirmation(dir_ / "FileBase", "12", "31", "1994"));
  ASSERT_TRUE(run.Answer(kConfirm, "y"));
  const auto status = run.Finish();

  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(run.Terminal());
  EXPECT_EQ(*status, ExitedWith(3)) << Describe(*status);
  TerminalHarness& terminal = run.Terminal();
  EXPECT_EQ(terminal.FindRow(kHdrHeading), 0) << Dump(terminal);
  const int row = terminal.FindRow(kConfirm);
  ASSERT_NE(row, 0) << Dump(terminal);
  const std::string report =
      redirected ? ReadFileBytes(out) : terminal.RowText(row + 1) + "\r\n";
  EXPECT_TRUE(report.starts_with("Runtime error 003 at 0000:") &&
              report.ends_with(".\r\n") && report.size() == 33)
      << "report \"" << report << "\"\n" << Dump(terminal);
  if (redirected) {
    EXPECT_EQ(terminal.RowText(row + 1), "") << Dump(terminal);
  }
  EXPECT_TRUE(SameTree(before, SnapshotTree(files.Base())));
}

INSTANTIATE_TEST_SUITE_P(Output, MissingHdrTest, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "RedirectedToAFile" : "OnTheTerminal";
                         });

TEST_F(DialogueTest, NormalCompletionWritesNothingToStandardOutput) {
  SampleBase sample(dir_ / "FileBase");
  const std::string out = dir_ / "stdout";
  ProgramRun run(dir_.Path(), 50, 80, "/dev/null", out);

  ASSERT_TRUE(run.UpToConfirmation(dir_ / "FileBase", "12", "31", "1994"));
  ASSERT_TRUE(run.Answer(kConfirm, "y"));
  ASSERT_TRUE(run.Terminal().WaitForText(kDone)) << Dump(run.Terminal());
  const auto status = run.Finish();

  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(run.Terminal());
  EXPECT_EQ(*status, ExitedWith(0)) << Describe(*status);
  EXPECT_EQ(ReadFileBytes(out), "");
  sample.ExpectStamped(0x1D9F);
}

TEST_F(DialogueTest, EmptyDirectoriesGiveTheHeadingsAndTotalsOfZero) {
  FileBase files(dir_ / "FileBase");
  ProgramRun run(dir_.Path(), 50);

  ASSERT_TRUE(run.UpToConfirmation(dir_ / "FileBase", "12", "31", "1994"));
  ASSERT_TRUE(run.Answer(kConfirm, "y"));
  ASSERT_TRUE(run.Terminal().WaitForText(kDone)) << Dump(run.Terminal());
  const auto status = run.Finish();

  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(run.Terminal());
  EXPECT_EQ(*status, ExitedWith(0)) << Describe(*status);
  std::vector<Line> lines = DialogueLines(run.Notice(), "Y", dir_ / "FileBase",
                                          Upper(dir_ / "FileBase"), "12", "31",
                                          "1994");
  AddPassAndTotals(lines, 0, 0, 0, 0);
  EXPECT_TRUE(ShowsScreen(run.Terminal(), LayOut(lines, 80, 50)));
  const int done = run.Terminal().FindRow(kDone);
  EXPECT_EQ(run.Terminal().RowText(done - 3), "           0 U/L Dates Changed,");
  EXPECT_EQ(run.Terminal().RowText(done - 2),
            "           0 HDR/IDX File(s) Processed...");
}

// ---------------------------------------------------------------------------
// Typed answers longer than their field keep their first characters.

TEST_F(DialogueTest, LongDateAnswersKeepTheirFirstCharacters) {
  SampleBase sample(dir_ / "FileBase");
  ProgramRun run(dir_.Path(), 50);

  ASSERT_TRUE(run.UpToConfirmation(dir_ / "FileBase", "123", "315", "19945"));
  ASSERT_TRUE(run.Answer(kConfirm, "y"));
  ASSERT_TRUE(run.Terminal().WaitForText(kDone)) << Dump(run.Terminal());
  const auto status = run.Finish();

  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(run.Terminal());
  EXPECT_EQ(*status, ExitedWith(0)) << Describe(*status);
  sample.ExpectStamped(DateWordOf(1994, 12, 31));
}

}  // namespace
}  // namespace restamp_test
