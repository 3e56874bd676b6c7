#include "stamp/journal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <set>

#include "fs/paths.h"
#include "fs/survey.h"
#include "runend/runend.h"

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#endif

namespace stamp {
namespace {

// An entry: magic, type, payload length (3 bytes), payload, then the
// CRC-32C of type, length and payload. Little-endian throughout.
constexpr std::uint8_t kMagic[4] = {'R', 'J', 0x1A, 0x01};
constexpr std::size_t kFrame = 4 + 1 + 3 + 4;
constexpr std::size_t kMaxPayload = 65535;
// Old dates go in entries of their own, so that no file's dates, however
// many, need more memory than this to write or to check.
constexpr std::size_t kChunkBytes = 60000;
constexpr std::size_t kLiteralMost = 4096;
// Written out without a flush once this much is waiting.
constexpr std::size_t kOutBytes = 256 * 1024;
// A journal larger than this is not read: no 16 runs make it.
constexpr std::size_t kMostJournal = std::size_t{1} << 30;
constexpr char kTooLarge[] = "is larger than restamp keeps";
// Kept on the disk past the journal's end while a run writes it: a give-up
// entry, and the block a torn append leaves half used.
constexpr std::int64_t kGiveUpRoom = 8192;
constexpr std::size_t kReasonMost = 200;

namespace type {
constexpr std::uint8_t kHeader = 'H';
constexpr std::uint8_t kRun = 'R';
constexpr std::uint8_t kDirectory = 'P';
constexpr std::uint8_t kGroup = 'G';
constexpr std::uint8_t kDates = 'O';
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


// --- CRC-32C ---------------------------------------------------------------

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // The CRC-32C polynomial with its bits reversed, which goes with the right shifts here and in
    // CrcBytes.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (c & 1 ? 0x82F63B78u : 0);
    table[i] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

// Works on the raw state, without the inversion before and after, so that a caller can carry it
// over a gap, as SumRecords does over the date field. CrcInstruction keeps to the same contract
// and gives the same result.
std::uint32_t CrcBytes(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
  while (n-- > 0) c = kTable[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) inline std::uint32_t CrcInstruction(
    std::uint32_t c, const std::uint8_t* p, std::size_t n) {
  std::uint64_t wide = c;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t v;
    // Copied rather than read through a cast pointer, because a record's parts need not be
    // aligned.
    std::memcpy(&v, p, 8);
    wide = _mm_crc32_u64(wide, v);
  }
  c = static_cast<std::uint32_t>(wide);
  // The tail in as few steps as its length allows (a record's parts end in
  // up to seven bytes): the same CRC as byte by byte.
  if (n >= 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    c = _mm_crc32_u32(c, v);
    p += 4;
    n -= 4;
  }
  if (n >= 2) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    c = _mm_crc32_u16(c, v);
    p += 2;
    n -= 2;
  }
  if (n > 0) c = _mm_crc32_u8(c, *p);
  return c;
}
#endif

// What a buffer of records sums to, and whether every one of its date
// fields holds `expected`: the journal's common case, a run of one date,
// then costs no second look at the records.
struct RecordsSum {
  std::uint32_t sum;
  bool all_expected;
};

inline std::uint32_t DateAt(const std::uint8_t* field) {
  std::uint32_t date;
  std::memcpy(&date, field, 4);
  if constexpr (std::endian::native != std::endian::little) date = __builtin_bswap32(date);
  return date;  // least significant byte first, as the field is
}

// Each record's CRC-32C of all but its date field starts afresh, so that
// the processor works on several records at once rather than waiting on one
// long chain; the multiply then makes the sum depend on the records' order.
template <typename Crc>
inline RecordsSum SumRecords(std::uint32_t sum, const std::uint8_t* records,
                             std::size_t count, std::size_t size, std::size_t date,
                             std::uint32_t expected, Crc crc) {
  bool all = true;
  for (std::size_t i = 0; i < count; ++i, records += size) {
    // Two calls with one running state step over the four date bytes, so a file whose dates alone
    // were changed still gives the same sum.
    std::uint32_t c = crc(~0u, records, date);
    c = ~crc(c, records + date + 4, size - date - 4);
    // RecordsOfKind repeats this step with the same multiplier. The two must stay alike, or a sum
    // written on one processor would not match on another.
    sum = (sum ^ c) * 0x01000193u;
    all &= DateAt(records + date) == expected;
  }
  return {sum, all};
}

// The body for processors without the CRC instruction, and the slower reference for what the
// faster ones must return.
RecordsSum RecordsBytes(std::uint32_t sum, const std::uint8_t* records, std::size_t count,
                        std::size_t size, std::size_t date, std::uint32_t expected) {
  return SumRecords(sum, records, count, size, date, expected, CrcBytes);
}

#if defined(__x86_64__)
// A part of a record whose length is known when compiled, wholly unrolled.
template <std::size_t N>
__attribute__((target("sse4.2"), always_inline)) inline std::uint32_t CrcFixed(
    std::uint32_t c, const std::uint8_t* p) {
  std::uint64_t wide = c;
  for (std::size_t i = 0; i + 8 <= N; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    wide = _mm_crc32_u64(wide, v);
  }
  c = static_cast<std::uint32_t>(wide);
  // The offsets of the tail are worked out when compiled. For N = 15, eight bytes go in the loop,
  // four at offset 8, two at 12 and the last one at 14.
  constexpr std::size_t at = N / 8 * 8;
  if constexpr (N % 8 >= 4) {
    std::uint32_t v;
    std::memcpy(&v, p + at, 4);
    c = _mm_crc32_u32(c, v);
  }
  constexpr std::size_t at2 = at + (N % 8 >= 4 ? 4 : 0);
  if constexpr ((N - at2) >= 2) {
    std::uint16_t v;
    std::memcpy(&v, p + at2, 2);
    c = _mm_crc32_u16(c, v);
  }
  constexpr std::size_t at1 = at2 + ((N - at2) >= 2 ? 2 : 0);
  if constexpr (N > at1) c = _mm_crc32_u8(c, p[at1]);
  return c;
}

// One record's CRC without its date, seeded and inverted exactly as in SumRecords; the part after
// the date continues the state of the part before it.
template <std::size_t Size, std::size_t Date>
__attribute__((target("sse4.2"), always_inline)) inline std::uint32_t RecordCrc(
    const std::uint8_t* r) {
  return ~CrcFixed<Size - Date - 4>(CrcFixed<Date>(~0u, r), r + Date + 4);
}

// One kind's records, four at a time: their chains are independent, so the
// processor runs them side by side; the sum then takes them in order. The
// dates' comparison fills the time the CRC unit leaves over.
template <std::size_t Size, std::size_t Date>
__attribute__((target("sse4.2"))) RecordsSum RecordsOfKind(std::uint32_t sum,
                                                           const std::uint8_t* records,
                                                           std::size_t count,
                                                           std::uint32_t expected) {
  bool all = true;
  for (; count >= 4; count -= 4, records += 4 * Size) {
    const std::uint32_t c0 = RecordCrc<Size, Date>(records);
    const std::uint32_t c1 = RecordCrc<Size, Date>(records + Size);
    const std::uint32_t c2 = RecordCrc<Size, Date>(records + 2 * Size);
    const std::uint32_t c3 = RecordCrc<Size, Date>(records + 3 * Size);
    sum = (sum ^ c0) * 0x01000193u;
    sum = (sum ^ c1) * 0x01000193u;
    sum = (sum ^ c2) * 0x01000193u;
    sum = (sum ^ c3) * 0x01000193u;
    // Joined with & rather than &&, so that all four comparisons are made without a branch.
    all &= (DateAt(records + Date) == expected) & (DateAt(records + Size + Date) == expected) &
           (DateAt(records + 2 * Size + Date) == expected) &
           (DateAt(records + 3 * Size + Date) == expected);
  }
  // The up to three records left over, by the same step.
  for (; count > 0; --count, records += Size) {
    sum = (sum ^ RecordCrc<Size, Date>(records)) * 0x01000193u;
    all &= DateAt(records + Date) == expected;
  }
  return {sum, all};
}

__attribute__((target("sse4.2"))) RecordsSum RecordsInstruction(
    std::uint32_t sum, const std::uint8_t* records, std::size_t count, std::size_t size,
    std::size_t date, std::uint32_t expected) {
  // The two known kinds go to bodies compiled for their sizes; another layout falls through to the
  // general loop, which gives the same sum.
  if (size == kHdrKind.RecordSize && date == kHdrKind.DateOffset) {
    return RecordsOfKind<kHdrKind.RecordSize, kHdrKind.DateOffset>(sum, records, count,
                                                                   expected);
  }
  if (size == kIdxKind.RecordSize && date == kIdxKind.DateOffset) {
    return RecordsOfKind<kIdxKind.RecordSize, kIdxKind.DateOffset>(sum, records, count,
                                                                   expected);
  }
  // The lambda is a function of its own, so it carries the target attribute itself.
  auto crc = [](std::uint32_t c, const std::uint8_t* p, std::size_t n)
                 __attribute__((target("sse4.2"))) { return CrcInstruction(c, p, n); };
  return SumRecords(sum, records, count, size, date, expected, crc);
}
#endif

using RecordsBody = RecordsSum (*)(std::uint32_t, const std::uint8_t*, std::size_t,
                                   std::size_t, std::size_t, std::uint32_t);
using CrcBody = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t);

#if defined(__x86_64__)
// Asked at run time, so that one program runs with or without the instruction.
RecordsBody ChooseRecords() {
  return __builtin_cpu_supports("sse4.2") ? RecordsInstruction : RecordsBytes;
}
CrcBody ChooseCrc() { return __builtin_cpu_supports("sse4.2") ? CrcInstruction : CrcBytes; }
#else
RecordsBody ChooseRecords() { return RecordsBytes; }
CrcBody ChooseCrc() { return CrcBytes; }
#endif
// Set during static initialisation, so no other file's static initialiser may ask for a checksum:
// this pointer could still be null then. The same holds for crc_body.
const RecordsBody records_body = ChooseRecords();

const CrcBody crc_body = ChooseCrc();

// --- bytes in and out ------------------------------------------------------

void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void PutVarint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}
constexpr std::size_t kShortName = 255;
// Whole, never cut: its length in one byte, or two in a wide entry.
void PutName(std::vector<std::uint8_t>& out, const std::string& name, bool wide = false) {
  Put(out, name.size(), wide ? 2 : 1);
  out.insert(out.end(), name.begin(), name.end());
}
bool AnyLong(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& name) { return name.size() > kShortName; });
}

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

