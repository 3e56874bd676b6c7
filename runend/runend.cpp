#include "runend/runend.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace runend {
namespace {

void (*end_step)() = nullptr;
std::string notes;

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report to; the status still tells
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string FailureReport(std::int16_t status, FailureSite site) {
  char line[40];
  std::snprintf(line, sizeof line, "Runtime error %03u at %04X:%04X.\r\n",
                static_cast<unsigned>(status & 0xFF), site.first, site.second);
  return line;
}

void SetEndStep(void (*step)()) { end_step = step; }

void NoteAtEnd(std::string line) { notes += line + "\n"; }

void EndRun(std::int16_t status, std::optional<FailureSite> site) {
  if (auto step = end_step) {
    end_step = nullptr;  // a failure inside the step must not loop back here
    step();
  }
  if (site) WriteAll(STDOUT_FILENO, FailureReport(status, *site));
  WriteAll(STDERR_FILENO, notes);
  ::_exit(status & 0xFF);
}

void StopOnIoError(FailureCode code, Site site) {
  if (code != 0) EndRun(code, SiteOf(site));
}

}  // namespace runend
