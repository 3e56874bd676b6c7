/*
 * Spreads a file's date runs over its records, the cursor keeping its place between calls, so
 * buffers must come in file order.
 */
#include "stamp/record_dates.h"

namespace stamp {

RecordDates::RecordDates(std::vector<DateRun> runs,
                         std::optional<UploadDate> only_over)
    : sequence_(true), runs_(std::move(runs)), only_over_(only_over) {}

RecordDates::RecordDates(const DateRunFeeds& feeds, std::optional<UploadDate> only_over)
    : sequence_(true), feeds_(&feeds), only_over_(only_over) {}

// Constant dates have neither runs nor feed, so Fill would change nothing for them.
DateCursor::DateCursor(const RecordDates& dates)
    : dates_(dates), feed_(dates.Feeds() != nullptr ? dates.Feeds()->Open() : nullptr) {}

void DateCursor::Fill(std::uint8_t* records, std::size_t count, std::size_t size,
                      std::size_t offset) {
  const std::vector<DateRun>& runs = feed_ ? fed_ : dates_.Runs();
  const std::optional<UploadDate> only_over = dates_.OnlyOver();
  for (std::size_t i = 0; i < count; ++i) {
    for (;;) {
      // A loop, so that runs of Count 0 are skipped too; with runs of 2 and 3, the third record
      // moves to run 1.
      while (run_ < runs.size() && used_ >= runs[run_].Count) {
        ++run_;
        used_ = 0;
      }
      if (run_ < runs.size() || !feed_) break;
      // The feed's next part; at its end it is asked no more.
      const bool more = feed_->Next(fed_);
      run_ = 0;
      used_ = 0;
      if (!more) feed_.reset();
    }
    if (run_ == runs.size()) return;  // appended records keep their dates
    // Counted before the check below, so a record that keeps its date still uses up its place in
    // the run.
    ++used_;
    std::uint8_t* field = records + i * size + offset;
    if (only_over) {
      if (ReadDateField(field) != *only_over) continue;
    }
    WriteDateField(field, runs[run_].Date);
  }
}

}  // namespace stamp