// The inverse of KindCode. The codes are stored in the file; an unknown one gives null, which
// callers turn into a refused entry.
const RecordFileKind* KindOf(std::uint64_t code) {
  if (code == 0) return &kHdrKind;
  if (code == 1) return &kIdxKind;
  return nullptr;
}
// Compares addresses, not contents: the kind passed must be kHdrKind or kIdxKind itself, as a copy
// of kIdxKind would be coded 0.
std::uint8_t KindCode(const RecordFileKind& kind) { return &kind == &kIdxKind ? 1 : 0; }

// A record file's own name in its directory, of its kind: never a path,
// never another kind's file.
bool FitName(const std::string& name, const RecordFileKind& kind) {
  return fs::IsPlainName(name) && fs::ExtensionIs(name, kind.Extension) &&
         TempName(name) != name;
}

// --- entries ---------------------------------------------------------------

struct RawEntry {
  std::uint8_t type;
  // Points into the buffer given to ForEachEntry, which must outlive the entry; Kept relies on
  // that when it stores entries for later.
  const std::uint8_t* payload;
  std::size_t size;
  std::size_t offset;  // of its frame
  std::size_t length;  // of its frame
};

// Calls `take` for each whole entry, in order, and `damaged` for each
// stretch of bytes that is none, found again at the next whole entry.
template <typename Take, typename Damaged>
void ForEachEntry(const std::uint8_t* data, std::size_t size, Take take, Damaged damaged) {
  std::size_t pos = 0;
  // SIZE_MAX means that no damaged stretch is open.
  std::size_t bad_from = SIZE_MAX;
  auto whole_at = [&](std::size_t at, std::size_t& payload) {
    // The space is tested before the magic and the length are read, and as a remainder, so that
    // neither a short tail nor a large length leads past the end.
    if (size - at < kFrame || std::memcmp(data + at, kMagic, 4) != 0) return false;
    payload = data[at + 5] | std::size_t{data[at + 6]} << 8 | std::size_t{data[at + 7]} << 16;
    if (payload > kMaxPayload || size - at - kFrame < payload) return false;
    const std::uint8_t* crc_at = data + at + 8 + payload;
    const std::uint32_t stored = crc_at[0] | std::uint32_t{crc_at[1]} << 8 |
                                 std::uint32_t{crc_at[2]} << 16 | std::uint32_t{crc_at[3]} << 24;
    // Covers type and length as well as payload, so a changed type or length is found too.
    return Crc32c(0, data + at + 4, 4 + payload) == stored;
  };
  while (pos < size) {
    std::size_t payload = 0;
    if (whole_at(pos, payload)) {
      // A stretch is reported once, when the next whole entry shows where it ends.
      if (bad_from != SIZE_MAX) damaged(bad_from, pos);
      bad_from = SIZE_MAX;
      take(RawEntry{data[pos + 4], data + pos + 8, payload, pos, kFrame + payload});
      pos += kFrame + payload;
      continue;
    }
    if (bad_from == SIZE_MAX) bad_from = pos;
    // Goes on from the very next byte rather than by the entry's stated length, which may itself
    // be wrong, so that a bad length can't hide the whole entries behind it.
    const void* next = std::memchr(data + pos + 1, kMagic[0], size - pos - 1);
    pos = next ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - data) : size;
  }
  // Damage that runs to the end, such as an entry cut off in the middle of a write.
  if (bad_from != SIZE_MAX) damaged(bad_from, size);
}

