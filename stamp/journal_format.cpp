/*
 * Builds the journal's framed entries, packs dates compactly, serves a journal's bytes to a scan
 * through a sliding window, and decides which runs are kept when the journal is trimmed. An
 * entry's payload is gathered first and then wrapped by Framed, whose layout and CRC are what
 * WholeEntryAt checks on reading. ForEachEntry draws its bytes from EntryBytes::At, which may
 * shorten the journal's size as it learns where the file really ends. The rest are small helpers
 * for names, kinds, paths and wording.
 */
#include "stamp/journal_format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstring>
#include <map>

#include "fs/paths.h"
#include "fs/survey.h"
#include "stamp/journal_coding.h"

namespace stamp {
namespace journal_coding {

// A name of 255 bytes still fits a one-byte length; one of 256 needs the wide entry.
bool AnyLong(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& name) { return name.size() > kShortName; });
}

// The inverse of KindCode; a code it does not know gives nullptr, which the caller must test for.
const RecordFileKind* KindOf(std::uint64_t code) {
  if (code == 0) return &kHdrKind;
  if (code == 1) return &kIdxKind;
  return nullptr;
}
// Compares addresses, not contents: the argument must be the kIdxKind object itself, as a copy of
// it would be coded 0.
std::uint8_t KindCode(const RecordFileKind& kind) { return &kind == &kIdxKind ? 1 : 0; }

// The last test refuses a name that TempName returns unchanged, since the file and its temporary
// copy would then share one name.
bool FitName(const std::string& name, const RecordFileKind& kind) {
  return fs::IsPlainName(name) && fs::ExtensionIs(name, kind.Extension) &&
         TempName(name) != name;
}

// The window holds held_ bytes of the file from offset from_ on. A returned pointer into it lasts
// only until the next call, which may move or overwrite them. A null result with have = 0 means
// the end or a failed read; Failure() tells which.
const std::uint8_t* EntryBytes::At(std::size_t at, std::size_t want, std::size_t& have) {
  have = 0;
  if (at >= size_) return nullptr;
  want = std::min(std::min(want, kWindow), size_ - at);
  if (data_ != nullptr) {
    have = size_ - at;
    return data_ + at;
  }
  if (at < from_ || at + want > from_ + held_) {
    // What is held from `at` on moves to the window's start; the rest is read.
    if (window_.empty()) window_.resize(kWindow);
    // With a full window from 0 and a call for 65547 bytes at 1000000, the last 48576 bytes held
    // move to the front and up to 1000000 more are read behind them.
    const std::size_t kept = at >= from_ && at < from_ + held_ ? from_ + held_ - at : 0;
    if (kept > 0) std::memmove(window_.data(), window_.data() + (at - from_), kept);
    from_ = at;
    held_ = kept;
    // Fills the window as far as the file goes, not just to want, so that the calls after this one
    // mostly need no read.
    const std::size_t wanted = std::min(kWindow, size_ - at) - held_;
    std::size_t done = 0;
    failure_ = file_->ReadPart(static_cast<std::int64_t>(at + held_), window_.data() + held_,
                               wanted, done);
    held_ += done;
    if (failure_ != 0) {
      // Ending the journal here makes ForEachEntry's loop stop and return the failure.
      size_ = at;
      return nullptr;
    }
    if (done < wanted) size_ = from_ + held_;  // shorter now than when opened
    if (at >= size_) return nullptr;
  }
  have = from_ + held_ - at;
  return window_.data() + (at - from_);
}

namespace {

// Writes nothing for no dates, so callers need not test. Three dates give the head 3 << 2 | 0 = 12
// and twelve bytes.
std::uint8_t* PutFields(std::uint8_t* at, const std::uint32_t* dates, std::size_t count) {
  if (count == 0) return at;
  at = PutVarintAt(at, count << 2 | dates::kFields);
  return PutDatesAt(at, dates, count);
}

// Only the low word of each date is written; the day comes from the date before. Five dates give
// the head 5 << 2 | 2 = 22 and ten bytes.
std::uint8_t* PutTimes(std::uint8_t* at, const std::uint32_t* dates, std::size_t count) {
  at = PutVarintAt(at, count << 2 | dates::kTimes);
  for (std::size_t i = 0; i < count; ++i, at += 2) {
    const std::uint32_t date = dates[i];
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(at, &date, 2);
    } else {
      at[0] = static_cast<std::uint8_t>(date);
      at[1] = static_cast<std::uint8_t>(date >> 8);
    }
  }
  return at;
}

}  // namespace

