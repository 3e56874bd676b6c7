#include "app/standard_streams.h"

#include "runend/output.h"

namespace app {

// A Windows file the run opens gets a handle of its own, never one of the
// standard ones, so a closed standard stream can't take in what the run
// writes to its files: nothing to open in its place.
bool OpenClosedStandardStreams() { return true; }

bool WriteText(std::FILE* stream, const std::string& text) {
  const runend::Stream which = stream == stdout ? runend::Stream::Output : runend::Stream::Error;
  if (runend::IsTerminal(which)) {
    // What stdio holds goes first, so that the lines keep their order.
    if (std::fflush(stream) != 0) return false;
    runend::WriteAll(which, text);
    return true;
  }
  return std::fputs(runend::InFileLineEnds(text).c_str(), stream) >= 0 &&
         std::fflush(stream) == 0;
}

}  // namespace app
