// The run's last output and its end, the platform's part of runend: the
// report and the notes written whole to the standard streams, and the exit
// that runs nothing more (no destructor, no atexit step, no stdio flush).
#pragma once

#include <string_view>

namespace runend {

enum class Stream { Output, Error };

// Writes all of it, or as much as the stream takes; nowhere left to report
// to is no failure, the status still tells.
void WriteAll(Stream stream, std::string_view text);

[[noreturn]] void ExitNow(int status);

}  // namespace runend