// Dates from `from` up to i are passed but not yet written. For three dates of one day and then
// one of another, with no date before, it writes one field, two times and one field: 15 bytes,
// against 17 for four fields.
std::uint8_t* PutDatesByDay(std::uint8_t* at, const std::uint32_t* dates, std::size_t count,
                            const std::uint32_t* before) {
  using dates::DayOf;
  // No date's day is above 0xFFFF: none is that of a first date.
  std::uint32_t day = before != nullptr ? DayOf(*before) : 0x10000;
  std::size_t from = 0, i = 0;
  while (i < count) {
    if (DayOf(dates[i]) != day) {
      // The first date of a new day must be written whole, so it stays among the pending fields.
      day = DayOf(dates[i++]);
      continue;
    }
    std::size_t end = i + 1;
    while (end < count && DayOf(dates[end]) == day) ++end;
    // One date alone costs no less as its time: it stays among the fields.
    if (end - i >= 2) {
      // The pending fields go first: the times take their day from the last of them.
      at = PutFields(at, dates + from, i - from);
      at = PutTimes(at, dates + i, end - i);
      from = end;
    }
    i = end;
  }
  return PutFields(at, dates + from, count - from);
}

bool SerialOf(const RawEntry& entry, std::uint32_t& serial) {
  // The size test also ensures that Get(4) below cannot fail. On false, serial is left untouched.
  if (entry.type == type::kHeader || entry.size < 4) return false;
  Cursor in(entry.payload, entry.size);
  serial = static_cast<std::uint32_t>(in.Get(4));
  return true;
}

std::vector<std::uint8_t> SerialPayload(std::uint32_t serial) {
  std::vector<std::uint8_t> payload;
  Put(payload, serial, 4);
  return payload;
}

// The CRC starts at offset 4, so it covers type, length and payload but not the magic. A four-byte
// payload makes a 16-byte entry. Payloads must not exceed kMaxPayload, or WholeEntryAt refuses the
// entry.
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

std::string NewerWords(std::uint32_t version) {
  return "was written by a newer restamp (its format " + std::to_string(version) +
         ", this one knows " + std::to_string(kJournalVersion) + "); that restamp reads it";
}

// Expects order oldest first and walks it from the back. With sizes 10, 20 and 30, a limit of 45
// bytes keeps only the last, as 30 + 20 is already too much.
std::set<std::uint32_t> KeptSerials(const std::vector<Kept>& order, std::size_t runs,
                                    std::size_t bytes, bool idle) {
  std::map<std::uint32_t, std::size_t> undo_bytes;  // by the run undone
  for (const Kept& run : order) {
    // An undo's bytes are charged to the run it undoes, because the two are kept or dropped
    // together.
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
    // Stops rather than skips: a smaller, older run is not kept past a newer one that did not fit.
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
  // Comes last, since it needs the final set of runs, open ones included.
  for (const Kept& run : order) {
    if (run.undo && keep.count(run.undoes)) keep.insert(run.serial);
  }
  return keep;
}

}  // namespace journal_coding

// Looks only at the last group. The pointer is into Groups and does not survive a change to that
// vector.
const JournalGroup* JournalRun::OpenGroup() const {
  // A run stopped by a failure ends with its group open: its end says only
  // that the journal holds all the run did.
  if (Groups.empty() || Groups.back().Finished) return nullptr;
  return &Groups.back();
}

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

// Counts both name lengths at two bytes, as a wide entry has them, so it also bounds the narrow
// form. "A.B.HDR" with "A.TMP" comes to 2 + 7 + 2 + 5 + 16 = 32.
std::size_t JournalLineBytes(const std::string& name) {
  return 2 + name.size() + 2 + TempName(name).size() + 16;
}

std::string JournalPath(const std::string& base_directory) {
  std::string path = base_directory;
  // Emptiness is tested first because back() needs at least one character.
  if (path.empty() || (path.back() != '/' && path.back() != fs::ShownSeparator())) {
    path += fs::ShownSeparator();
  }
  return path + std::string(kJournalName);
}

}  // namespace stamp
