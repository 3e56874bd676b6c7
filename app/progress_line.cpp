#include "app/progress_line.h"

#include <cstdio>

namespace app {
namespace {

// The rate is taken over this long, and told only once it spans a second:
// the first files of a run go to the page cache far faster than the disk.
constexpr double kWindowSeconds = 5.0;
constexpr double kShortestSpan = 1.0;
constexpr double kSampleEvery = 0.1;

std::string Megabytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1 << 20));
  return text;
}

}  // namespace

ProgressLine::ProgressLine(std::int64_t files, std::int64_t bytes)
    : files_(files), bytes_(bytes) {
  recent_.push_back({0.0, 0});
}

void ProgressLine::Update(std::int64_t files_done, std::int64_t bytes_done,
                          double seconds) {
  files_done_ = files_done;
  bytes_done_ = bytes_done;
  // A sample a tenth of a second at most, the newest moved on in between:
  // the window stays small however many files a second go by.
  if (recent_.size() > 1 && seconds - recent_[recent_.size() - 2].seconds < kSampleEvery) {
    recent_.back() = {seconds, bytes_done};
  } else {
    recent_.push_back({seconds, bytes_done});
  }
  // One sample at or before the window's start is kept, so that the window
  // spans all of it.
  while (recent_.size() > 2 && recent_[1].seconds <= seconds - kWindowSeconds) {
    recent_.pop_front();
  }
}

std::string ProgressLine::Left() const {
  const Sample& from = recent_.front();
  const Sample& to = recent_.back();
  const double span = to.seconds - from.seconds;
  const auto moved = static_cast<double>(to.bytes - from.bytes);
  if (span < kShortestSpan || moved <= 0 || bytes_done_ > bytes_) return "--:--";
  const auto rest = static_cast<long long>(
      static_cast<double>(bytes_ - bytes_done_) * span / moved + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", rest / 60, rest % 60);
  return text;
}

std::string ProgressLine::Text(int columns) const {
  const std::string files = std::to_string(files_done_) + "/" + std::to_string(files_);
  const std::string left = Left();
  const std::string forms[] = {
      files + " files, " + Megabytes(bytes_done_) + "/" + Megabytes(bytes_) +
          " MiB, " + left + " left",
      files + " files, " + left + " left",
      files + ", " + left,
      files,
  };
  const auto room = static_cast<std::size_t>(columns > 1 ? columns - 1 : 0);
  for (const std::string& form : forms) {
    if (form.size() <= room) return form;
  }
  return forms[3].substr(0, room);
}

}  // namespace app
