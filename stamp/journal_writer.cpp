#include "stamp/journal_writer.h"

#include <algorithm>
#include <map>
#include <set>

#include "fs/survey.h"
#include "runend/runend.h"
#include "stamp/journal_checksum.h"
#include "stamp/journal_coding.h"
#include "stamp/journal_reader.h"

namespace stamp {
namespace {

using namespace journal_coding;

// Written out without a flush once this much is waiting.
constexpr std::size_t kOutBytes = 256 * 1024;
// Kept on the disk past the journal's end while a run writes it: a give-up
// entry, and the block a torn append leaves half used.
constexpr std::int64_t kGiveUpRoom = 8192;
constexpr std::size_t kReasonMost = 200;

// --- the trim --------------------------------------------------------------

// Each serial's part of the entries, in order of first appearance, told
// one entry at a time.
class KeptCount {
 public:
  void Take(const RawEntry& entry) {
    std::uint32_t serial = 0;
    if (!SerialOf(entry, serial)) return;
    auto [found, added] = at_.emplace(serial, order_.size());
    if (added) order_.push_back({serial});
    Kept& run = order_[found->second];
    run.bytes += entry.length;
    if (entry.type == type::kRun && entry.size >= 9) {
      run.undo = entry.payload[4] == static_cast<std::uint8_t>(JournalRunKind::Undo);
      Cursor in(entry.payload + 5, 4);
      run.undoes = static_cast<std::uint32_t>(in.Get(4));
      seen_[serial].first = true;
    }
    if (entry.type == type::kFile || entry.type == type::kGaveUp) seen_[serial].second = true;
    const bool group_line =
        entry.type == type::kGroup || entry.type == (type::kGroup | type::kWide);
    if ((group_line || entry.type == type::kGroupEnd) && entry.size >= 9) {
      Cursor in(entry.payload + 4, 5);
      const std::uint64_t group = in.Get(5);
      if (group_line) {
        open_[serial].insert(group);
      } else {
        open_[serial].erase(group);
      }
    }
  }
  std::vector<Kept> Order() {
    for (Kept& run : order_) {
      run.idle = !run.undo && seen_[run.serial].first && !seen_[run.serial].second &&
                 open_[run.serial].empty();
      run.open = !open_[run.serial].empty();
    }
    return order_;
  }

