// Where a pass takes each record's new upload date from: one date for every
// record of every file (a run), or a file's own dates, record by record, in
// runs of one value (an undo, from what a run overwrote).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "fs/fs.h"
#include "stamp/upload_date.h"

namespace stamp {

struct RecordFileKind;

// `Count` consecutive records whose date field is `Date`.
struct DateRun {
  std::uint32_t Count = 0;
  UploadDate Date = 0;
};

// What an undo asks of a file as the pass rewrites it, so that the file is
// read once: each buffer of its records as read, before its dates change,
// then whether the rewrite is to stand. One that is not (the file changed
// since its run) is no rewrite: its copy takes its name back, whole.
class RewriteJudge {
 public:
  virtual ~RewriteJudge() = default;
  // `summed`: the journal's checksum (RecordsChecksum) of the file's
  // records so far, these included, where it keeps one, so that the judge
  // need not take it again.
  virtual void Read(const std::uint8_t* records, std::size_t count,
                    std::optional<std::uint32_t> summed) = 0;
  virtual bool Stands() = 0;
};

// A file's runs a part at a time, from its first record on: false at the
// end, or where no more can be had.
class DateRunFeed {
 public:
  virtual ~DateRunFeed() = default;
  virtual bool Next(std::vector<DateRun>& runs) = 0;
};

// Where each walk over a file's dates opens a feed of its own, so that its
// runs are never held whole (an undo's, read from the journal).
class DateRunFeeds {
 public:
  virtual ~DateRunFeeds() = default;
  virtual std::unique_ptr<DateRunFeed> Open() const = 0;
};

// The new dates of one file's records.
class RecordDates {
 public:
  // Every record gets `date`.
  explicit RecordDates(UploadDate date) : date_(date) {}
  // The records in order get the runs' dates; a record past the last run
  // keeps its own, and so, with `only_over`, does one whose date is not it.
  RecordDates(std::vector<DateRun> runs, std::optional<UploadDate> only_over);
  // The same with the runs from `feeds`, which must outlast it.
  RecordDates(const DateRunFeeds& feeds, std::optional<UploadDate> only_over);

  bool Constant() const { return !sequence_; }
  UploadDate Date() const { return date_; }  // when Constant()
  const std::vector<DateRun>& Runs() const { return runs_; }  // none with feeds
  const DateRunFeeds* Feeds() const { return feeds_; }
  std::optional<UploadDate> OnlyOver() const { return only_over_; }
  // Who judges the file's rewrite, where one does; nullptr: it stands.
  RewriteJudge* Judge() const { return judge_; }
  void JudgedBy(RewriteJudge* judge) { judge_ = judge; }

 private:
  UploadDate date_ = 0;
  bool sequence_ = false;
  std::vector<DateRun> runs_;
  const DateRunFeeds* feeds_ = nullptr;
  std::optional<UploadDate> only_over_;
  RewriteJudge* judge_ = nullptr;
};

// Walks a file's dates from its first record on, buffer after buffer.
class DateCursor {
 public:
  explicit DateCursor(const RecordDates& dates);
  // Writes the dates of the next `count` records into the date fields of
  // `records` (`size` bytes each, the field at `offset`).
  void Fill(std::uint8_t* records, std::size_t count, std::size_t size,
            std::size_t offset);

 private:
  const RecordDates& dates_;
  std::unique_ptr<DateRunFeed> feed_;
  std::vector<DateRun> fed_;  // the feed's runs at hand
  std::size_t run_ = 0;
  std::uint32_t used_ = 0;  // records of the current run already given
};

// What the pass asks for each file it rewrites, once, before the rewrite.
class DateSource {
 public:
  virtual ~DateSource() = default;
  virtual const RecordDates& DatesOf(const RecordFileKind& kind,
                                     const fs::FoundEntry& entry) const = 0;
};

// One date for every record: a run's.
class OneDate : public DateSource {
 public:
  explicit OneDate(UploadDate date) : dates_(date) {}
  const RecordDates& DatesOf(const RecordFileKind&,
                             const fs::FoundEntry&) const override {
    return dates_;
  }

 private:
  RecordDates dates_;
};

}  // namespace stamp
