// The console started as the program starts it, then an exception nobody
// catches once a key is typed, as a failed allocation would throw: the
// process ends through std::terminate.
#include <memory>
#include <new>

#include "console/console.h"
#include "console/session.h"
#include "runend/runend.h"

namespace {

// A break ends it as the dialogue's end would: the terminal given back
// first.
class GiveBackAndEnd : public console::EndOfRun {
 public:
  explicit GiveBackAndEnd(console::Terminal& terminal) : terminal_(terminal) {}
  [[noreturn]] void End(int status) override {
    terminal_.GiveBack(true);
    runend::EndRun({static_cast<std::int16_t>(status), {}, {}, {}});
  }

 private:
  console::Terminal& terminal_;
};

}  // namespace

int main() {
  const std::unique_ptr<console::Terminal> terminal = console::TakeTerminal();
  GiveBackAndEnd end(*terminal);
  console::Session session;
  session.Attach(terminal.get(), &end);
  session.SetTextColour(3);
  session.WriteText("Press a key: ");
  session.WaitKey();
  throw std::bad_alloc();
}