// The run an entry belongs to (every entry but the header begins with it).
bool SerialOf(const RawEntry& entry, std::uint32_t& serial) {
  if (entry.type == type::kHeader || entry.size < 4) return false;
  Cursor in(entry.payload, entry.size);
  serial = static_cast<std::uint32_t>(in.Get(4));
  return true;
}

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
                                    std::size_t bytes, bool idle = true) {
  std::map<std::uint32_t, std::size_t> undo_bytes;  // by the run undone
  for (const Kept& run : order) {
    if (run.undo) undo_bytes[run.undoes] += run.bytes;
  }
  std::set<std::uint32_t> keep;
  std::size_t counted = 0, total = 0;
  for (auto it = order.rbegin(); it != order.rend() && counted < runs; ++it) {
    if (it->undo) continue;
    if (it->idle) {
      if (idle) keep.insert(it->serial);
      continue;
    }
    const std::size_t size = it->bytes + undo_bytes[it->serial];
    if (counted > 0 && total + size > bytes) break;
    keep.insert(it->serial);
    total += size;
    ++counted;
  }
  // However many runs came since, a run whose group is not finished stays
  // until recovery finishes it: no later run may hide it.
  for (const Kept& run : order) {
    if (run.open && !run.undo) keep.insert(run.serial);
  }
  for (const Kept& run : order) {
    if (run.undo && keep.count(run.undoes)) keep.insert(run.serial);
  }
  return keep;
}

// Each serial's part of the raw entries, in order of first appearance.
std::vector<Kept> KeptOf(const std::vector<RawEntry>& entries) {
  std::vector<Kept> order;
  std::map<std::uint32_t, std::size_t> at;
  // Per serial: whether its first entry was seen, a file or a give-up, and
  // its groups (kind and number) not ended.
  std::map<std::uint32_t, std::pair<bool, bool>> seen;
  std::map<std::uint32_t, std::set<std::uint64_t>> open;
  for (const RawEntry& entry : entries) {
    std::uint32_t serial = 0;
    if (!SerialOf(entry, serial)) continue;
    auto [found, added] = at.emplace(serial, order.size());
    if (added) order.push_back({serial});
    Kept& run = order[found->second];
    run.bytes += entry.length;
    if (entry.type == type::kRun && entry.size >= 9) {
      run.undo = entry.payload[4] == static_cast<std::uint8_t>(JournalRunKind::Undo);
      Cursor in(entry.payload + 5, 4);
      run.undoes = static_cast<std::uint32_t>(in.Get(4));
      seen[serial].first = true;
    }
    if (entry.type == type::kFile || entry.type == type::kGaveUp) seen[serial].second = true;
    const bool group_line =
        entry.type == type::kGroup || entry.type == (type::kGroup | type::kWide);
    if ((group_line || entry.type == type::kGroupEnd) && entry.size >= 9) {
      Cursor in(entry.payload + 4, 5);
      const std::uint64_t group = in.Get(5);
      if (group_line) {
        open[serial].insert(group);
      } else {
        open[serial].erase(group);
      }
    }
  }
  for (Kept& run : order) {
    run.idle = !run.undo && seen[run.serial].first && !seen[run.serial].second &&
               open[run.serial].empty();
    run.open = !open[run.serial].empty();
  }
  return order;
}

// What is known of a file while its entries are read.
struct PartialFile {
  std::vector<DateRun> dates;
  std::uint64_t next = 0;  // the record its next chunk must begin at
  // Counts chunks after a gap as well; File compares it with the number the writer stored.
  std::uint32_t chunks = 0;
  bool bad = false;
};

struct Parser {
  JournalDetail detail;
  std::vector<JournalRun> runs;  // in order of first appearance
  std::map<std::uint32_t, std::size_t> index;
  std::map<std::pair<std::size_t, std::uint32_t>, PartialFile> partial;
  std::vector<std::string> damage;
  std::uint32_t newest_version = 0;  // of the headers read

