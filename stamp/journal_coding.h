// The journal's bytes: how an entry is framed, its types, and how its
// fields are coded. For the journal's own parts only: no other part of the
// program reads or writes these bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fs/file.h"
#include "stamp/journal_checksum.h"
#include "stamp/kinds.h"
#include "stamp/upload_date.h"

namespace stamp::journal_coding {

// An entry: magic, type, payload length (3 bytes), payload, then the
// CRC-32C of type, length and payload. Little-endian throughout.
constexpr std::uint8_t kMagic[4] = {'R', 'J', 0x1A, 0x01};
constexpr std::size_t kFrame = 4 + 1 + 3 + 4;
constexpr std::size_t kMaxPayload = 65535;
// Old dates go in entries of their own, so that no file's dates, however
// many, need more memory than this to write or to check.
constexpr std::size_t kChunkBytes = 60000;
constexpr std::size_t kLiteralMost = 4096;
// A journal larger than this is not read: no 16 runs make it.
constexpr std::size_t kMostJournal = std::size_t{1} << 30;
constexpr char kTooLarge[] = "is larger than restamp keeps";

namespace type {
constexpr std::uint8_t kHeader = 'H';
constexpr std::uint8_t kRun = 'R';
constexpr std::uint8_t kDirectory = 'P';
constexpr std::uint8_t kGroup = 'G';
// A file's old dates, in chunks: the file's number in the run, the record
// the chunk begins at (8 bytes), then items, each a varint head and its
// dates. In kDates the head is count << 1, then as many dates (4 bytes
// each), or count << 1 | 1, then the one date of a run of that many.
constexpr std::uint8_t kDates = 'O';
// The same, each date against the one before, whose day rarely changes:
// heads are count << 2 | an item kind of dates::Item, and a chunk stands on
// its own (its first date is never coded against another chunk's). A
// file's chunks may be of either type.
constexpr std::uint8_t kDatesByDay = 'C';
constexpr std::uint8_t kFile = 'F';
constexpr std::uint8_t kGroupEnd = 'E';
constexpr std::uint8_t kRunEnd = 'Z';
constexpr std::uint8_t kUndone = 'U';
constexpr std::uint8_t kGaveUp = 'X';
constexpr std::uint8_t kUndonePart = 'Q';
// A run's areas past what its first entry holds.
constexpr std::uint8_t kAreas = 'A';
// Damage beside the run's entries was dropped by a rewrite (and kept aside
// in RESTAMP.JNL.DAMAGED): the run is read as damaged still.
constexpr std::uint8_t kDamageDropped = 'D';
// An undo's group whose files are judged as they are rewritten: each file
// entry of it is the undo's verdict that the rewrite stands.
constexpr std::uint8_t kVerdictPending = 'V';
// The same as R, G, F and Q with every name's length in two bytes, for an
// entry that names one longer than 255 bytes (on Windows a name is up to
// 255 UTF-16 units).
constexpr std::uint8_t kWide = 0x20;
constexpr std::uint8_t Wide(std::uint8_t type) { return type | kWide; }
constexpr bool IsWide(std::uint8_t type) {
  return type == Wide(kRun) || type == Wide(kGroup) || type == Wide(kFile) ||
         type == Wide(kUndonePart);
}
}  // namespace type

namespace dates {
enum Item : std::uint8_t {
  kFields = 0,  // count dates, 4 bytes each
  kRun = 1,     // one date, 4 bytes, for count records
  kTimes = 2,   // count dates of the day of the date before, each its time
                // word alone (2 bytes)
};
// The day of a date: its high word, the date word.
constexpr std::uint32_t DayOf(std::uint32_t date) { return date >> 16; }
}  // namespace dates

// --- fields ----------------------------------------------------------------

inline void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void PutVarint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}
constexpr std::size_t kShortName = 255;
// Whole, never cut: its length in one byte, or two in a wide entry.
inline void PutName(std::vector<std::uint8_t>& out, const std::string& name,
                    bool wide = false) {
  Put(out, name.size(), wide ? 2 : 1);
  out.insert(out.end(), name.begin(), name.end());
}
bool AnyLong(const std::vector<std::string>& names);

