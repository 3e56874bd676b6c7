// A board's base seeded with record files of random bytes, as the tests that
// run the real program lay it out, and what became of each original record
// after a run that failed, was killed or lost its power.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"

namespace failure_test {

namespace fsys = std::filesystem;
using restamp_test::Bytes;
using restamp_test::TempDir;

// The date every run of these tests gives: 1994-01-02, worked out by hand
// rather than by the code under test.
constexpr std::uint16_t kDateWord = 0x1C22;

// One record file to seed: "HDR/A.HDR" and its number of records, plus
// extra bytes past the last whole record.
struct SeedFile {
  std::string path;
  std::size_t records = 0;
  std::size_t extra_bytes = 0;
};

// Original contents by path relative to the base ("HDR/A.HDR").
using Contents = std::map<std::string, Bytes>;

std::size_t RecordSizeOf(const std::string& path);
// Creates HDR and IDX below base and the files, with random bytes from seed.
Contents SeedBase(const fsys::path& base, const std::vector<SeedFile>& files,
                  unsigned seed = 1);
// The same after removing base and all it holds: the same bytes again.
Contents ReseedBase(const fsys::path& base, const std::vector<SeedFile>& files,
                    unsigned seed = 1);
// Every regular file below base, by relative path.
Contents ReadTree(const fsys::path& base);
// A base's files and its journal as read, to be written back before each
// run of a sweep, over the base laid afresh.
struct BaseSnapshot {
  Contents files;
  Bytes journal;
};
BaseSnapshot TakeSnapshot(const fsys::path& base);
void WriteSnapshot(const fsys::path& base, const BaseSnapshot& snapshot);
// The whole records of the file with the run's date put in; a partial tail
// is kept as it is.
Bytes Restamped(const std::string& path, Bytes bytes);
// "HDR/A.HDR" -> "HDR/A.TMP".
std::string TempPathOf(const std::string& path);

// What became of one original record file.
struct FileState {
  enum Kind {
    Untouched,   // own name holds the original, no temporary copy
    Rewritten,   // own name holds it restamped in full, no temporary copy
    InProgress,  // temporary copy holds the original; own name as below
    Lost,        // anything else: the check fails
  } kind = Lost;
  // InProgress: bytes under the own name, restamped from the start; -1 when
  // the own name is absent.
  long long live_bytes = -1;
  std::string detail;  // what is wrong, for Lost

  static FileState Make(Kind k, long long live = -1) { return {k, live, ""}; }
  bool operator==(const FileState& o) const {
    return kind == o.kind && (kind != InProgress || live_bytes == o.live_bytes);
  }
};
std::string Describe(const FileState& state);
inline void PrintTo(const FileState& state, std::ostream* out) {
  *out << Describe(state);
}

FileState StateOf(const Contents& originals, const Contents& now,
                  const std::string& path);
// How much the own name of the file in progress is held to, beside its
// intact temporary copy.
enum class After {
  Failure,   // the records restamped so far, whole records only
  Kill,      // the same, though a write cut short may end mid-record
  PowerCut,  // anything: data not yet flushed may be lost or stale
};
// How the run takes a temporary name, and so what else a kill may leave
// beside a file untouched: with a hard link, the file under both names (not
// yet unlinked from its own); with a placeholder (neither a no-replace
// rename nor links), an empty file under the temporary name.
enum class TempNameBy { Rename, Link, Placeholder };
// A run ended early leaves at most one group of files not yet flushed,
// each with its temporary copy.
constexpr int kMostTemporaryCopies = 64;
// Empty when every original record is found again: each file intact under
// its temporary name (the own name absent or as above), or under its own
// name intact or restamped completely; at most one group's temporary copies
// and no other file. Otherwise, what is wrong.
std::string CheckNothingLost(const Contents& originals, const Contents& now,
                             After after = After::Failure,
                             TempNameBy taken = TempNameBy::Rename);

}  // namespace failure_test