  JournalRun& RunOf(std::uint32_t serial) {
    auto found = index.find(serial);
    if (found != index.end()) return runs[found->second];
    index[serial] = runs.size();
    runs.emplace_back();
    runs.back().Serial = serial;
    return runs.back();
  }
  void NotUnderstood(const RawEntry& entry, JournalRun* run) {
    damage.push_back("the entry at byte " + std::to_string(entry.offset) +
                     " is not understood");
    if (run != nullptr) run->Damaged = true;
  }
  void Take(const RawEntry& entry) {
    if (entry.type == type::kHeader) {
      Cursor in(entry.payload, entry.size);
      const std::uint32_t version = static_cast<std::uint32_t>(in.Get(4));
      if (in.Ok()) newest_version = std::max(newest_version, version);
      return;
    }
    std::uint32_t serial = 0;
    if (!SerialOf(entry, serial)) return NotUnderstood(entry, nullptr);
    JournalRun& run = RunOf(serial);
    Cursor in(entry.payload + 4, entry.size - 4);
    std::uint8_t kind_of_entry = entry.type;
    if (type::IsWide(kind_of_entry)) {
      kind_of_entry &= static_cast<std::uint8_t>(~type::kWide);
      in.WideNames();
    }
    if (!Read(kind_of_entry, in, run, index[serial]) || !in.Ok() || !in.AtEnd()) {
      NotUnderstood(entry, &run);
    }
  }
  bool Read(std::uint8_t kind_of_entry, Cursor& in, JournalRun& run, std::size_t at) {
    switch (kind_of_entry) {
      case type::kRun: {
        if (run.HeaderKnown) return false;  // a serial given twice
        const std::uint64_t kind = in.Get(1);
        if (kind > 1) return false;
        run.Kind = static_cast<JournalRunKind>(kind);
        run.Undoes = static_cast<std::uint32_t>(in.Get(4));
        run.Started = static_cast<std::int64_t>(in.Get(8));
        run.Date = static_cast<UploadDate>(in.Get(4));
        const std::uint64_t areas = in.Get(2);
        for (std::uint64_t i = 0; i < areas && in.Ok(); ++i) run.Areas.push_back(in.Name());
        run.HeaderKnown = in.Ok();
        return true;
      }
      case type::kDamageDropped:
        run.Damaged = true;
        return true;
      case type::kAreas: {
        if (!run.HeaderKnown) return false;
        in.WideNames();
        const std::uint64_t areas = in.Get(2);
        for (std::uint64_t i = 0; i < areas && in.Ok(); ++i) run.Areas.push_back(in.Name());
        return in.Ok();
      }
      case type::kDirectory: {
        const RecordFileKind* kind = KindOf(in.Get(1));
        if (kind == nullptr) return false;
        JournalDirectory& dir = run.Directories[KindCode(*kind)];
        dir.Id.Device = in.Get(8);
        dir.Id.Inode = in.Get(8);
        dir.Known = in.Ok();
        return true;
      }
      case type::kGroup: {
        JournalGroup group;
        group.Kind = KindOf(in.Get(1));
        group.Number = static_cast<std::uint32_t>(in.Get(4));
        const std::uint64_t count = in.Get(2);
        if (group.Kind == nullptr) return false;
        for (std::uint64_t i = 0; i < count && in.Ok(); ++i) {
          JournalGroupFile file;
          file.Name = in.Name();
          file.Temp = in.Name();
          file.Inode = in.Get(8);
          file.Size = static_cast<std::int64_t>(in.Get(8));
          if (!in.Ok() || !FitName(file.Name, *group.Kind) || TempName(file.Name) != file.Temp ||
              file.Size < 0) {
            return false;
          }
          group.Files.push_back(std::move(file));
        }
        if (!in.Ok()) return false;
        run.Groups.push_back(std::move(group));
        return true;
      }
      case type::kDates:
        return detail == JournalDetail::GroupsOnly || Dates(in, at);
      case type::kFile:
        run.Rewrote = true;
        return detail == JournalDetail::GroupsOnly || File(in, run, at);
      case type::kGroupEnd: {
        const RecordFileKind* kind = KindOf(in.Get(1));
        const std::uint32_t number = static_cast<std::uint32_t>(in.Get(4));
        if (kind == nullptr || !in.Ok()) return false;
        for (JournalGroup& group : run.Groups) {
          if (group.Number == number && group.Kind == kind) group.Finished = true;
        }
        return true;
      }
      case type::kRunEnd:
        run.Finished = true;
        return true;
      case type::kUndone:
        run.Undone = true;
        return true;
      case type::kGaveUp: {
        run.GivenUpFrom = static_cast<std::uint32_t>(in.Get(4));
        const std::uint64_t size = in.Get(2);
        std::string reason;
        for (std::uint64_t i = 0; i < size && in.Ok(); ++i) {
          reason.push_back(static_cast<char>(in.Get(1)));
        }
        if (!in.Ok()) return false;
        run.GivenUp = true;
        run.GivenUpReason = std::move(reason);
        return true;
      }
      case type::kUndonePart: {
        // The newest mark says what is left.
        const std::uint64_t flags = in.Get(1);
        const std::uint64_t count = in.Get(2);
        std::vector<JournalLeft> left;
        for (std::uint64_t i = 0; i < count && in.Ok(); ++i) {
          JournalLeft file;
          file.Kind = KindOf(in.Get(1));
          file.Name = in.Name();
          if (!in.Ok() || file.Kind == nullptr || !FitName(file.Name, *file.Kind)) return false;
          left.push_back(std::move(file));
        }
        if (!in.Ok() || flags > 1) return false;
        run.UndonePart = true;
        run.MayLack = flags == 1;
        run.Left = std::move(left);
        return true;
      }
      default:
        return false;
    }
  }
  bool Dates(Cursor& in, std::size_t at) {
    const std::uint32_t number = static_cast<std::uint32_t>(in.Get(4));
    const std::uint64_t first = in.Get(8);
    if (!in.Ok()) return false;
    PartialFile& file = partial[{at, number}];
    ++file.chunks;
    if (file.bad || first != file.next) {
      file.bad = true;  // a chunk before it is missing
      return true;
    }
    while (!in.AtEnd() && in.Ok()) {
      const std::uint64_t head = in.Varint();
      const std::uint64_t count = head >> 1;
      if (count == 0 || count > UINT32_MAX) return file.bad = true, false;
      if (head & 1) {
        file.dates.push_back({static_cast<std::uint32_t>(count), static_cast<UploadDate>(in.Get(4))});
      } else {
        if (count > kLiteralMost) return file.bad = true, false;
        for (std::uint64_t i = 0; i < count && in.Ok(); ++i) {
          file.dates.push_back({1, static_cast<UploadDate>(in.Get(4))});
        }
      }
      file.next += count;
    }
    if (!in.Ok()) file.bad = true;
    return in.Ok();
  }
  bool File(Cursor& in, JournalRun& run, std::size_t at) {
    const std::uint32_t number = static_cast<std::uint32_t>(in.Get(4));
    JournalFile file;
    file.Kind = KindOf(in.Get(1));
    file.Name = in.Name();
    const std::uint64_t records = in.Get(8);
    file.Size = static_cast<std::int64_t>(in.Get(8));
    file.Checksum = static_cast<std::uint32_t>(in.Get(4));
    const std::uint32_t chunks = static_cast<std::uint32_t>(in.Get(4));
    if (!in.Ok() || file.Kind == nullptr || !FitName(file.Name, *file.Kind) ||
        records > static_cast<std::uint64_t>(INT64_MAX) || file.Size < 0 ||
        static_cast<std::uint64_t>(file.Size) / file.Kind->RecordSize != records ||
        static_cast<std::uint64_t>(file.Size) % file.Kind->RecordSize != 0) {
      return false;
    }
    file.Records = static_cast<std::int64_t>(records);
    auto found = partial.find({at, number});
    PartialFile none;
    PartialFile& dates = found != partial.end() ? found->second : none;
    file.Damaged = dates.bad || dates.chunks != chunks || dates.next != records;
    if (!file.Damaged) file.OldDates = std::move(dates.dates);
    if (file.Damaged) run.Damaged = true;
    if (found != partial.end()) partial.erase(found);
    run.Files.push_back(std::move(file));
    return true;
  }
};

}  // namespace

// The inversions cancel between calls, so a CRC can be continued: Crc32c(Crc32c(0, a), b) is that
// of a followed by b. Start with 0.
std::uint32_t Crc32c(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return ~crc_body(~crc, data, size);
}

// The result can be passed in again as `sum` to go on with the next records of the same file. The
// 0 is a date to compare with, and that answer is dropped.
std::uint32_t RecordsChecksum(std::uint32_t sum, const std::uint8_t* records,
                              std::size_t count, const RecordFileKind& kind) {
  return records_body(sum, records, count, kind.RecordSize, kind.DateOffset, 0).sum;
}

const JournalGroup* JournalRun::OpenGroup() const {
  // A run stopped by a failure ends with its group open: its end says only
  // that the journal holds all the run did.
  if (Groups.empty() || Groups.back().Finished) return nullptr;
  return &Groups.back();
}