// The same into room already made, returning where the bytes end.
inline std::uint8_t* PutVarintAt(std::uint8_t* at, std::uint64_t value) {
  while (value >= 0x80) {
    *at++ = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  *at++ = static_cast<std::uint8_t>(value);
  return at;
}
// Dates as their fields hold them, four bytes each.
inline std::uint8_t* PutDatesAt(std::uint8_t* at, const std::uint32_t* dates,
                                std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, dates, 4 * count);
    return at + 4 * count;
  }
  for (std::size_t i = 0; i < count; ++i, at += 4) WriteDateField(at, dates[i]);
  return at;
}

// Dates as a kDatesByDay chunk's items, into room for DatesByDayMost;
// `before`, the date coded just before them in the chunk, if any.
std::uint8_t* PutDatesByDay(std::uint8_t* at, const std::uint32_t* dates, std::size_t count,
                            const std::uint32_t* before);
// Heads of 3 bytes at most, two items for each three dates at most.
inline constexpr std::size_t DatesByDayMost(std::size_t count) { return 6 * count + 6; }

// Reads a payload; every read past its end fails, and so does the rest.
class Cursor {
 public:
  Cursor(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool Ok() const { return ok_; }
  bool AtEnd() const { return p_ == end_; }
  std::uint64_t Get(int bytes) {
    if (!ok_ || end_ - p_ < bytes) return Bad();
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{p_[i]} << (8 * i);
    p_ += bytes;
    return value;
  }
  std::uint64_t Varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const std::uint64_t byte = Get(1);
      if (!ok_) return 0;
      value |= (byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return Bad();
  }
  // Names' lengths in two bytes from here on.
  void WideNames() { name_length_ = 2; }
  std::string Name() {
    const std::size_t size = static_cast<std::size_t>(Get(name_length_));
    if (!ok_ || static_cast<std::size_t>(end_ - p_) < size) return Bad(), std::string();
    std::string name(reinterpret_cast<const char*>(p_), size);
    p_ += size;
    return name;
  }

 private:
  std::uint64_t Bad() {
    ok_ = false;
    return 0;
  }
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  bool ok_ = true;
  int name_length_ = 1;
};

const RecordFileKind* KindOf(std::uint64_t code);
std::uint8_t KindCode(const RecordFileKind& kind);

// A record file's own name in its directory, of its kind: never a path,
// never another kind's file.
bool FitName(const std::string& name, const RecordFileKind& kind);

// --- entries ---------------------------------------------------------------

struct RawEntry {
  std::uint8_t type;
  const std::uint8_t* payload;
  std::size_t size;
  std::size_t offset;  // of its frame
  std::size_t length;  // of its frame
};

// The journal's bytes as a scan takes them: already in memory, or read
// from its file a window at a time, so that no scan holds the whole
// journal, however large it is.
class EntryBytes {
 public:
  EntryBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  EntryBytes(const fs::File& file, std::size_t size) : file_(&file), size_(size) {}
  // Its length: the file's when it was opened, or less where a read found
  // the end sooner.
  std::size_t Size() const { return size_; }
  // The bytes from `at` on, at least `want` of them (kWindow at most) or
  // all that are left; `have` says how many. None where a read failed.
  const std::uint8_t* At(std::size_t at, std::size_t want, std::size_t& have);
  // The read that failed, which ends the scan.
  fs::Failure Failure() const { return failure_; }
  static constexpr std::size_t kWindow = std::size_t{1} << 20;

