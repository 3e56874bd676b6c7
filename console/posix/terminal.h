// The user's terminal on POSIX, reached through /dev/tty: raw input that
// keeps the signals, key reads that block in ppoll(), writes that a break
// can cut short, and the giving back of every mode, colour and line at the
// end of the run (GiveBack; from a signal or std::terminate,
// console/posix/handback.h). OpenTerminal makes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <termios.h>

#include "console/ansi_surface.h"
#include "console/device.h"
#include "console/keys.h"
#include "fs/descriptor.h"

namespace console {

class PosixTerminal : public Terminal, public TerminalLink {
 public:
  PosixTerminal() = default;
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  // Opens /dev/tty; false, with the reason, when there is no terminal.
  bool Open(std::string& reason);
  // Reads the modes as found and the size; false, with the reason, when
  // it is no terminal.
  bool Examine(std::string& reason);

  bool IsStandardOutput() const override { return is_standard_output_; }
  // Installs the break, stop, resize and end handlers, switches the terminal
  // to the run's modes; its surface draws by control sequences.
  void Take(fs::SystemEncoding encoding) override;
  void GiveBack(bool end_line) override;
  std::optional<std::string> Ask(std::string_view prompt) override;

  Surface& surface() override { return *surface_; }
  std::optional<Key> NextKey() override;
  void DiscardKeys() override;
  // Once it has given true, writes wait at most a short bound in all: the
  // end they precede goes on without them.
  bool TakeBreak() override;

  // The link its surface sends through.
  bool Send(std::string_view bytes) override;
  std::optional<ViewSize> TakeViewChange() override;
  void Placed(Position cursor) override;

 private:
  ViewSize ReadSize() const;
  void Gone();
  void ReadAvailable();
  bool WaitWritable();
  int SetModes(const termios& modes);

  fs::Descriptor tty_;
  bool gone_ = false;
  bool is_standard_output_ = false;
  ViewSize size_{kPlainWidth, kPlainHeight};
  termios found_{};
  bool taken_ = false;
  std::optional<std::int64_t> write_deadline_;
  KeyDecoder decoder_;
  std::optional<AnsiSurface> surface_;
};

// Termios for the run, from the modes as found: no line editing, echo or
// translation of CR and output; signals stay, but only Ctrl-\ raises one.
termios RunModes(const termios& found);

}  // namespace console
