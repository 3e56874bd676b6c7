// Standard input, output and error, made sure of before anything else is
// opened.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace app {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the run opens (the terminal, a record file) can become one of them
// and take in the failure report. False when /dev/null can't be opened.
bool OpenClosedStandardStreams();

// Why a write to a standard stream failed.
struct WriteFailure {
  bool reader_left = false;  // a pipe whose reader went (| head)
  std::string reason;        // in the system's words
};

// Writes the text to standard output or error (`stream`) and flushes it;
// nothing when that worked, else why it failed. A console is given the
// characters, whatever its code page.
std::optional<WriteFailure> WriteText(std::FILE* stream, const std::string& text);

}  // namespace app
