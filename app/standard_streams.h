// Standard input, output and error, made sure of before anything else is
// opened.
#pragma once

namespace app {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the run opens (the terminal, a record file) can become one of them
// and take in the failure report. False when /dev/null can't be opened.
bool OpenClosedStandardStreams();

}  // namespace app