JournalContents ParseJournal(const std::uint8_t* data, std::size_t size,
                             JournalDetail detail) {
  Parser parser{detail, {}, {}, {}, {}};
  ForEachEntry(
      data, size, [&](const RawEntry& entry) { parser.Take(entry); },
      [&](std::size_t from, std::size_t to) {
        parser.damage.push_back("bytes " + std::to_string(from) + " to " +
                                std::to_string(to) + " are no whole entry");
      });
  JournalContents contents;
  std::vector<Kept> order;
  for (const JournalRun& run : parser.runs) {
    contents.LastSerial = std::max(contents.LastSerial, run.Serial);
    const bool undo = run.HeaderKnown && run.Kind == JournalRunKind::Undo;
    const bool open = std::any_of(run.Groups.begin(), run.Groups.end(),
                                  [](const JournalGroup& group) { return !group.Finished; });
    order.push_back({run.Serial, undo, run.Undoes, 0,
                     run.HeaderKnown && !undo && !run.Rewrote && !run.GivenUp && !open, open});
  }
  // Runs beyond the bound are none of the journal's: the newest are kept.
  const std::set<std::uint32_t> keep = KeptSerials(order, kJournalRuns, SIZE_MAX);
  for (auto it = parser.runs.rbegin(); it != parser.runs.rend(); ++it) {
    if (keep.count(it->Serial)) contents.Runs.push_back(std::move(*it));
  }
  contents.Damage = std::move(parser.damage);
  contents.Version = parser.newest_version;
  return contents;
}

namespace {
std::string NewerWords(std::uint32_t version) {
  return "was written by a newer restamp (its format " + std::to_string(version) +
         ", this one knows " + std::to_string(kJournalVersion) + "); that restamp reads it";
}
}  // namespace

std::string OwnFileWords(const fs::Failure& failure, const std::string& what) {
  return what.empty() ? fs::FailureReason(failure) : what + " stands in its place";
}

std::string JournalDamagedPath(const std::string& base_directory) {
  return JournalPath(base_directory) + ".DAMAGED";
}

bool DamagedJournalKept(const std::string& base_directory) {
  fs::Identity id;
  return fs::IdentifyPath(JournalDamagedPath(base_directory), id) == 0;
}

std::size_t JournalLineBytes(const std::string& name) {
  return 2 + name.size() + 2 + TempName(name).size() + 16;
}

std::string JournalPath(const std::string& base_directory) {
  std::string path = base_directory;
  // Either separator at the end is accepted, so that a directory given with '/' does not get a
  // second one.
  if (path.empty() || (path.back() != '/' && path.back() != fs::ShownSeparator())) {
    path += fs::ShownSeparator();
  }
  return path + std::string(kJournalName);
}

fs::Failure ReadJournal(const std::string& base_directory, JournalContents& out,
                            JournalDetail detail) {
  out = JournalContents{};
  const std::string path = JournalPath(base_directory);
  fs::File in;
  std::string what;
  fs::Failure failure = fs::File::OpenOwnFileToRead(path, in, &what);
  // None yet, or no base directory to hold one (said by the caller).
  if (failure == fs::code::kFileNotFound || failure == fs::code::kPathNotFound) return 0;
  std::vector<std::uint8_t> bytes;
  if (failure == 0) failure = in.ReadWhole(bytes, kMostJournal);
  if (failure == fs::code::kShortWrite) {
    out.Unreadable = kTooLarge;
    return fs::code::kShortRead;
  }
  if (failure != 0) {
    out.Unreadable = OwnFileWords(failure, what);
    return failure;
  }
  JournalContents read = ParseJournal(bytes.data(), bytes.size(), detail);
  if (read.Version > kJournalVersion) {
    out.Unreadable = NewerWords(read.Version);
    return fs::code::kAccessDenied;
  }
  out = std::move(read);
  return 0;
}

// --- the writer ------------------------------------------------------------

void JournalWriter::Entry(std::uint8_t kind_of_entry, const std::vector<std::uint8_t>& payload) {
  if (!active_) return;
  // Never written past what the reader takes (a group ends in time).
  if (payload.size() > kMaxPayload) {
    failure_words_ = "an entry would be larger than restamp reads";
    return Fail(fs::code::kShortWrite);
  }
  const std::size_t start = out_.size();
  out_.insert(out_.end(), kMagic, kMagic + 4);
  out_.push_back(kind_of_entry);
  Put(out_, payload.size(), 3);
  out_.insert(out_.end(), payload.begin(), payload.end());
  Put(out_, Crc32c(0, out_.data() + start + 4, 4 + payload.size()), 4);
  if (out_.size() >= kOutBytes) {
    if (fs::Failure failure = Drain()) Fail(failure);
  }
}

fs::Failure JournalWriter::Drain() {
  if (out_.empty()) return 0;
  fs::Failure failure = file_.Append(out_.data(), out_.size());
  out_.clear();
  if (failure == 0 && started_) {
    run_written_ = true;  // the run's own entry is the first after the start
    KeepRoomToGiveUp();
  }
  return failure;
}

// The room taken at the start, taken again past the new end.
void JournalWriter::KeepRoomToGiveUp() {
  if (started_) (void)file_.KeepRoom(kGiveUpRoom);
}

fs::Failure JournalWriter::DrainAndSync() {
  fs::Failure failure = Drain();
  return failure != 0 ? failure : file_.Sync();
}

namespace {

// The four bytes SerialOf reads back; every payload but the header's starts with them.
std::vector<std::uint8_t> SerialPayload(std::uint32_t serial) {
  std::vector<std::uint8_t> payload;
  Put(payload, serial, 4);
  return payload;
}

// Builds the same frame as Entry, but on its own, for a header that does not pass through out_.
// The two and ForEachEntry must agree on the layout.
std::vector<std::uint8_t> Framed(std::uint8_t kind_of_entry,
                                 const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> out(kMagic, kMagic + 4);
  out.push_back(kind_of_entry);
  Put(out, payload.size(), 3);
  out.insert(out.end(), payload.begin(), payload.end());
  Put(out, Crc32c(0, out.data() + 4, 4 + payload.size()), 4);
  return out;
}

std::vector<std::uint8_t> HeaderEntry() {
  std::vector<std::uint8_t> payload;
  Put(payload, kJournalVersion, 4);
  return Framed(type::kHeader, payload);
}

// The journal's whole entries, of its newest `runs` runs within
// kJournalKeepBytes and their undos, after a header: what a rewrite keeps.
// The runs whose entries stand on either side of damaged bytes are marked
// damaged in it, since the bytes dropped may have been theirs.
std::vector<std::uint8_t> KeptBytes(const std::vector<std::uint8_t>& bytes, std::size_t runs) {
  std::vector<RawEntry> entries;
  std::set<std::uint32_t> beside_damage;
  std::uint32_t last = 0;
  bool after_damage = false;
  ForEachEntry(
      bytes.data(), bytes.size(),
      [&](const RawEntry& entry) {
        std::uint32_t serial = 0;
        if (!SerialOf(entry, serial)) return;
        entries.push_back(entry);
        if (after_damage) beside_damage.insert(serial);
        after_damage = false;
        last = serial;
      },
      [&](std::size_t, std::size_t) {
        if (last != 0) beside_damage.insert(last);
        after_damage = true;
      });
  const std::set<std::uint32_t> keep =
      KeptSerials(KeptOf(entries), runs, kJournalKeepBytes, false);
  std::vector<std::uint8_t> out = HeaderEntry();
  for (const RawEntry& entry : entries) {
    std::uint32_t serial = 0;
    SerialOf(entry, serial);
    if (keep.count(serial)) {
      out.insert(out.end(), bytes.data() + entry.offset,
                 bytes.data() + entry.offset + entry.length);
    }
  }
  for (std::uint32_t serial : beside_damage) {
    if (!keep.count(serial)) continue;
    const std::vector<std::uint8_t> mark = Framed(type::kDamageDropped, SerialPayload(serial));
    out.insert(out.end(), mark.begin(), mark.end());
  }
  return out;
}

// Whether some bytes are no whole entry.
bool HasDamage(const std::vector<std::uint8_t>& bytes) {
  bool damaged = false;
  ForEachEntry(bytes.data(), bytes.size(), [](const RawEntry&) {},
               [&](std::size_t, std::size_t) { damaged = true; });
  return damaged;
}

// Whether the bytes are a header and whole entries that a rewrite to
// `runs` runs would keep whole, so that appending keeps the journal within
// its bounds.
bool Appendable(const std::vector<std::uint8_t>& bytes, std::size_t runs) {
  bool damaged = false, first = true, header = false;
  std::vector<RawEntry> entries;
  ForEachEntry(
      bytes.data(), bytes.size(),
      [&](const RawEntry& entry) {
        if (first) header = entry.type == type::kHeader && entry.offset == 0;
        first = false;
        std::uint32_t serial = 0;
        if (SerialOf(entry, serial)) entries.push_back(entry);
      },
      [&](std::size_t, std::size_t) { damaged = true; });
  if (!header || damaged || bytes.size() > kJournalKeepBytes) return false;
  const std::vector<Kept> order = KeptOf(entries);
  return KeptSerials(order, runs, kJournalKeepBytes, false).size() == order.size();
}

}  // namespace

