#include "runend/runend.h"

#include <cstdio>
#include <string>

#include "runend/output.h"

namespace runend {

std::string FailureReport(std::int16_t status, FailureSite site) {
  char line[40];
  // The low byte, as in the exit status: 258 prints as 002. The longest line has 33 characters and
  // so fits the buffer.
  std::snprintf(line, sizeof line, "Runtime error %03u at %04X:%04X.\r\n",
                static_cast<unsigned>(status & 0xFF), site.first, site.second);
  return line;
}

void Notes::Add(std::string line) {
  constexpr std::size_t kKept = 100;
  if (count_ == kKept) {
    ++dropped_;
    return;
  }
  kept_ += line + "\n";
  ++count_;
}

std::string Notes::Text() const {
  if (dropped_ == 0) return kept_;
  return kept_ + "restamp: and " + std::to_string(dropped_) +
         (dropped_ == 1 ? " more such line\n" : " more such lines\n");
}

void EndRun(const RunEnd& end, void (*last_step)(int)) {
  if (end.site) WriteAll(Stream::Output, FailureReport(end.status, *end.site));
  if (!end.note.empty()) WriteAll(Stream::Error, end.note + "\n");
  WriteAll(Stream::Error, end.notes.Text());
  if (last_step) last_step(end.status & 0xFF);
  ExitNow(end.status & 0xFF);
}

}  // namespace runend