 private:
  std::vector<Kept> order_;
  std::map<std::uint32_t, std::size_t> at_;
  // Per serial: whether its first entry was seen, a file or a give-up, and
  // its groups (kind and number) not ended.
  std::map<std::uint32_t, std::pair<bool, bool>> seen_;
  std::map<std::uint32_t, std::set<std::uint64_t>> open_;
};

// What one scan of the journal tells its trim.
struct TrimFacts {
  bool header = false;   // its first entry is a header, at its start
  bool damaged = false;  // some bytes are no whole entry
  std::vector<Kept> order;
  // The runs whose entries stand on either side of damaged bytes: a
  // rewrite marks them damaged, since the bytes dropped may have been
  // theirs.
  std::set<std::uint32_t> beside_damage;
  std::uint32_t last_serial = 0;  // the newest run's
  std::uint32_t version = 0;      // the newest of its headers
};

fs::Failure ScanForTrim(EntryBytes& bytes, TrimFacts& facts) {
  KeptCount count;
  bool first = true, after_damage = false;
  std::uint32_t last = 0;
  const fs::Failure failure = ForEachEntry(
      bytes,
      [&](const RawEntry& entry) {
        if (first) facts.header = entry.type == type::kHeader && entry.offset == 0;
        first = false;
        if (entry.type == type::kHeader) {
          Cursor in(entry.payload, entry.size);
          const std::uint32_t version = static_cast<std::uint32_t>(in.Get(4));
          if (in.Ok()) facts.version = std::max(facts.version, version);
        }
        std::uint32_t serial = 0;
        if (!SerialOf(entry, serial)) return;
        facts.last_serial = std::max(facts.last_serial, serial);
        count.Take(entry);
        if (after_damage) facts.beside_damage.insert(serial);
        after_damage = false;
        last = serial;
      },
      [&](std::size_t, std::size_t) {
        facts.damaged = true;
        if (last != 0) facts.beside_damage.insert(last);
        after_damage = true;
      });
  facts.order = count.Order();
  return failure;
}

// Whether a journal of `size` bytes is a header and whole entries that a
// rewrite to `runs` runs would keep whole, so that appending keeps it
// within its bounds.
bool Appendable(const TrimFacts& facts, std::size_t size, std::size_t runs) {
  if (!facts.header || facts.damaged || size > kJournalKeepBytes) return false;
  return KeptSerials(facts.order, runs, kJournalKeepBytes, false).size() == facts.order.size();
}

// Written out once this much of a rewrite is waiting.
constexpr std::size_t kCopyBytes = std::size_t{1} << 20;

// Appends to `out` the journal's whole entries of its newest `runs` runs
// within kJournalKeepBytes and their undos, after a header, and the marks
// of the runs beside damage: what a rewrite keeps. Read again a window at
// a time, never whole.
fs::Failure WriteKept(EntryBytes& bytes, const TrimFacts& facts, std::size_t runs,
                      fs::File& out) {
  const std::set<std::uint32_t> keep = KeptSerials(facts.order, runs, kJournalKeepBytes, false);
  std::vector<std::uint8_t> waiting = HeaderEntry();
  fs::Failure failure = 0;
  const fs::Failure read = ForEachEntry(
      bytes,
      [&](const RawEntry& entry) {
        std::uint32_t serial = 0;
        if (failure != 0 || !SerialOf(entry, serial) || !keep.count(serial)) return;
        const std::uint8_t* frame = entry.payload - 8;
        waiting.insert(waiting.end(), frame, frame + entry.length);
        if (waiting.size() >= kCopyBytes) {
          failure = out.Append(waiting.data(), waiting.size());
          waiting.clear();
        }
      },
      [](std::size_t, std::size_t) {});
  if (failure != 0) return failure;
  if (read != 0) return read;
  for (std::uint32_t serial : facts.beside_damage) {
    if (!keep.count(serial)) continue;
    const std::vector<std::uint8_t> mark = Framed(type::kDamageDropped, SerialPayload(serial));
    waiting.insert(waiting.end(), mark.begin(), mark.end());
  }
  return out.Append(waiting.data(), waiting.size());
}

// The whole of `from`, its first `size` bytes, appended to `to` a part at
// a time.
fs::Failure CopyWhole(const fs::File& from, std::size_t size, fs::File& to) {
  std::vector<std::uint8_t> part(std::min(size, kCopyBytes));
  for (std::size_t at = 0; at < size;) {
    std::size_t done = 0;
    const std::size_t want = std::min(part.size(), size - at);
    if (fs::Failure failure =
            from.ReadPart(static_cast<std::int64_t>(at), part.data(), want, done)) {
      return failure;
    }
    if (done == 0) break;  // shorter now than it was
    if (fs::Failure failure = to.Append(part.data(), done)) return failure;
    at += done;
  }
  return 0;
}

}  // namespace

// --- the writer ------------------------------------------------------------

void JournalWriter::Entry(std::uint8_t kind_of_entry, const std::vector<std::uint8_t>& payload) {
  Entry(kind_of_entry, payload.data(), payload.size(), nullptr, 0);
}

// The payload in two parts, framed straight into what is waiting: a chunk
// of old dates is copied once.
void JournalWriter::Entry(std::uint8_t kind_of_entry, const std::uint8_t* head,
                          std::size_t head_size, const std::uint8_t* body,
                          std::size_t body_size) {
  if (!active_) return;
  const std::size_t size = head_size + body_size;
  // Never written past what the reader takes (a group ends in time).
  if (size > kMaxPayload) {
    failure_words_ = "an entry would be larger than restamp reads";
    return Fail(fs::code::kShortWrite);
  }
  const std::size_t start = out_.size();
  out_.insert(out_.end(), kMagic, kMagic + 4);
  out_.push_back(kind_of_entry);
  Put(out_, size, 3);
  out_.insert(out_.end(), head, head + head_size);
  out_.insert(out_.end(), body, body + body_size);
  Put(out_, Crc32c(0, out_.data() + start + 4, 4 + size), 4);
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
  notes_.Add("restamp: " + path_ + ": could not be written: " + gave_up_reason_ +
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
  std::int64_t length = 0;
  if (fs::Failure failure = file_.Length(length)) return failure;
  if (static_cast<std::uint64_t>(length) > kMostJournal) {
    failure_words_ = kTooLarge;
    return fs::code::kShortWrite;
  }
  const std::size_t size = static_cast<std::size_t>(length);
  // One scan tells the serial, the version and the trim.
  TrimFacts facts;
  EntryBytes bytes(file_, size);
  if (size > 0) {
    if (fs::Failure failure = ScanForTrim(bytes, facts)) return failure;
  }
  // Never appended to, nor trimmed, by a build that can't read it all.
  if (facts.version > kJournalVersion) {
    failure_words_ = NewerWords(facts.version);
    return fs::code::kAccessDenied;
  }
  if (size == 0) {
    // A new journal: its name on stable storage with its first entry.
    const std::vector<std::uint8_t> head = HeaderEntry();
    fs::Failure failure = file_.Append(head.data(), head.size());
    if (failure == 0) failure = file_.Sync();
    if (failure == 0) failure = fs::SyncDirectory(base_);
    if (failure != 0) return failure;
  } else if (!Appendable(facts, size, kJournalRuns)) {
    // Written whole beside it and renamed over it: a cut leaves the old
    // journal or the new one, never a part of either. The newest runs are
    // kept whole, since this one may change nothing; the reader's bound
    // leaves out the oldest while it holds one more.
    // Damage is never dropped unseen: the whole journal first goes aside.
    if (facts.damaged) {
      const std::string aside = JournalDamagedPath(base_);
      fs::File damaged;
      fs::Failure failure = fs::File::OpenOwnFile(aside, damaged);
      if (failure == 0) damaged.TakeOwnerOf(base_);
      if (failure == 0) failure = CopyWhole(file_, size, damaged);
      if (failure == 0) failure = damaged.Sync();
      if (failure == 0) failure = damaged.Close();
      if (failure == 0) failure = fs::SyncDirectory(base_);
      if (failure != 0) {
        failure_words_ = "its damaged part could not be kept aside in " + aside + ": " +
                         fs::FailureReason(failure);
        return failure;
      }
      notes_.Add("restamp: " + aside + ": " + std::string(kDamagedKeptWords));
    }
    const std::string fresh = path_ + ".NEW";
    fs::File out;
    fs::Failure failure = fs::EraseOwnFile(fresh);
    if (failure == 0) failure = fs::File::CreateOwnFile(fresh, out);
    if (failure == 0) out.TakeOwnerOf(base_);
    if (failure == 0) failure = WriteKept(bytes, facts, kJournalRuns, out);
    if (failure == 0) failure = out.Sync();
    if (failure == 0) failure = out.Close();
    if (failure == 0) failure = fs::ReplaceOwnFile(fresh, path_);
    if (failure == 0) failure = fs::SyncDirectory(base_);
    if (failure == 0) failure = file_.Close();
    if (failure == 0) failure = fs::File::OpenOwnFile(path_, file_);
    if (failure != 0) return failure;
    rewrote_ = true;
  }
  // On a full disk the run's start fails here, before its first change,
  // rather than a give-up later.
  if (fs::Failure failure = file_.KeepRoom(kGiveUpRoom)) return failure;
  serial_ = facts.last_serial + 1;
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

void JournalWriter::PassDirectory(const RecordFileKind& kind, const fs::Directory& directory) {
  if (!active_) return;
  fs::Identity id;
  if (directory.Identify(id) != 0) return;  // no identity: the journal is not used there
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
  if (verdicts_pending_) {
    std::vector<std::uint8_t> pending = SerialPayload(serial_);
    pending.push_back(KindCode(kind));
    Put(pending, groups_ - 1, 4);
    Entry(type::kVerdictPending, pending);
  }
  if (fs::Failure failure = DrainAndSync()) Fail(failure);
}

void JournalWriter::BeginFile() {
  chunk_.resize(kChunkBytes);
  chunk_size_ = 0;
  coded_any_ = false;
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
  const UploadDate expected = run_count_ > 0 ? run_date_ : ReadDateField(field);
  const RecordsSum taken = SumRecordsExpecting(checksum_, records, count, kind, expected);
  checksum_ = taken.sum;
  if (taken.all_expected && run_count_ + std::uint64_t{count} < UINT32_MAX / 2) {
    if (run_count_ == 0) {
      PushDate(expected);
      --count;
    }
    run_count_ += static_cast<std::uint32_t>(count);
    return;
  }
  // Gathered first, then coded a stretch at a time rather than a date at a
  // time.
  dates_.resize(count);
  for (std::size_t i = 0; i < count; ++i, field += kind.RecordSize) {
    dates_[i] = ReadDateField(field);
  }
  PushDates(dates_.data(), count);
}

// Runs of one date become one item; the dates between them go as literals.
void JournalWriter::PushDate(UploadDate date) {
  if (run_count_ > 0 && date == run_date_ && run_count_ < UINT32_MAX / 2) {
    ++run_count_;
    return;
  }
  FlushRun();
  run_date_ = date;
  run_count_ = 1;
}

// The same as PushDate on each in turn: a stretch in which no date repeats
// the one before goes to the literals whole, but for its last date, which
// may begin a run.
void JournalWriter::PushDates(const std::uint32_t* dates, std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    if (run_count_ > 0 && dates[i] == run_date_) {
      PushDate(dates[i++]);
      continue;
    }
    std::size_t end = i + 1;
    while (end < count && dates[end] != dates[end - 1]) ++end;
    FlushRun();
    PushLiterals(dates + i, end - 1 - i);
    run_date_ = dates[end - 1];
    run_count_ = 1;
    i = end;
  }
}

void JournalWriter::PushLiterals(const std::uint32_t* dates, std::size_t count) {
  while (count > 0) {
    const std::size_t taken = std::min(count, kLiteralMost - literal_.size());
    literal_.insert(literal_.end(), dates, dates + taken);
    dates += taken;
    count -= taken;
    if (literal_.size() == kLiteralMost) FlushLiterals();
  }
}

void JournalWriter::FlushRun() {
  if (run_count_ == 0) return;
  if (run_count_ == 1) {
    literal_.push_back(run_date_);
    if (literal_.size() == kLiteralMost) FlushLiterals();
  } else {
    FlushLiterals();
    if (chunk_size_ + 10 + 4 > kChunkBytes) EmitDates();
    std::uint8_t* at = chunk_.data() + chunk_size_;
    at = PutVarintAt(at, std::uint64_t{run_count_} << 2 | dates::kRun);
    at = PutDatesAt(at, &run_date_, 1);
    chunk_size_ = static_cast<std::size_t>(at - chunk_.data());
    records_ += run_count_;
    coded_last_ = run_date_;
    coded_any_ = true;
  }
  run_count_ = 0;
}

void JournalWriter::FlushLiterals() {
  if (literal_.empty()) return;
  if (chunk_size_ + DatesByDayMost(literal_.size()) > kChunkBytes) EmitDates();
  std::uint8_t* at = chunk_.data() + chunk_size_;
  at = PutDatesByDay(at, literal_.data(), literal_.size(), coded_any_ ? &coded_last_ : nullptr);
  chunk_size_ = static_cast<std::size_t>(at - chunk_.data());
  records_ += literal_.size();
  coded_last_ = literal_.back();
  coded_any_ = true;
  literal_.clear();
}

void JournalWriter::EmitDates() {
  if (chunk_size_ == 0) return;
  std::vector<std::uint8_t> head = SerialPayload(serial_);
  Put(head, files_, 4);
  Put(head, chunk_first_, 8);
  Entry(type::kDatesByDay, head.data(), head.size(), chunk_.data(), chunk_size_);
  ++chunks_;
  chunk_first_ = records_;
  chunk_size_ = 0;
  coded_any_ = false;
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
  if (!active_ || !started_) return;
  Entry(type::kRunEnd, SerialPayload(serial_));
  if (fs::Failure failure = DrainAndSync()) Fail(failure);
}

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
