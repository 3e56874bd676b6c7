// The directory pass: every record file of one kind in one subdirectory of
// the file base is rewritten through a temporary copy beside it, each
// record's upload date replaced and every other byte copied unchanged. At
// every moment each original record is on disk under the file's own name or
// its temporary one. Any failure ends the run at its check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fs/fs.h"
#include "stamp/upload_date.h"

namespace stamp {

struct RecordFileKind {
  std::string_view SubdirectoryName;
  std::string_view Extension;  // the search takes every "*." + Extension
  std::uint16_t RecordSize;
  std::uint16_t DateOffset;
  std::string_view Heading;
  bool EndLineBeforeHeading;
};

inline constexpr RecordFileKind kHdrKind{"HDR", "HDR", 194, 57,
                                         "Processing HDR Files....", false};
inline constexpr RecordFileKind kIdxKind{"IDX", "IDX", 41, 13,
                                         "Processing IDX Files....", true};

// 64-bit, so that no count can wrap on a large file base.
struct RunTotals {
  std::int64_t RecordsStamped = 0;
  std::int64_t FilesCounted = 0;
};

// The name up to and including its first dot, then "TMP".
std::string TempName(std::string_view name);


// Changes to base + "\" + the kind's subdirectory, found as fs finds a typed
// directory (a relative base taken from `start`; with an empty `start`, a
// start directory that couldn't be read, it fails with 3), writes the
// heading and rewrites every matching regular file, with a progress mark for
// each that is not empty. Leaves the working directory there. Returns only
// when the pass is complete.
void RunDirectoryPass(const RecordFileKind& kind, std::string_view base,
                      const std::string& start, UploadDate date,
                      RunTotals& totals);

// Rewrites one record file of the working directory through its TempName.
// A file another process has open or writes to meanwhile stops the run with
// 32, its records kept; a copy that is not the file listed (swapped since)
// with 5 at the open, nothing erased.
void RewriteRecordFile(const fs::FoundEntry& entry, const RecordFileKind& kind,
                       UploadDate date, RunTotals& totals);

// The most bytes of records that one read or one write moves: whole records
// of either kind, in one buffer reused for every file.
inline constexpr std::size_t kRecordBufferSize =
    32 * std::size_t{kHdrKind.RecordSize} * kIdxKind.RecordSize;

// Copies every record from the source's position to its end, stamped, many
// whole records per read and per write.
void StampRecordFile(fs::File& source, fs::File& destination,
                     const RecordFileKind& kind, UploadDate date,
                     RunTotals& totals);

}  // namespace stamp
