#include "stamp/record_dates.h"

namespace stamp {

RecordDates::RecordDates(std::vector<DateRun> runs,
                         std::optional<UploadDate> only_over)
    : sequence_(true), runs_(std::move(runs)), only_over_(only_over) {}

void DateCursor::Fill(std::uint8_t* records, std::size_t count, std::size_t size,
                      std::size_t offset) {
  const std::vector<DateRun>& runs = dates_.Runs();
  const std::optional<UploadDate> only_over = dates_.OnlyOver();
  for (std::size_t i = 0; i < count; ++i) {
    while (run_ < runs.size() && used_ >= runs[run_].Count) {
      ++run_;
      used_ = 0;
    }
    if (run_ == runs.size()) return;  // appended records keep their dates
    ++used_;
    std::uint8_t* field = records + i * size + offset;
    if (only_over) {
      if (ReadDateField(field) != *only_over) continue;
    }
    WriteDateField(field, runs[run_].Date);
  }
}

}  // namespace stamp