 private:
  const std::uint8_t* data_ = nullptr;
  const fs::File* file_ = nullptr;
  std::size_t size_ = 0;
  std::vector<std::uint8_t> window_;
  std::size_t from_ = 0;  // the offset of the window's first byte
  std::size_t held_ = 0;  // bytes of it read
  fs::Failure failure_ = 0;
};

// Whether the `have` bytes at `at` begin with a whole entry, and its
// payload's length.
inline bool WholeEntryAt(const std::uint8_t* at, std::size_t have, std::size_t& payload) {
  if (have < kFrame || std::memcmp(at, kMagic, 4) != 0) return false;
  payload = at[5] | std::size_t{at[6]} << 8 | std::size_t{at[7]} << 16;
  if (payload > kMaxPayload || have - kFrame < payload) return false;
  const std::uint8_t* crc_at = at + 8 + payload;
  const std::uint32_t stored = crc_at[0] | std::uint32_t{crc_at[1]} << 8 |
                               std::uint32_t{crc_at[2]} << 16 | std::uint32_t{crc_at[3]} << 24;
  return Crc32c(0, at + 4, 4 + payload) == stored;
}

// Calls `take` for each whole entry, in order, and `damaged` for each
// stretch of bytes that is none, found again at the next whole entry. An
// entry's payload is the caller's only during `take`. The failure of a
// read, which ends the scan there, or 0.
template <typename Take, typename Damaged>
fs::Failure ForEachEntry(EntryBytes& bytes, Take take, Damaged damaged) {
  std::size_t pos = 0;
  std::size_t bad_from = SIZE_MAX;
  while (pos < bytes.Size()) {
    std::size_t have = 0;
    const std::uint8_t* at = bytes.At(pos, kFrame + kMaxPayload, have);
    if (have == 0) break;
    std::size_t payload = 0;
    if (WholeEntryAt(at, have, payload)) {
      if (bad_from != SIZE_MAX) damaged(bad_from, pos);
      bad_from = SIZE_MAX;
      take(RawEntry{at[4], at + 8, payload, pos, kFrame + payload});
      pos += kFrame + payload;
      continue;
    }
    if (bad_from == SIZE_MAX) bad_from = pos;
    // The next place an entry may begin; past the bytes at hand, their end,
    // which is looked at first.
    const void* next = std::memchr(at + 1, kMagic[0], have - 1);
    pos += next ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - at) : have;
  }
  if (bad_from != SIZE_MAX) damaged(bad_from, bytes.Size());
  return bytes.Failure();
}

template <typename Take, typename Damaged>
void ForEachEntry(const std::uint8_t* data, std::size_t size, Take take, Damaged damaged) {
  EntryBytes bytes(data, size);
  (void)ForEachEntry(bytes, take, damaged);
}

// The run an entry belongs to (every entry but the header begins with it).
bool SerialOf(const RawEntry& entry, std::uint32_t& serial);

// A payload's start: the serial of the run it is of.
std::vector<std::uint8_t> SerialPayload(std::uint32_t serial);
// A whole entry.
std::vector<std::uint8_t> Framed(std::uint8_t kind_of_entry,
                                 const std::vector<std::uint8_t>& payload);
// The journal's first entry: its version.
std::vector<std::uint8_t> HeaderEntry();
// Why a journal of a newer version is left alone, in words.
std::string NewerWords(std::uint32_t version);

// --- the bound -------------------------------------------------------------

// What the bound needs to know of a run or an undo.
struct Kept {
  std::uint32_t serial = 0;
  bool undo = false;
  std::uint32_t undoes = 0;
  std::size_t bytes = 0;
  // A run that rewrote no file and left no group open: nothing of it is
  // for an undo or recovery.
  bool idle = false;
  // A group of it is not finished: recovery may still need it.
  bool open = false;
};

// The serials kept: the newest `runs` runs whose entries come to `bytes` at
// most (the newest one whatever its size), and the undos of those. An undo
// counts for no run, so that undos never push a run out; one whose first
// entry is lost counts as a run. A run that changed nothing counts for none
// either, and is kept only with `idle`.
std::set<std::uint32_t> KeptSerials(const std::vector<Kept>& order, std::size_t runs,
                                    std::size_t bytes, bool idle = true);

}  // namespace stamp::journal_coding
