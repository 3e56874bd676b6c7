// The user's terminal, reached through /dev/tty: raw input that keeps the
// signals, the break handlers, key reads that block in poll(), and the
// giving back of every mode at the end of the run.
#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <termios.h>

#include "console/session.h"

namespace console {

class Terminal : public Device {
 public:
  // Opens /dev/tty; false, with the reason, when there is no terminal.
  bool Open(std::string& reason);
  // W and H as the terminal reports them; 80 x 25 where it reports nothing.
  void Size(int& width, int& height) const;
  // Installs the break handlers, switches the terminal to the run's modes.
  // Nothing on the screen changes.
  void Take(fs::SystemEncoding encoding);
  // Puts back the modes as found; the screen keeps its content and colour.
  void GiveBack();

  bool Send(std::string_view bytes) override;
  std::optional<Key> NextKey() override;
  void DiscardKeys() override;
  bool TakeBreak() override;
  [[noreturn]] void End(int status) override;

 private:
  void Gone();
  void ReadAvailable();

  int fd_ = -1;
  bool gone_ = false;
  termios found_{};
  bool taken_ = false;
  KeyDecoder decoder_;
};

// Termios for the run, from the modes as found: no line editing, echo or
// translation of CR and output; signals stay, but only Ctrl-\ raises one.
termios RunModes(const termios& found);

}  // namespace console