// Giving up, the run says so in the room kept for it, so that an undo
// knows from which group on the journal lacks the run's files.
void JournalWriter::Fail(fs::Failure code) {
  if (!active_) return;
  gave_up_ = code;
  gave_up_reason_ = failure_words_.empty() ? fs::FailureReason(code) : failure_words_;
  active_ = false;
  out_.clear();
  if (run_written_) {
    std::vector<std::uint8_t> payload = SerialPayload(serial_);
    Put(payload, in_group_ ? groups_ - 1 : groups_, 4);
    const std::string reason = gave_up_reason_.substr(0, kReasonMost);
    Put(payload, reason.size(), 2);
    payload.insert(payload.end(), reason.begin(), reason.end());
    const std::vector<std::uint8_t> entry = Framed(type::kGaveUp, payload);
    if (file_.Append(entry.data(), entry.size()) == 0) (void)file_.Sync();
  }
  (void)file_.Close();
  runend::NoteAtEnd("restamp: " + path_ + ": could not be written: " + gave_up_reason_ +
                    "; the run went on without it, and what it did from here on "
                    "can't be undone");
}

fs::Failure JournalWriter::Begin(const std::string& base_directory,
                                     const JournalRunHeader& header) {
  // The standard three, the lock, the copy and the new file of a file at a
  // time, the directory's flush and the journal's own.
  if (fs::OpenFileLimit() < 8) return fs::TooManyOpenFiles();
  base_ = base_directory;
  path_ = JournalPath(base_directory);
  header_ = header;
  if (fs::Failure failure = fs::CanCreateIn(base_directory)) return failure;
  // Opening the journal there changes nothing, and proves it is one.
  fs::File look;
  std::string what;
  fs::Failure failure = fs::File::OpenOwnFileToRead(path_, look, &what);
  // Closed first: on Windows its handle shares reading only.
  if (failure == 0) failure = look.Close();
  if (failure == 0) failure = fs::File::OpenOwnFile(path_, file_, &what);
  if (failure != 0 && failure != fs::code::kFileNotFound) {
    failure_words_ = OwnFileWords(failure, what);
    return failure;
  }
  active_ = true;
  started_ = false;
  return 0;
}

fs::Failure JournalWriter::Start() {
  started_ = true;
  if (!file_.IsOpen()) {
    std::string what;
    if (fs::Failure failure = fs::File::OpenOwnFile(path_, file_, &what)) {
      failure_words_ = OwnFileWords(failure, what);
      return failure;
    }
  }
  file_.TakeOwnerOf(base_);
  std::vector<std::uint8_t> bytes;
  if (fs::Failure failure = file_.ReadWhole(bytes, kMostJournal)) {
    if (failure == fs::code::kShortWrite) failure_words_ = kTooLarge;
    return failure;
  }
  const JournalContents contents =
      ParseJournal(bytes.data(), bytes.size(), JournalDetail::GroupsOnly);
  // Never appended to, nor trimmed, by a build that can't read it all.
  if (contents.Version > kJournalVersion) {
    failure_words_ = NewerWords(contents.Version);
    return fs::code::kAccessDenied;
  }
  if (bytes.empty()) {
    // A new journal: its name on stable storage with its first entry.
    const std::vector<std::uint8_t> head = HeaderEntry();
    fs::Failure failure = file_.Append(head.data(), head.size());
    if (failure == 0) failure = file_.Sync();
    if (failure == 0) failure = fs::SyncDirectory(base_);
    if (failure != 0) return failure;
  } else if (!Appendable(bytes, kJournalRuns)) {
    // Written whole beside it and renamed over it: a cut leaves the old
    // journal or the new one, never a part of either. The newest runs are
    // kept whole, since this one may change nothing; the reader's bound
    // leaves out the oldest while it holds one more.
    const std::vector<std::uint8_t> kept = KeptBytes(bytes, kJournalRuns);
    // Damage is never dropped unseen: the whole journal first goes aside.
    if (HasDamage(bytes)) {
      const std::string aside = JournalDamagedPath(base_);
      fs::File damaged;
      fs::Failure failure = fs::File::OpenOwnFile(aside, damaged);
      if (failure == 0) damaged.TakeOwnerOf(base_);
      if (failure == 0) failure = damaged.Append(bytes.data(), bytes.size());
      if (failure == 0) failure = damaged.Sync();
      if (failure == 0) failure = damaged.Close();
      if (failure == 0) failure = fs::SyncDirectory(base_);
      if (failure != 0) {
        failure_words_ = "its damaged part could not be kept aside in " + aside + ": " +
                         fs::FailureReason(failure);
        return failure;
      }
      runend::NoteAtEnd("restamp: " + aside + ": " + std::string(kDamagedKeptWords));
    }
    const std::string fresh = path_ + ".NEW";
    fs::File out;
    fs::Failure failure = fs::EraseOwnFile(fresh);
    if (failure == 0) failure = fs::File::CreateOwnFile(fresh, out);
    if (failure == 0) out.TakeOwnerOf(base_);
    if (failure == 0) failure = out.Append(kept.data(), kept.size());
    if (failure == 0) failure = out.Sync();
    if (failure == 0) failure = out.Close();
    if (failure == 0) failure = fs::ReplaceOwnFile(fresh, path_);
    if (failure == 0) failure = fs::SyncDirectory(base_);
    if (failure == 0) failure = file_.Close();
    if (failure == 0) failure = fs::File::OpenOwnFile(path_, file_);
    if (failure != 0) return failure;
  }
  // On a full disk the run's start fails here, before its first change,
  // rather than a give-up later.
  if (fs::Failure failure = file_.KeepRoom(kGiveUpRoom)) return failure;
  serial_ = contents.LastSerial + 1;
  std::vector<std::uint8_t> payload = SerialPayload(serial_);
  payload.push_back(static_cast<std::uint8_t>(header_.Kind));
  Put(payload, header_.Undoes, 4);
  Put(payload, static_cast<std::uint64_t>(header_.Started), 8);
  Put(payload, header_.Date, 4);
  // As many areas as one entry holds; the rest in entries of their own.
  const bool wide = AnyLong(header_.Areas);
  std::size_t taken = 0, entry_bytes = payload.size() + 2;
  while (taken < header_.Areas.size() && taken < 0xFFFF &&
         entry_bytes + 2 + header_.Areas[taken].size() <= kMaxPayload) {
    entry_bytes += 2 + header_.Areas[taken++].size();
  }
  Put(payload, taken, 2);
  for (std::size_t i = 0; i < taken; ++i) PutName(payload, header_.Areas[i], wide);
  Entry(wide ? type::Wide(type::kRun) : type::kRun, payload);
  while (taken < header_.Areas.size()) {
    std::vector<std::uint8_t> more = SerialPayload(serial_);
    std::vector<std::uint8_t> names;
    std::size_t count = 0;
    while (taken < header_.Areas.size() && count < 0xFFFF &&
           more.size() + 2 + names.size() + 2 + header_.Areas[taken].size() <= kMaxPayload) {
      PutName(names, header_.Areas[taken++], true);
      ++count;
    }
    Put(more, count, 2);
    more.insert(more.end(), names.begin(), names.end());
    Entry(type::kAreas, more);
  }
  // What was said before the start (the pass directory) follows.
  for (const auto& [kind_of_entry, rest] : waiting_) {
    std::vector<std::uint8_t> entry = SerialPayload(serial_);
    entry.insert(entry.end(), rest.begin(), rest.end());
    Entry(kind_of_entry, entry);
  }
  waiting_.clear();
  return 0;
}

