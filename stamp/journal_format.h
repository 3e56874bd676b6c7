// What the journal holds, as its reader gives it and its writer takes it,
// its bounds and where it lives. The bytes' own coding is
// journal_coding.h's, the format table doc/design.md's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

enum class JournalRunKind : std::uint8_t { Run = 0, Undo = 1 };

// Where an entry stands in the journal.
struct JournalSpan {
  std::uint64_t Offset = 0;
  std::uint32_t Length = 0;
};

// A record file a run rewrote completely.
struct JournalFile {
  const RecordFileKind* Kind = nullptr;
  std::string Name;
  std::int64_t Records = 0;
  std::vector<DateRun> OldDates;  // in record order, Records in all
  // The entries that hold them, for OldDatesReader: an undo reads one
  // file's at a time rather than a run's.
  std::vector<JournalSpan> DateEntries;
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
  // An undo's group whose files were judged as they were rewritten: a file
  // entry of it is its verdict, and a copy without one goes back.
  bool VerdictPending = false;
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
  // The file entries read and their records, in every detail that reads
  // them, also where the files are not kept.
  std::int64_t FileCount = 0;
  std::int64_t RecordCount = 0;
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

// What a run says of itself when it begins.
struct JournalRunHeader {
  JournalRunKind Kind = JournalRunKind::Run;
  std::uint32_t Undoes = 0;
  std::int64_t Started = 0;
  UploadDate Date = 0;
  std::vector<std::string> Areas;
};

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

}  // namespace stamp
