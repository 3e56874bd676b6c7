// The journal's reader: its bytes into the runs they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fs/fs.h"
#include "stamp/journal_format.h"

namespace stamp {

// How much of the journal is kept as it is read, a window of it at a time:
// GroupsOnly, the runs and their groups, with the files only of groups not
// finished (recovery); Runs, the same with each run's files checked and
// counted but not kept (--history); Files, every file rewritten too,
// without its old dates, and of a finished group the files it has no file
// entry of (an undo's choice of run); Everything, their old dates and the
// files of every group too.
enum class JournalDetail { GroupsOnly, Runs, Files, Everything };

// Reads a journal from its bytes. Never reads past them, never trusts a
// count or a size it can't check, and takes no name that is not one plain
// name of this system's (fs::IsPlainName), or that is not of its kind
// ("A.IDX" for HDR).
JournalContents ParseJournal(const std::uint8_t* data, std::size_t size,
                             JournalDetail detail = JournalDetail::Everything);

// The same from the journal's open file, read a window at a time from its
// start, never whole; with `groups_of`, that run's groups keep their files
// in every detail.
// The failure of a read, 101 for a journal larger than is read.
fs::Failure ParseJournalFile(const fs::File& file, JournalContents& out, JournalDetail detail,
                             std::uint32_t groups_of = 0);

// Reads the base directory's journal; a missing one is empty (0). Else the
// failure of opening or reading it, its reason in out.Unreadable.
fs::Failure ReadJournal(const std::string& base_directory,
                            JournalContents& out,
                            JournalDetail detail = JournalDetail::Everything);
// The same as Files, with every group's files of the run `serial` too:
// what its undo judges, each file's old dates left in the journal.
fs::Failure ReadJournalFor(const std::string& base_directory, std::uint32_t serial,
                           JournalContents& out);
// The old dates of one file as read (its DateEntries), read again from the
// journal an entry at a time, each checked again as whole and the next of
// the file's: Next gives the runs of one entry, and is false at the end, or
// where an entry is not what it was or the runs fall short of the file's
// records (Failed()).
class OldDatesReader : public DateRunFeed {
 public:
  // Read through `journal` where given (opened already, it must outlast
  // the reader), else opened at the base directory.
  OldDatesReader(const std::string& base_directory, const fs::File* journal,
                 const JournalFile& file);
  OldDatesReader(const OldDatesReader&) = delete;
  OldDatesReader& operator=(const OldDatesReader&) = delete;
  bool Next(std::vector<DateRun>& runs) override;
  bool Failed() const { return failed_; }

 private:
  fs::File own_;
  const fs::File* in_ = &own_;
  std::vector<JournalSpan> entries_;
  std::int64_t records_ = 0;
  std::size_t at_ = 0;        // the next entry
  std::uint64_t next_ = 0;    // the record it must begin at
  std::vector<std::uint8_t> bytes_;
  bool failed_ = false;
};

}  // namespace stamp
