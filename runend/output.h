// The run's last output and its end, the platform's part of runend: the
// report and the notes written whole to the standard streams, and the exit
// that runs nothing more (no destructor, no atexit step, no stdio flush).
#pragma once

#include <string>
#include <string_view>

namespace runend {

enum class Stream { Output, Error };

// Writes all of it, or as much as the stream takes; nowhere left to report
// to is no failure, the status still tells.
void WriteAll(Stream stream, std::string_view text);

// Whether the stream is a terminal.
bool IsTerminal(Stream stream);

// The stream's width in columns when it is a terminal; 0 when it is not
// (a file, a pipe, nothing). One question to the system, so a line redrawn
// on a terminal costs no more than the line.
int TerminalColumns(Stream stream);

// The text with its line ends as this system's text files take them: as it
// is here; on Windows each bare LF as CR LF.
std::string InFileLineEnds(std::string_view text);

[[noreturn]] void ExitNow(int status);

}  // namespace runend
