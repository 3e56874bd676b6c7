/*
 * Checks how keys and text pass through Session, how many writes reach the device, and when a
 * break ends the run. Output is checked both in the session's screen model and in the writes the
 * fake device records. A break shows ^C and ends the run with status 255, which reaches a test as
 * the RunEnded exception that EndStatusOf catches.
 */
#include "console/session.h"

#include <string>

#include <gtest/gtest.h>

#include "fake_device.h"

namespace console {
namespace {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake serves both as the terminal and as the receiver of the run's end.
    session.Attach(&device, &device);
  }
  // Runs the operation and gives the status the run ended with, or -1.
  template <typename F>
  int EndStatusOf(F operation) {
    try {
      operation();
    } catch (const RunEnded& ended) {
      return ended.status;
    }
    // Differs from a break's 255, so an operation that returns normally fails the break tests.
    return -1;
  }
  // Declared before session, and so destroyed after it, because the session is given its address.
  FakeDevice device{ViewSize{20, 6}};
  Session session;
};

TEST_F(SessionTest, F1GivesZeroThenItsScanCodeWithoutWaiting) {
  device.Press(59);
  EXPECT_EQ(session.WaitKey(), 0);
  EXPECT_EQ(session.WaitKey(), 59);  // the fake fails if a key is waited for
  // One key for two results: the second call hands out the kept scan code.
  EXPECT_EQ(device.keys_taken, 1);
  device.Type("y");
  EXPECT_EQ(session.WaitKey(), 'y');
}

TEST_F(SessionTest, WaitKeyEchoesNothingAndCtrlCIsAnOrdinaryKey) {
  device.Type("\x03\x1a");
  EXPECT_EQ(session.WaitKey(), 3);
  EXPECT_EQ(session.WaitKey(), 26);
  EXPECT_TRUE(device.writes.empty());
  EXPECT_EQ(session.screen().Cursor(), (Position{1, 1}));
}

TEST_F(SessionTest, KeysTypedAheadComeInOrder) {
  device.Type("ny\r");
  EXPECT_EQ(session.WaitKey(), 'n');
  EXPECT_EQ(session.WaitKey(), 'y');
  EXPECT_EQ(session.WaitKey(), 13);
}

TEST_F(SessionTest, OneWritePerOperationAndNoneForAColour) {
  session.ClearScreen();
  session.SetTextColour(11);
  session.WriteText("Restamp");
  session.WriteLine(" - a line longer than the twenty columns");
  session.WriteLine("");
  EXPECT_EQ(device.writes.size(), 4u);
  EXPECT_EQ(session.screen().RowText(1), "Restamp - a line lon");
  EXPECT_EQ(session.screen().RowText(3), "columns             ");
  // The 47 characters end on row 3, their line end leads to row 4, and the empty line to row 5.
  EXPECT_EQ(session.screen().Cursor(), (Position{1, 5}));
}

TEST_F(SessionTest, BreakAtAPromptWritesTheCaretCLineAndEndsWith255) {
  session.WriteText("-> ");
  device.Type("ab");
  device.break_after_keys = 2;  // pressed while the line is half typed
  device.Type("cd\r");
  EXPECT_EQ(EndStatusOf([&] { session.ReadField(79); }), 255);
  EXPECT_EQ(session.screen().RowText(1), "-> ab^C             ");
  EXPECT_EQ(session.screen().Cursor(), (Position{1, 2}));
  EXPECT_EQ(device.discards, 1);
  // The unread cd and Enter go with the break.
  EXPECT_TRUE(device.keys.empty());
}

TEST_F(SessionTest, BreakWhileWaitingForAKeyTakesEffectAtOnce) {
  device.break_now = true;
  EXPECT_EQ(EndStatusOf([&] { session.WaitKey(); }), 255);
  EXPECT_EQ(session.screen().RowText(1), "^C                  ");
}

TEST_F(SessionTest, BreakDuringAPassIsActedOnAtTheNextWrite) {
  session.WriteLine("Processing HDR");
  device.break_now = true;  // the break key while files are being rewritten
  EXPECT_EQ(EndStatusOf([&] { session.WriteText("\xb1"); }), 255);
  // The mark stands before ^C because the text is written first and the break acted on after it.
  EXPECT_EQ(session.screen().RowText(2), "\xb1^C                 ");
  EXPECT_EQ(device.writes.size(), 3u);  // the line, the mark, the caret-C line
}

TEST_F(SessionTest, BreakIsNotActedOnByAColourChange) {
  device.break_now = true;
  session.SetTextColour(3);
  EXPECT_TRUE(device.writes.empty());
  // The break stayed pending through the colour change.
  EXPECT_EQ(EndStatusOf([&] { session.ClearScreen(); }), 255);
}

TEST_F(SessionTest, CaretCLineTakesTheCurrentAttribute) {
  session.SetTextColour(3);
  device.break_now = true;
  EXPECT_EQ(EndStatusOf([&] { session.WriteText("x"); }), 255);
  EXPECT_EQ(session.screen().At({2, 1}), (Cell{'^', Pc(3)}));
  EXPECT_EQ(session.screen().At({3, 1}), (Cell{'C', Pc(3)}));
}

TEST(SessionWithoutTerminal, WritesChangeOnlyTheModelAndKeysAreEnter) {
  Session session;
  EXPECT_EQ(session.screen().Width(), 80);
  EXPECT_EQ(session.screen().Height(), 25);
  session.SetTextColour(14);
  session.WriteLine("Restamp");
  EXPECT_EQ(session.screen().At({1, 1}), (Cell{'R', Pc(14)}));
  EXPECT_EQ(session.WaitKey(), 13);
  EXPECT_EQ(session.ReadField(79), "");
}

}  // namespace
}  // namespace console
