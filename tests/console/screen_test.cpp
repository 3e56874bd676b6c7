/*
 * Checks the screen model without a terminal: text goes in through Write, and the rows, cells and
 * cursor are read back. The table cases each write to a new blank 5 x 3 screen and compare the
 * whole picture and the cursor. The tests after them change the attribute between writes, and some
 * pass a Recorder to see which painter calls a write or clear makes. Positions are 1-based, column
 * first.
 */
#include "console/screen.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace console {
namespace {

// Records what the output rule tells a painter.
struct Recorder : Painter {
  // Calls of all four kinds share one list, so a test can check their order against each other.
  std::vector<std::string> events;
  // The attribute is not recorded, so tests read it back through At. The byte is shown as a
  // number: 'a' at the top left gives "put 1,1 97".
  void Put(Position at, std::uint8_t c, Attribute) override {
    events.push_back("put " + std::to_string(at.x) + "," + std::to_string(at.y) +
                     " " + std::to_string(c));
  }
  void ScrollUp(Attribute blank) override {
    events.push_back("scroll " + std::to_string(blank.value));
  }
  void Bell() override { events.push_back("bell"); }
  void Clear(Attribute blank) override {
    events.push_back("clear " + std::to_string(blank.value));
  }
};

// Rows come top to bottom at full width, which is why the expected strings are padded with spaces.
std::vector<std::string> Rows(const Screen& screen) {
  std::vector<std::string> rows;
  for (int y = 1; y <= screen.Height(); ++y) rows.push_back(screen.RowText(y));
  return rows;
}

struct RuleCase {
  const char* name;
  std::string text;
  std::vector<std::string> rows;  // of a blank 5 x 3 screen after the text
  Position cursor;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class OutputRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(OutputRule, OnAFiveByThreeScreen) {
  const RuleCase& c = GetParam();
  Screen subject(5, 3, Pc(7));
  subject.Write(c.text);
  EXPECT_EQ(Rows(subject), c.rows);
  EXPECT_EQ(subject.Cursor(), c.cursor);
}

// The cursor leaves a full row at once, not at the next character. In "abcde\r\nf" the 'e' already
// moves it to row 2, so the line feed goes on to row 3 and row 2 stays empty. At the bottom right
// the same step scrolls: "\n\nabcde" ends with the text in row 2. The control byte case gives its
// length, 5, because the zero byte would otherwise end the string early.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputRule,
    ::testing::Values(
        RuleCase{"Plain", "abc", {"abc  ", "     ", "     "}, {4, 1}},
        RuleCase{"ExactlyWidthMovesOnAtOnce", "abcde", {"abcde", "     ", "     "}, {1, 2}},
        RuleCase{"WidthThenLineEndLeavesAnEmptyRow", "abcde\r\nf",
                 {"abcde", "     ", "f    "}, {2, 3}},
        RuleCase{"WrapsAtTheRightEdge", "abcdefg", {"abcde", "fg   ", "     "}, {3, 2}},
        RuleCase{"LineFeedKeepsTheColumn", "ab\ncd", {"ab   ", "  cd ", "     "}, {5, 2}},
        RuleCase{"CarriageReturnOverwrites", "abc\rX", {"Xbc  ", "     ", "     "}, {2, 1}},
        RuleCase{"ScrollsAtTheBottom", "1\r\n2\r\n3\r\n4",
                 {"2    ", "3    ", "4    "}, {2, 3}},
        RuleCase{"BottomRightCellScrollsAtOnce", "\n\nabcde",
                 {"     ", "abcde", "     "}, {1, 3}},
        RuleCase{"BackspaceMovesWithoutErasing", "abc\x08\x08", {"abc  ", "     ", "     "}, {2, 1}},
        RuleCase{"BackspaceStopsAtColumnOne", "\x08\x08x", {"x    ", "     ", "     "}, {2, 1}},
        RuleCase{"BackspaceNeverGoesBackARow", "abcde\x08x", {"abcde", "x    ", "     "}, {2, 2}},
        RuleCase{"BellChangesNothing", "a\x07\x07", {"a    ", "     ", "     "}, {2, 1}},
        RuleCase{"ControlAndHighBytesAreCells", std::string("\t\x1b\0\x7f\xb1", 5),
                 {std::string("\t\x1b\0\x7f\xb1", 5), "     ", "     "}, {1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Screen, NewRowOfAScrollIsBlankInTheCurrentAttribute) {
  Screen screen(4, 2, kTerminalDefault);
  Recorder painter;
  screen.SetAttribute(Pc(0x1E));
  // Leaves the cursor at column 3 of the bottom row, so the next line feed must scroll.
  screen.Write("ab\r\ncd", &painter);
  screen.SetAttribute(Pc(0x4F));
  screen.Write("\r\n", &painter);
  EXPECT_EQ(screen.RowText(1), "cd  ");
  EXPECT_EQ(screen.At({1, 1}).attribute, Pc(0x1E));
  EXPECT_EQ(screen.At({3, 1}).attribute, kTerminalDefault);  // moved up as it was
  for (int x = 1; x <= 4; ++x) {
    EXPECT_EQ(screen.At({x, 2}), (Cell{' ', Pc(0x4F)})) << x;
  }
  // 79 is 0x4F, the attribute set just before the scroll, not the 0x1E of the text that moved up.
  EXPECT_EQ(painter.events.back(), "scroll 79");
}

TEST(Screen, WritingTheLastCellTellsThePainterPutThenScroll) {
  Screen screen(2, 1, Pc(3));
  Recorder painter;
  screen.Write("a\x07", &painter);
  screen.Write("b", &painter);
  // The put must come before the scroll, or 'b' would be painted on the new row. The bell takes no
  // cell, so 'b' follows 'a' directly in column 2.
  EXPECT_EQ(painter.events, (std::vector<std::string>{"put 1,1 97", "bell",
                                                      "put 2,1 98", "scroll 3"}));
  EXPECT_EQ(screen.RowText(1), "  ");
  EXPECT_EQ(screen.Cursor(), (Position{1, 1}));
}

TEST(Screen, ClearBlanksEveryCellInTheCurrentAttributeAndHomesTheCursor) {
  Screen screen(3, 2, kTerminalDefault);
  // Wraps after three cells, so both rows hold text and the cursor is away from the corner before
  // the clear.
  screen.Write("abcd");
  screen.SetAttribute(Pc(0x17));
  Recorder painter;
  screen.Clear(&painter);
  for (int y = 1; y <= 2; ++y) {
    for (int x = 1; x <= 3; ++x) EXPECT_EQ(screen.At({x, y}), (Cell{' ', Pc(0x17)}));
  }
  EXPECT_EQ(screen.Cursor(), (Position{1, 1}));
  // 23 is 0x17. Comparing the whole list also shows that a clear is one call, with no puts or
  // scrolls.
  EXPECT_EQ(painter.events, std::vector<std::string>{"clear 23"});
}

TEST(Screen, EachCellTakesTheAttributeCurrentWhenItWasWritten) {
  Screen screen(10, 2, kTerminalDefault);
  screen.SetAttribute(Pc(11));
  screen.Write("ab");
  screen.SetAttribute(Pc(0x8C));
  screen.Write("c");
  EXPECT_EQ(screen.At({1, 1}).attribute, Pc(11));
  EXPECT_EQ(screen.At({2, 1}).attribute, Pc(11));
  EXPECT_EQ(screen.At({3, 1}).attribute, Pc(0x8C));
  // A cell not yet written keeps the attribute the screen was built with; SetAttribute repaints
  // nothing.
  EXPECT_EQ(screen.At({4, 1}).attribute, kTerminalDefault);
}

}  // namespace
}  // namespace console
