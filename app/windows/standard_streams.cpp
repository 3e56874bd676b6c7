#include "app/standard_streams.h"

#include <cerrno>
#include <cstring>

#include "runend/output.h"

namespace app {

// A Windows file the run opens gets a handle of its own, never one of the
// standard ones, so a closed standard stream can't take in what the run
// writes to its files: nothing to open in its place.
bool OpenClosedStandardStreams() { return true; }

namespace {

WriteFailure FailureNow() {
  const int error = errno != 0 ? errno : EIO;
  return WriteFailure{error == EPIPE, std::strerror(error)};
}

}  // namespace

std::optional<WriteFailure> WriteText(std::FILE* stream, const std::string& text) {
  const runend::Stream which = stream == stdout ? runend::Stream::Output : runend::Stream::Error;
  errno = 0;
  if (runend::IsTerminal(which)) {
    // What stdio holds goes first, so that the lines keep their order.
    if (std::fflush(stream) != 0) return FailureNow();
    runend::WriteAll(which, text);
    return std::nullopt;
  }
  if (std::fputs(runend::InFileLineEnds(text).c_str(), stream) >= 0 &&
      std::fflush(stream) == 0) {
    return std::nullopt;
  }
  return FailureNow();
}

}  // namespace app
