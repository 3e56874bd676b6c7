// How a run ends. Each front end gets back how its run ended and ends it
// here, once: the exit status, the failure report, the lines for the end.
// Nothing else in the program does either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace runend {

// Where the run stopped, as the failure report gives it: two groups of
// four hex digits. Each front end's checks name their own (stamp/sites.h).
struct FailureSite {
  std::uint16_t first = 0;
  std::uint16_t second = 0;
};

// "Runtime error NNN at XXXX:XXXX." followed by CR LF.
std::string FailureReport(std::int16_t status, FailureSite site);

// The lines for standard error at the run's end, after the terminal is
// given back and after the report, so that they never land inside the
// screen. The first 100 are kept; of any more, only their number is told,
// so that a base of many files keeps the run's memory the same.
class Notes {
 public:
  void Add(std::string line);
  // Each line kept, with its end, then how many more there were.
  std::string Text() const;

 private:
  std::string kept_;
  std::size_t count_ = 0;
  std::size_t dropped_ = 0;
};

// How the run ends: its status, the failure report's site when it has one,
// one line for standard error first, then the notes.
struct RunEnd {
  std::int16_t status = 0;
  std::optional<FailureSite> site;
  std::string note;
  Notes notes;
};

// Ends the process with status modulo 256: first, when a site is given, the
// failure report on standard output, then the note, when there is one, as
// one line on standard error, then the notes, then `last_step` given the
// exit status (the Windows console's wait for a key where closing would
// take the window away unread). A terminal is the caller's to give back
// before. Never returns: what the run still holds (its locks, its open
// files) is let go by the process's end, after all of that.
[[noreturn]] void EndRun(const RunEnd& end, void (*last_step)(int status) = nullptr);

}  // namespace runend
