#include "console/console.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "console/device.h"
#include "console/session.h"
#include "runend/exit_status.h"
#include "runend/runend.h"

namespace console {
namespace {

Session session;
std::unique_ptr<Terminal> terminal;

// A failure report that follows on this same terminal continues the line
// the run's output ended on, and ends it itself.
void GiveBackTerminal() {
  terminal->GiveBack(!(runend::ReportFollows() && terminal->IsStandardOutput()));
}

}  // namespace

void Start() {
  std::string reason;
  terminal = OpenTerminal(TerminalUse::Dialogue, reason);
  if (!terminal) {
    std::fprintf(stderr,
                 "restamp: no terminal to talk to its operator (%s)\n",
                 reason.c_str());
    std::_Exit(runend::kNoTerminal);
  }
  const fs::SystemEncoding encoding = fs::LocaleEncoding();
  // Registered before the modes change, so that every end from here on
  // gives them back.
  runend::SetEndStep(GiveBackTerminal);
  terminal->Take(encoding);
  session.Attach(terminal.get());
}

void ClearScreen() { session.ClearScreen(); }

void SetTextColour(std::uint8_t attribute) { session.SetTextColour(attribute); }

void WriteText(std::string_view text) { session.WriteText(text); }

void WriteLine(std::string_view text) { session.WriteLine(text); }

std::uint8_t WaitKey() { return session.WaitKey(); }

std::string ReadField(std::size_t n) { return session.ReadField(n); }

void HoldBreaks(bool held) { session.HoldBreaks(held); }

bool TakeBreak() { return session.TakeBreak(); }

}  // namespace console
