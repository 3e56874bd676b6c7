/*
 * Queues keys on a fake device, runs Session::ReadField over them, and checks the returned line,
 * the screen and the line editor's buffer. ReadField takes keys until Enter, so a script must hold
 * its Enter before the call. The buffer lasts from one field to the next and is the template that
 * Ctrl-F and Ctrl-D retype from, so an earlier line decides what a later one can bring back. A
 * table covers fields that fit one row; separate tests cover the length limit, the buffer's bytes,
 * wrapping, keys without a character and colour.
 */
#include "console/line_editor.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/session.h"
#include "fake_device.h"

namespace console {
namespace {

// One ReadField on a wide screen: what it gives and what stays on screen.
struct FieldCase {
  const char* name;
  std::vector<std::string> previous;  // lines read before, with Enter
  std::string typed;                  // without the final Enter
  // Limits the returned line, not the typing: with n = 2, typing 123 shows 123 and gives 12.
  std::size_t n;
  std::string result;
  std::string shown;  // row of the field, trailing blanks dropped
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in FieldCase's namespace; a
// failing case then prints its name.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class ReadFieldKeys : public ::testing::TestWithParam<FieldCase> {};

std::string Trimmed(std::string row) {
  // For a row of blanks the search gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased.
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

TEST_P(ReadFieldKeys, GiveTheLineAndEchoIt) {
  const FieldCase& c = GetParam();
  FakeDevice device{ViewSize{80, 25}, Pc(3)};
  Session session;
  session.Attach(&device, &device);
  for (const std::string& line : c.previous) {
    device.Type(line + "\r");
    session.ReadField(126);
  }
  // Read after the previous lines, since each Enter moves the cursor down: after one such line the
  // field is on row 2.
  const int row = session.screen().Cursor().y;
  device.Type(c.typed + "\r");
  EXPECT_EQ(session.ReadField(c.n), c.result);
  EXPECT_EQ(Trimmed(session.screen().RowText(row)), c.shown);
  EXPECT_EQ(session.screen().Cursor(), (Position{1, row + 1}));
}

// Retyping continues at the new line's current length: after abcdef, typing xy and Ctrl-F adds
// cdef. The case names become test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    EditorTable, ReadFieldKeys,
    ::testing::Values(
        FieldCase{"Plain", {}, "G:\\FILEBASE", 79, "G:\\FILEBASE", "G:\\FILEBASE"},
        FieldCase{"CutToN", {}, "123", 2, "12", "123"},
        FieldCase{"HighBytesAreCharacters", {}, "caf\x82 \xb1", 79, "caf\x82 \xb1",
                  "caf\x82 \xb1"},
        FieldCase{"BackspaceDeletesOne", {}, "abc\x08", 79, "ab", "ab"},
        FieldCase{"CtrlSDeletesOne", {}, "abc\x13\x13x", 79, "ax", "ax"},
        FieldCase{"BackspaceOnEmptyLineDoesNothing", {}, "\x08\x08" "a", 79, "a", "a"},
        FieldCase{"EscDeletesAll", {}, "abc\x1b" "d", 79, "d", "d"},
        FieldCase{"CtrlBackspaceDeletesAll", {}, "abc\x7f" "d", 79, "d", "d"},
        FieldCase{"CtrlADeletesAll", {}, "abc\x01", 79, "", ""},
        FieldCase{"EscOnEmptyLineDoesNothing", {}, "\x1b" "a", 79, "a", "a"},
        FieldCase{"OtherControlsAreIgnored",
                  {},
                  std::string("a\t\x1a\x03\x02\x05\x0a\x0b\x1c\x1f\0b", 12),
                  79, "ab", "ab"},
        FieldCase{"CtrlDAndCtrlFInTheFirstLineDoNothing", {}, "\x04\x06" "a", 79, "a", "a"},
        FieldCase{"CtrlFRetypesThePreviousLine", {"123"}, "\x06", 2, "12", "123"},
        FieldCase{"CtrlDRetypesOne", {"123"}, "\x04\x04", 79, "12", "12"},
        FieldCase{"CtrlFStopsAtTheLineEnd", {"ab"}, "\x06\x04\x04", 79, "ab", "ab"},
        FieldCase{"CtrlFFromWhereTheNewLineIs", {"abcdef"}, "xy\x06", 79, "xycdef", "xycdef"},
        FieldCase{"DeletedCharactersCanBeRetyped", {}, "abcd\x08\x08\x08\x06", 79, "abcd",
                  "abcd"},
        FieldCase{"ShortLineEndsTheTemplate", {"abcdef", "xy"}, "\x06", 79, "xy", "xy"},
        FieldCase{"EnterOnEmptyLine", {"abc"}, "", 79, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadField, At126CharactersFurtherKeysDoNothingButEnterEnds) {
  FakeDevice device{ViewSize{80, 25}, Pc(3)};
  Session session;
  session.Attach(&device, &device);
  device.Type(std::string(130, 'x') + "\r");
  const std::size_t writes_before = device.writes.size();
  EXPECT_EQ(session.ReadField(200), std::string(126, 'x'));
  EXPECT_EQ(device.writes.size() - writes_before, 127u);  // 126 echoes and Enter
  EXPECT_EQ(session.editor().Buffer()[126], 13);
  EXPECT_EQ(session.editor().Buffer()[127], 10);
  EXPECT_EQ(session.screen().RowText(2), std::string(46, 'x') + std::string(34, ' '));
  // The 130 x's and Enter: the four beyond the limit are taken too, so they are not left for the
  // next read.
  EXPECT_EQ(device.keys_taken, 131);
}

TEST(ReadField, LineBufferHoldsTheLineWithCrLfAndTemplateEndFollows) {
  FakeDevice device{ViewSize{80, 25}, Pc(3)};
  Session session;
  session.Attach(&device, &device);
  EXPECT_EQ(session.editor().TemplateEnd(), 0u);
  device.Type("abcdef\r");
  session.ReadField(79);
  device.Type("ab\x08\x08\r");  // deleting leaves the bytes in the buffer
  session.ReadField(79);
  // The empty second line puts CR LF over ab, and cdef CR LF remains of the first: 2 + 6 = 8
  // bytes.
  const auto& buffer = session.editor().Buffer();
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 8),
            std::string("\r\ncdef\r\n"));
  device.Type("\r");
  session.ReadField(79);
  EXPECT_EQ(session.editor().TemplateEnd(), 2u);
}

// Five columns put f on row 2. Deleting it brings the cursor to column 1; the next two deletions
// shorten the line without moving up, so d stays shown too, and Enter goes from row 2 to row 3.
TEST(ReadField, DeletingTheCharacterAtTheEndOfTheRowLeavesItShown) {
  FakeDevice device{ViewSize{5, 4}, Pc(3)};
  Session session;
  session.Attach(&device, &device);
  device.Type("abcdef\x08\x08\x08\r");
  EXPECT_EQ(session.ReadField(79), "abc");
  EXPECT_EQ(session.screen().RowText(1), "abcde");  // e stays visible
  EXPECT_EQ(session.screen().RowText(2), "     ");
  EXPECT_EQ(session.screen().Cursor(), (Position{1, 3}));
}

TEST(ReadField, KeysWithoutACharacterAreIgnoredWhole) {
  FakeDevice device{ViewSize{80, 25}, Pc(3)};
  Session session;
  session.Attach(&device, &device);
  device.Type("a");
  // Such a key reads as 0 and then its scan code. If only the 0 were dropped, 72 would enter the
  // line as H.
  for (int scan : {59, 72, 75, 77, 80, 71, 79, 83, 82, 73}) device.Press(scan);
  device.Type("b\r");
  EXPECT_EQ(session.ReadField(79), "ab");
  EXPECT_EQ(Trimmed(session.screen().RowText(1)), "ab");
  // and the next WaitKey waits for a key, not for F1's leftover
  device.Type("y");
  EXPECT_EQ(session.WaitKey(), 'y');
}

TEST(ReadField, EchoesInTheCurrentAttribute) {
  FakeDevice device{ViewSize{80, 25}, kTerminalDefault};
  Session session;
  session.Attach(&device, &device);
  session.SetTextColour(0x1E);
  device.Type("ab\x08\r");
  session.ReadField(79);
  EXPECT_EQ(session.screen().At({1, 1}), (Cell{'a', Pc(0x1E)}));
  // Deleting b leaves a blank in the current attribute, while the cell after it still has the
  // device's own.
  EXPECT_EQ(session.screen().At({2, 1}), (Cell{' ', Pc(0x1E)}));
  EXPECT_EQ(session.screen().At({3, 1}), (Cell{' ', kTerminalDefault}));
}

}  // namespace
}  // namespace console
