// The command line's progress line: files and bytes done of the total and
// the time left, estimated from the recent rate, in as many columns as the
// terminal has. Pure: it is told the time and the width, and writes nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace app {

class ProgressLine {
 public:
  ProgressLine(std::int64_t files, std::int64_t bytes);
  // What is done `seconds` after the start.
  void Update(std::int64_t files_done, std::int64_t bytes_done, double seconds);
  // The line in fewer than `columns` columns, so that the terminal never
  // wraps it; the less important parts go first. Empty below two columns.
  std::string Text(int columns) const;
  // "m:ss" left, or "--:--" until the rate is known.
  std::string Left() const;

 private:
  struct Sample {
    double seconds;
    std::int64_t bytes;
  };
  std::int64_t files_, bytes_;
  std::int64_t files_done_ = 0, bytes_done_ = 0;
  // The last few seconds of progress, oldest first: the rate of a disk that
  // slows down (the page cache filled, a group waiting for its flush) is
  // the rate from now on, not the average since the start.
  std::deque<Sample> recent_;
};

}  // namespace app
