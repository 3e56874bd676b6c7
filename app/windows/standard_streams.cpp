#include "app/standard_streams.h"

namespace app {

// A Windows file the run opens gets a handle of its own, never one of the
// standard ones, so a closed standard stream can't take in what the run
// writes to its files: nothing to open in its place.
bool OpenClosedStandardStreams() { return true; }

}  // namespace app