fs::Failure JournalWriter::OpenForMarks(const std::string& base_directory) {
  path_ = JournalPath(base_directory);
  base_ = base_directory;
  fs::File look;
  std::string what;
  fs::Failure failure = fs::File::OpenOwnFileToRead(path_, look, &what);
  // Closed first: on Windows its handle shares reading only.
  if (failure == 0) failure = look.Close();
  if (failure == 0) failure = fs::File::OpenOwnFile(path_, file_, &what);
  if (failure != 0) {
    failure_words_ = OwnFileWords(failure, what);
    return failure;
  }
  active_ = true;
  started_ = true;
  return 0;
}

// Records the current directory, so the pass must have changed to its own before the call.
void JournalWriter::PassDirectory(const RecordFileKind& kind) {
  if (!active_) return;
  fs::Identity id;
  if (fs::IdentifyPath(".", id) != 0) return;  // no identity: the journal is not used there
  std::vector<std::uint8_t> payload;
  payload.push_back(KindCode(kind));
  Put(payload, id.Device, 8);
  Put(payload, id.Inode, 8);
  if (!started_) {
    waiting_.emplace_back(type::kDirectory, std::move(payload));
    return;
  }
  std::vector<std::uint8_t> entry = SerialPayload(serial_);
  entry.insert(entry.end(), payload.begin(), payload.end());
  Entry(type::kDirectory, entry);
}

fs::Failure JournalWriter::StartNow() {
  if (!active_ || started_) return 0;
  const bool existed = file_.IsOpen();
  fs::Failure failure = Start();
  if (failure == 0) failure = DrainAndSync();
  if (failure == 0) return 0;
  if (failure_words_.empty()) failure_words_ = fs::FailureReason(failure);
  active_ = false;
  out_.clear();
  (void)file_.Close();
  // Nothing of it is any run's yet.
  if (!existed) (void)fs::EraseOwnFile(path_);
  return failure;
}

void JournalWriter::StartRun() {
  // Made at the first change: a run that changes nothing leaves no journal.
  if (!active_ || started_) return;
  if (fs::Failure failure = Start()) Fail(failure);
}

void JournalWriter::BeginGroup(const RecordFileKind& kind,
                               const std::vector<JournalGroupFile>& files) {
  StartRun();
  if (!active_) return;
  std::vector<std::uint8_t> payload = SerialPayload(serial_);
  payload.push_back(KindCode(kind));
  in_group_ = true;
  Put(payload, groups_++, 4);
  Put(payload, files.size(), 2);
  const bool wide = std::any_of(files.begin(), files.end(), [](const JournalGroupFile& file) {
    return file.Name.size() > kShortName || file.Temp.size() > kShortName;
  });
  for (const JournalGroupFile& file : files) {
    PutName(payload, file.Name, wide);
    PutName(payload, file.Temp, wide);
    Put(payload, file.Inode, 8);
    Put(payload, static_cast<std::uint64_t>(file.Size), 8);
  }
  Entry(wide ? type::Wide(type::kGroup) : type::kGroup, payload);
  if (fs::Failure failure = DrainAndSync()) Fail(failure);
}

// Must precede a file's first Records. files_ is left alone, as it numbers the files over the
// whole run, and run_date_ means nothing while run_count_ is 0.
void JournalWriter::BeginFile() {
  chunk_.clear();
  literal_.clear();
  chunk_first_ = 0;
  records_ = 0;
  chunks_ = 0;
  run_count_ = 0;
  checksum_ = 0;
}

void JournalWriter::Records(const std::uint8_t* records, std::size_t count,
                            const RecordFileKind& kind) {
  if (!active_ || count == 0) return;
  const std::uint8_t* field = records + kind.DateOffset;
  // The common case, the whole buffer one run of the date before it (or
  // of its first record's), is found while summing.
  const UploadDate expected = run_count_ > 0 ? run_date_ : DateAt(field);
  const RecordsSum taken =
      records_body(checksum_, records, count, kind.RecordSize, kind.DateOffset, expected);
  checksum_ = taken.sum;
  // Added in 64 bits so that the sum can't wrap; the limit keeps run_count_ well inside its 32
  // bits.
  if (taken.all_expected && run_count_ + std::uint64_t{count} < UINT32_MAX / 2) {
    // True only at the file's first records. PushDate opens the run with one record and the others
    // are added below: 1000 records of one date give 1 and then 999.
    if (run_count_ == 0) {
      PushDate(expected);
      --count;
    }
    run_count_ += static_cast<std::uint32_t>(count);
    return;
  }
  // The buffer holds more than one date, or the run is full. The sum is already taken, so only the
  // dates are gone through again.
  for (std::size_t i = 0; i < count; ++i, field += kind.RecordSize) {
    PushDate(DateAt(field));
  }
}

