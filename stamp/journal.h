// The journal: RESTAMP.JNL in the base directory, the program's own file
// (the board never reads it). Every changing run appends to it what it
// overwrote and what it left: per group, before the group's first rename,
// the files it takes up (temporary name, inode, size), flushed; per file
// rewritten, its old dates and what identifies the new file, flushed with
// the group's new files before any copy is erased; then the group's end.
// Recovery decides from every group not marked finished, of any run or
// undo; an undo from the old dates. Each entry carries a CRC-32C: a torn tail or a
// damaged entry is recognised and skipped, never misread. The journal keeps
// the last kJournalRuns runs (an undo goes with the run it undoes, and
// counts for none) within kJournalKeepBytes; older ones go by a rewrite into
// a new file renamed over it, which a cut can't damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs/fs.h"
#include "stamp/pass.h"
#include "stamp/record_dates.h"
#include "stamp/upload_date.h"

namespace stamp {

inline constexpr std::string_view kJournalName = "RESTAMP.JNL";
inline constexpr std::size_t kJournalRuns = 16;
// Before a run appends, the journal holds no more than this: half what is
// read, so that the run's own entries still fit.
inline constexpr std::size_t kJournalKeepBytes = std::size_t{1} << 29;
// The framing and the meaning of every entry type, in the header. A new
// coding is a new entry type, which an older build reads as damage of that
// run only; a change this number must tell is a new version, which an older
// build refuses to read or write.
inline constexpr std::uint32_t kJournalVersion = 1;

// CRC-32C (Castagnoli), chained from `crc` (0 to start); the processor's
// own instruction where it has one.
std::uint32_t Crc32c(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
// What identifies whole records whatever their dates: each record's
// CRC-32C of every byte but its date field, folded in record order into a
// 32-bit sum (chained from `sum`, 0 to start).
std::uint32_t RecordsChecksum(std::uint32_t crc, const std::uint8_t* records,
                              std::size_t count, const RecordFileKind& kind);

enum class JournalRunKind : std::uint8_t { Run = 0, Undo = 1 };

// A record file a run rewrote completely.
struct JournalFile {
  const RecordFileKind* Kind = nullptr;
  std::string Name;
  std::int64_t Records = 0;
  std::vector<DateRun> OldDates;  // in record order, Records in all
  std::int64_t Size = 0;          // the new file's length
  std::uint32_t Checksum = 0;     // RecordsChecksum of the new file
  // Some part of its old dates could not be read: nothing of it is to be
  // trusted.
  bool Damaged = false;
};

// One file of a group, as named before the group's first rename.
struct JournalGroupFile {
  std::string Name;  // "A.B.HDR"
  std::string Temp;  // "A.TMP"
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
};

struct JournalGroup {
  const RecordFileKind* Kind = nullptr;
  std::uint32_t Number = 0;  // within the run
  std::vector<JournalGroupFile> Files;
  bool Finished = false;  // its copies are erased, or recovery put them back
};

// A file an undo left, by its kind and name.
struct JournalLeft {
  const RecordFileKind* Kind = nullptr;
  std::string Name;
};

struct JournalDirectory {
  bool Known = false;
  fs::Identity Id;
};

struct JournalRun {
  std::uint32_t Serial = 0;  // grows by one a run
  bool HeaderKnown = false;  // its first entry was read
  JournalRunKind Kind = JournalRunKind::Run;
  std::uint32_t Undoes = 0;   // for an undo: the serial of the run it undoes
  std::int64_t Started = 0;   // seconds since 1970, UTC
  UploadDate Date = 0;
  std::vector<std::string> Areas;  // none: every file
  JournalDirectory Directories[2];  // HDR, IDX
  std::vector<JournalFile> Files;   // in the order rewritten
  std::vector<JournalGroup> Groups;
  bool Finished = false;
  bool Rewrote = false;  // a file entry of it was read, whatever the detail
  bool Undone = false;
  // An undo could not put every file back: the files it left (the last
  // such mark's), and whether the journal may lack files of the run.
  bool UndonePart = false;
  std::vector<JournalLeft> Left;
  bool MayLack = false;
  bool Damaged = false;  // some entry of it could not be read
  // The journal was given up during the run: from group GivenUpFrom on
  // (counted across both passes) its files may be missing here.
  bool GivenUp = false;
  std::uint32_t GivenUpFrom = 0;
  std::string GivenUpReason;  // "No space left on device"
  // The group begun last and not finished: what a cut may have left.
  const JournalGroup* OpenGroup() const;
};

struct JournalContents {
  // Newest first: kJournalRuns runs at most, and the undos of those runs.
  std::vector<JournalRun> Runs;
  std::uint32_t LastSerial = 0;
  // Bytes that are no whole entry (a torn tail, a flipped byte), in
  // words, such as "bytes 120 to 161 are damaged".
  std::vector<std::string> Damage;
  // Why ReadJournal could not read it, in words, when it fails.
  std::string Unreadable;
  std::uint32_t Version = 0;  // the newest its headers name; 0: none read
  bool Empty() const { return Runs.empty(); }
};

enum class JournalDetail { GroupsOnly, Everything };

// Reads a journal from its bytes. Never reads past them, never trusts a
// count or a size it can't check, and takes no name that is not one plain
// name of this system's (fs::IsPlainName), or that is not of its kind
// ("A.IDX" for HDR).
JournalContents ParseJournal(const std::uint8_t* data, std::size_t size,
                             JournalDetail detail = JournalDetail::Everything);

// What one file takes in its group's first entry, at most, and what that
// entry may hold: the reader's bound on an entry. A group ends before its
// line would pass it.
std::size_t JournalLineBytes(const std::string& name);
inline constexpr std::size_t kJournalLineMost = 65535 - 11;

// A failure to open the program's own file, in words: what stands in its
// place where that is the reason.
std::string OwnFileWords(const fs::Failure& failure, const std::string& what);

// A journal whose damaged bytes a rewrite drops is first appended whole to
// RESTAMP.JNL.DAMAGED, beside it, for the sysop to look at and remove; the
// runs beside the damage stay damaged in the journal.
std::string JournalDamagedPath(const std::string& base_directory);
bool DamagedJournalKept(const std::string& base_directory);
inline constexpr std::string_view kDamagedKeptWords =
    "a damaged journal is kept here; its damaged part is no longer in the journal, and "
    "the runs beside it are read as damaged; remove it once looked at";

// The journal's path in a base directory of this system.
std::string JournalPath(const std::string& base_directory);

// Reads the base directory's journal; a missing one is empty (0). Else the
// failure of opening or reading it, its reason in out.Unreadable.
fs::Failure ReadJournal(const std::string& base_directory,
                            JournalContents& out,
                            JournalDetail detail = JournalDetail::Everything);

// What a run says of itself when it begins.
struct JournalRunHeader {
  JournalRunKind Kind = JournalRunKind::Run;
  std::uint32_t Undoes = 0;
  std::int64_t Started = 0;
  UploadDate Date = 0;
  std::vector<std::string> Areas;
};

// Appends a run to the journal as it goes. A failure after Begin gives the
// journal up for the rest of the run (nothing more is written, the run goes
// on) and is kept in GaveUp: the front end says it at the end.
class JournalWriter {
 public:
  JournalWriter() = default;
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
  // The reason of a failure Begin or StartNow returned, in words.
  std::string FailureWords(const fs::Failure& failure) const {
    return failure_words_.empty() ? fs::FailureReason(failure) : failure_words_;
  }
  std::uint32_t Serial() const { return serial_; }

  // The pass directory of a kind (the working directory), once a pass.
  void PassDirectory(const RecordFileKind& kind);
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
  fs::Failure Drain();
  fs::Failure DrainAndSync();
  void Fail(fs::Failure code);
  void EmitDates();
  void PushDate(UploadDate date);
  void FlushRun();
  void FlushLiterals();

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
  bool run_written_ = false;  // the run's first entry is in the file
  std::uint32_t files_ = 0;
  // The file in progress.
  std::vector<std::uint8_t> chunk_;     // its old dates, encoded, not yet an entry
  std::vector<std::uint32_t> literal_;  // dates not yet in the chunk
  std::uint64_t chunk_first_ = 0;       // the record where the chunk starts
  std::uint64_t records_ = 0;
  std::uint32_t chunks_ = 0;
  UploadDate run_date_ = 0;
  std::uint32_t run_count_ = 0;
  std::uint32_t checksum_ = 0;
};

}  // namespace stamp
