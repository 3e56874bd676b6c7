// A file base judged from the disk, changing nothing: what a run would
// rewrite, and every problem that would stop it, in the order the run would
// meet them. The command line's preflight and its dry run both read it, so
// that the dry run's verdict is the status the run would end with.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fs/errors.h"
#include "fs/survey.h"
#include "stamp/areas.h"
#include "stamp/pass.h"
#include "stamp/upload_date.h"

namespace stamp {

// Something that would stop a run, with the code the run would end with.
struct Problem {
  std::string Where;  // "HDR/A.HDR", or the directory "HDR"
  std::string What;
  fs::Failure Code = 0;
  // Which check of a file found it, so that files with the same problem
  // can be told at once; 0 for a directory's, the base's or an area's.
  int Check = 0;
};

struct JudgedFile {
  std::string Name;
  std::int64_t Size = 0;
  std::int64_t Records = 0;  // whole records
  // Its names (hard links) that a run leaves on the old file, so that they
  // keep the old records: all but this one, its own temporary name (the
  // rename's link where the file system has no rename without replacing)
  // and the record files the run rewrites too.
  std::uint32_t OtherNames = 0;
};

// The upload dates the whole records hold now.
struct DateSummary {
  std::int64_t Records = 0;
  UploadDate Oldest = 0;
  UploadDate Newest = 0;
  std::int64_t HoldingDate = 0;  // those that hold the date asked about
};

// An entry of a record file's name that no pass takes.
struct PassedOverEntry {
  std::string Name;
  std::string What;  // "a directory", "a symbolic link", "no regular file"
};

struct JudgedDirectory {
  const RecordFileKind* Kind = nullptr;
  std::string Path;       // as this system names it
  bool Entered = false;   // it could be entered and listed
  std::int64_t Listed = 0;  // record files of the areas taken
  // The dry run's listing, kept only where the dates are read: a run's
  // preflight keeps its problems and counts, not a base's worth of files.
  // So are the notes on shared temporary names and strays.
  std::vector<JudgedFile> Files;
  std::vector<PassedOverEntry> PassedOver;  // of the areas taken
  // Record files that share one temporary name, one group each.
  std::vector<std::vector<std::string>> SharedTemps;
  // Temporary copies that no record file's name leads to: a run passes them
  // by, recovery leaves them to be looked at by hand.
  std::vector<std::string> Strays;
  DateSummary Dates;  // when dates were read
};

struct Judgement {
  JudgedDirectory Directories[2];  // HDR, IDX
  std::vector<Problem> Problems;   // in the order a run would meet them
  bool LockHeld = false;           // another run held the base by the end
  bool BaseEntered = false;        // else the first problem names the base
  std::int64_t Records = 0;
  std::int64_t Files = 0;  // those not empty, as the run counts them
  std::int64_t Bytes = 0;
  // The status a run would end with: its first problem's code, or 0.
  fs::Failure Verdict() const;
};

enum class ReadDates { No, Yes };
// Whether to look for another run's lock; not when this run holds it.
enum class LookForLock { No, Yes };

// Judges both directories of the base, only the record files of the areas
// among them; an area that names none of either directory is a problem
// (2), before any other once both were listed. With ReadDates::Yes every
// record's date is read (and counted against `date` when given). With
// OwnerChange::Refuse, each file whose owner, group or bits this process
// could not keep is a problem (5). Each directory is opened once, and
// every look at its files goes through it.
// Told before each record file is looked at: how many were, of those
// listed so far (HDR's, then HDR's and IDX's).
using Looking = std::function<void(std::int64_t looked, std::int64_t listed)>;

Judgement JudgeBase(const FileBase& base, ReadDates read_dates,
                    LookForLock look_for_lock,
                    std::optional<UploadDate> date = std::nullopt,
                    const AreaSelection& areas = AreaSelection(),
                    OwnerChange owner_change = OwnerChange::Refuse,
                    const Looking& looking = {});

// What a temporary name taken by no regular file is: "a symbolic link, no
// copy of this program's; remove it by hand". No run makes such a thing,
// and none takes it away.
std::string NoCopyWords(fs::EntryType type);

}  // namespace stamp
