// The journal's writer, and the trim of its oldest runs as a run begins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs/fs.h"
#include "runend/runend.h"
#include "stamp/journal_format.h"
#include "stamp/kinds.h"
#include "stamp/upload_date.h"

namespace stamp {

// Appends a run to the journal as it goes. A failure after Begin gives the
// journal up for the rest of the run (nothing more is written, the run goes
// on) and is kept in GaveUp: the front end says it at the end. Its lines
// for the run's end (the journal given up, its damage kept aside) go to
// `notes`.
class JournalWriter {
 public:
  explicit JournalWriter(runend::Notes& notes) : notes_(notes) {}
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Checks, changing nothing, that the base directory's journal can be
  // written (made, when missing): the failure it would meet, or 0. At the
  // first group, before the first rename (or by StartNow), the journal is
  // then opened, its runs beyond the newest kJournalRuns (and runs that
  // changed nothing) dropped, and a damaged part, by a rewrite renamed over
  // it, and the run's first entry appended.
  fs::Failure Begin(const std::string& base_directory, const JournalRunHeader& header);
  // The command line, right after Begin: the run's first entry on stable
  // storage before its first change. On failure the journal is given up
  // without a word (the caller stops, nothing changed) and a journal this
  // call made is erased again.
  fs::Failure StartNow();
  bool Active() const { return active_; }
  // The journal as this writer holds it open, for a reader of it meanwhile
  // (on Windows no other handle may read it while this one writes);
  // nullptr when it holds none.
  const fs::File* Reading() const { return file_.IsOpen() ? &file_ : nullptr; }
  // The reason of a failure Begin or StartNow returned, in words.
  std::string FailureWords(const fs::Failure& failure) const {
    return failure_words_.empty() ? fs::FailureReason(failure) : failure_words_;
  }
  std::uint32_t Serial() const { return serial_; }
  // Whether the start wrote the journal anew (trimmed, or its damage put
  // aside), moving the entries it kept; else it only appended.
  bool Rewrote() const { return rewrote_; }

  // The pass directory of a kind, as held, once a pass.
  void PassDirectory(const RecordFileKind& kind,
                     const fs::Directory& directory = fs::Directory::Working());
  // At the first group, before its room on the disk is judged (the
  // journal's own inode and blocks come first): the journal opened or
  // made, its oldest runs dropped, the run's first entry appended. Called
  // again, nothing.
  void StartRun();
  // Before the group's first rename: its files, flushed.
  void BeginGroup(const RecordFileKind& kind, const std::vector<JournalGroupFile>& files);
  // The file being rewritten: its records as read (old dates), each buffer
  // before it is stamped, and then its new size. The checksum is taken of
  // the same bytes, as the new file holds them but for the dates.
  void BeginFile();
  void Records(const std::uint8_t* records, std::size_t count, const RecordFileKind& kind);
  void EndFile(const RecordFileKind& kind, const std::string& name, std::int64_t size);
  // The checksum of the file's records taken so far, while the journal
  // holds.
  std::optional<std::uint32_t> FileChecksum() const {
    return active_ ? std::optional<std::uint32_t>(checksum_) : std::nullopt;
  }
  // Instead of EndFile, for a file whose rewrite did not stand: no entry
  // names it, and the dates kept of it belong to no file.
  void DropFile() { ++files_; }
  // An undo that judges each file as it rewrites it: each group it begins
  // is marked so, flushed with the group's line, and recovery puts back
  // every copy of it whose file entry the journal lacks.
  void VerdictsPending() { verdicts_pending_ = true; }
  // Everything appended so far written out, for a flush beside the group's
  // new files; nullptr when given up.
  fs::File* ForGroupFlush();
  // The result of that flush; a failure gives the journal up.
  void GroupFlushed(fs::Failure result);
  // Once the group's copies are erased.
  void EndGroup(const RecordFileKind& kind);
  // The run's end, flushed: at its end, and where a failure or a break
  // stopped it, so that an undo knows the journal holds all the run did (a
  // group left open stays unfinished). A run cut short has none.
  void Finish();

  // Appends that run `serial` is undone, flushed.
  fs::Failure MarkUndone(std::uint32_t serial);
  // Appends that run `serial` is undone in part, leaving `left`, flushed.
  fs::Failure MarkUndonePart(std::uint32_t serial, const std::vector<JournalLeft>& left,
                             bool may_lack);
  // Appends that the group `number` of run `serial` is finished (recovery
  // put its copies back), flushed.
  fs::Failure MarkGroupFinished(std::uint32_t serial, const RecordFileKind& kind,
                                    std::uint32_t number);
  // Opens the journal for such marks only, with no run of its own.
  fs::Failure OpenForMarks(const std::string& base_directory);

  // The failure that gave the journal up, 0 while it holds. Giving up, the
  // writer appends, into room kept for it since the start, that the run
  // can't be undone from the group in progress on.
  fs::Failure GaveUp() const { return gave_up_; }
  std::string GaveUpReason() const { return gave_up_reason_; }

 private:
  fs::Failure Start();
  void KeepRoomToGiveUp();
  void Entry(std::uint8_t type, const std::vector<std::uint8_t>& payload);
  void Entry(std::uint8_t type, const std::uint8_t* head, std::size_t head_size,
             const std::uint8_t* body, std::size_t body_size);
  fs::Failure Drain();
  fs::Failure DrainAndSync();
  void Fail(fs::Failure code);
  void EmitDates();
  void PushDate(UploadDate date);
  void PushDates(const std::uint32_t* dates, std::size_t count);
  void PushLiterals(const std::uint32_t* dates, std::size_t count);
  void FlushRun();
  void FlushLiterals();

  runend::Notes& notes_;
  fs::File file_;
  std::string base_;
  std::string path_;
  JournalRunHeader header_;
  bool active_ = false;
  bool started_ = false;
  // Entries said before the start, without their serial.
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> waiting_;
  std::uint32_t serial_ = 0;
  std::vector<std::uint8_t> out_;
  fs::Failure gave_up_ = 0;
  std::string gave_up_reason_;
  std::string failure_words_;
  std::uint32_t groups_ = 0;
  bool in_group_ = false;  // a group begun and not ended
  bool verdicts_pending_ = false;
  bool rewrote_ = false;
  bool run_written_ = false;  // the run's first entry is in the file
  std::uint32_t files_ = 0;
  // The file in progress.
  std::vector<std::uint8_t> chunk_;     // its old dates, encoded, not yet an entry
  std::size_t chunk_size_ = 0;          // of chunk_'s room, the part used
  std::vector<std::uint32_t> dates_;    // a buffer's dates, gathered
  bool coded_any_ = false;              // the chunk holds a date, the last this
  UploadDate coded_last_ = 0;
  std::vector<std::uint32_t> literal_;  // dates not yet in the chunk
  std::uint64_t chunk_first_ = 0;       // the record where the chunk starts
  std::uint64_t records_ = 0;
  std::uint32_t chunks_ = 0;
  UploadDate run_date_ = 0;
  std::uint32_t run_count_ = 0;
  std::uint32_t checksum_ = 0;
};

}  // namespace stamp