// Runs of one date become one item; the dates between them go as literals.
void JournalWriter::PushDate(UploadDate date) {
  // A run at the limit is closed and another of the same date begun, which reads back the same.
  if (run_count_ > 0 && date == run_date_ && run_count_ < UINT32_MAX / 2) {
    ++run_count_;
    return;
  }
  FlushRun();
  run_date_ = date;
  run_count_ = 1;
}

// A lone date joins the literals; a longer run first writes out the literals waiting before it,
// which keeps the dates in record order. Dates A A A B C C become a run of 3, one literal and a
// run of 2.
void JournalWriter::FlushRun() {
  if (run_count_ == 0) return;
  if (run_count_ == 1) {
    literal_.push_back(run_date_);
    if (literal_.size() == kLiteralMost) FlushLiterals();
  } else {
    FlushLiterals();
    // Room for the longest varint and a date, tested before anything is added, so an item is never
    // split between chunks. EmitDates must also come before records_ grows, as it takes the next
    // chunk's start from it.
    if (chunk_.size() + 10 + 4 > kChunkBytes) EmitDates();
    PutVarint(chunk_, std::uint64_t{run_count_} << 1 | 1);
    Put(chunk_, run_date_, 4);
    records_ += run_count_;
  }
  run_count_ = 0;
}

void JournalWriter::FlushLiterals() {
  if (literal_.empty()) return;
  // The longest item is far smaller than a chunk, so it fits after EmitDates has emptied this one.
  if (chunk_.size() + 3 + 4 * literal_.size() > kChunkBytes) EmitDates();
  PutVarint(chunk_, std::uint64_t{literal_.size()} << 1);
  for (std::uint32_t date : literal_) Put(chunk_, date, 4);
  records_ += literal_.size();
  literal_.clear();
}

void JournalWriter::EmitDates() {
  if (chunk_.empty()) return;
  std::vector<std::uint8_t> payload = SerialPayload(serial_);
  // The number EndFile will give this file; it raises files_ only in the file's own entry, after
  // the last chunk.
  Put(payload, files_, 4);
  Put(payload, chunk_first_, 8);
  payload.insert(payload.end(), chunk_.begin(), chunk_.end());
  Entry(type::kDates, payload);
  ++chunks_;
  // records_ counts what was encoded into chunks, not the dates still waiting in literal_ or the
  // open run, so it is exactly the next chunk's first record. Dates checks this on reading.
  chunk_first_ = records_;
  chunk_.clear();
}

void JournalWriter::EndFile(const RecordFileKind& kind, const std::string& name,
                            std::int64_t size) {
  if (!active_) return;
  FlushRun();
  FlushLiterals();
  EmitDates();
  std::vector<std::uint8_t> payload = SerialPayload(serial_);
  Put(payload, files_++, 4);
  payload.push_back(KindCode(kind));
  const bool wide = name.size() > kShortName;
  PutName(payload, name, wide);
  Put(payload, records_, 8);
  Put(payload, static_cast<std::uint64_t>(size), 8);
  Put(payload, checksum_, 4);
  Put(payload, chunks_, 4);
  Entry(wide ? type::Wide(type::kFile) : type::kFile, payload);
}

// Hands out the file so that the caller can flush it along with the group's files, then report
// through GroupFlushed. What waits in memory is written first, or the flush would miss it. The
// writer keeps ownership; null means there is nothing to flush.
fs::File* JournalWriter::ForGroupFlush() {
  if (!active_) return nullptr;
  if (fs::Failure failure = Drain()) {
    Fail(failure);
    return nullptr;
  }
  return &file_;
}

void JournalWriter::GroupFlushed(fs::Failure result) {
  if (result != 0) Fail(result);
}

void JournalWriter::EndGroup(const RecordFileKind& kind) {
  if (!active_ || groups_ == 0) return;
  in_group_ = false;  // its copies are gone: the journal holds it whole
  std::vector<std::uint8_t> payload = SerialPayload(serial_);
  payload.push_back(KindCode(kind));
  Put(payload, groups_ - 1, 4);
  Entry(type::kGroupEnd, payload);
  if (fs::Failure failure = Drain()) Fail(failure);
}

void JournalWriter::Finish() {
  // A run that never started has no entry to close, and none is made for it.
  if (!active_ || !started_) return;
  Entry(type::kRunEnd, SerialPayload(serial_));
  if (fs::Failure failure = DrainAndSync()) Fail(failure);
}

// Unlike the calls made during a run, this returns the failure as well as passing it to Fail, so
// the caller learns that the mark may not be on stable storage. A writer that gave up earlier
// returns its first cause.
fs::Failure JournalWriter::MarkUndone(std::uint32_t serial) {
  if (!active_) return gave_up_ != 0 ? gave_up_ : fs::Failure(fs::code::kAccessDenied);
  Entry(type::kUndone, SerialPayload(serial));
  fs::Failure failure = DrainAndSync();
  if (failure != 0) Fail(failure);
  return failure;
}

fs::Failure JournalWriter::MarkUndonePart(std::uint32_t serial,
                                          const std::vector<JournalLeft>& left, bool may_lack) {
  if (!active_) return gave_up_ != 0 ? gave_up_ : fs::Failure(fs::code::kAccessDenied);
  std::vector<std::uint8_t> payload = SerialPayload(serial);
  payload.push_back(may_lack ? 1 : 0);
  // A list that would not fit one entry is cut: the files past it are named
  // by the next undo as they are found.
  std::vector<std::uint8_t> names;
  std::size_t count = 0;
  const bool wide = std::any_of(left.begin(), left.end(), [](const JournalLeft& file) {
    return file.Name.size() > kShortName;
  });
  for (const JournalLeft& file : left) {
    if (payload.size() + 2 + names.size() + 3 + file.Name.size() > kMaxPayload ||
        count == 0xFFFF) {
      break;
    }
    names.push_back(KindCode(*file.Kind));
    PutName(names, file.Name, wide);
    ++count;
  }
  Put(payload, count, 2);
  payload.insert(payload.end(), names.begin(), names.end());
  Entry(wide ? type::Wide(type::kUndonePart) : type::kUndonePart, payload);
  fs::Failure failure = DrainAndSync();
  if (failure != 0) Fail(failure);
  return failure;
}

// Writes the same entry as EndGroup but under the serial of an earlier run, flushed at once;
// failures are returned as in MarkUndone.
fs::Failure JournalWriter::MarkGroupFinished(std::uint32_t serial,
                                                 const RecordFileKind& kind,
                                                 std::uint32_t number) {
  if (!active_) return gave_up_ != 0 ? gave_up_ : fs::Failure(fs::code::kAccessDenied);
  std::vector<std::uint8_t> payload = SerialPayload(serial);
  payload.push_back(KindCode(kind));
  Put(payload, number, 4);
  Entry(type::kGroupEnd, payload);
  fs::Failure failure = DrainAndSync();
  if (failure != 0) Fail(failure);
  return failure;
}

}  // namespace stamp
