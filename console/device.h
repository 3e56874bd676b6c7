// The console's device: a surface to draw on, keys and the break (Device,
// all the console's operations need, with the front end's EndOfRun); and the operator's terminal
// that gives one, made by OpenTerminal at start (Terminal): for the dialogue
// the whole device with its taking and giving back, for the command line
// its one question. The POSIX terminal is console/posix/terminal.h.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/pc_keys.h"
#include "console/surface.h"
#include "fs/codepage.h"

namespace console {

class Device {
 public:
  virtual ~Device() = default;
  // What the screen is drawn on; there from the device's taking on.
  virtual Surface& surface() = 0;
  // Blocks until a key comes, as a PC key (console/pc_keys.h) whatever the
  // platform; nothing once a break has been requested, or when the surface
  // must be painted again (its next Flush does that).
  virtual std::optional<Key> NextKey() = 0;
  // Every key waiting, decoded or not yet read, is dropped.
  virtual void DiscardKeys() = 0;
  // Tests and clears the break request (console/break_source.h).
  virtual bool TakeBreak() = 0;
};

// Where a console operation ends the run (a break taken at a key read or a
// write): the front end's own end, which gives the terminal back first and
// says what the run's end says. Never returns.
class EndOfRun {
 public:
  virtual ~EndOfRun() = default;
  [[noreturn]] virtual void End(int status) = 0;
};

class Terminal : public Device {
 public:
  // Whether standard output is this terminal, so that a report written
  // there continues the run's screen.
  virtual bool IsStandardOutput() const = 0;
  // Takes the terminal for the dialogue: the break (its calls not
  // restarted), the stop, resize and end handlers, and the run's modes,
  // with keys typed in the encoding. Nothing on the screen changes.
  virtual void Take(fs::SystemEncoding encoding) = 0;
  // Puts back the modes as found and the default colours; ends the line
  // first when end_line and the cursor is not at column 1. The screen keeps
  // its content.
  virtual void GiveBack(bool end_line) = 0;
  // The command line's question, in the terminal's own modes (its echo and
  // line editing): writes the prompt and reads one line, given without its
  // end. Nothing when the prompt could not be written. A break ends the wait
  // early with what was typed; the caller tests BreakPending.
  virtual std::optional<std::string> Ask(std::string_view prompt) = 0;
};

enum class TerminalUse {
  Question,  // opened only
  Dialogue,  // its modes as found and its size read at once
};

// The terminal the program was started from (on POSIX /dev/tty), never
// standard input or output. Nothing, with the reason, when there is none.
std::unique_ptr<Terminal> OpenTerminal(TerminalUse use, std::string& reason);

}  // namespace console
