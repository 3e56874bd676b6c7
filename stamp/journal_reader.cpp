/*
 * Turns the journal's bytes into runs, newest first, keeping as much of each as the detail asks.
 * Entries are taken strictly in journal order and matched to their run by serial. What one entry
 * begins a later one completes: date chunks wait for their file's entry, a group's files for its
 * end. An entry that can't be read is noted as damage and reading goes on, while a failure to read
 * the file stops it. The bound on runs is applied once all entries are in. The date decoders serve
 * again when one file's old dates are read back from the spans noted here.
 */
#include "stamp/journal_reader.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "stamp/journal_coding.h"

namespace stamp {
namespace {

using namespace journal_coding;

// What is known of a file while its entries are read.
struct PartialFile {
  // A literal date goes in as a run of 1, so neighbouring runs may hold the same date.
  std::vector<DateRun> dates;
  // Where the chunks stand in the journal, noted whether or not their dates are kept, so that
  // OldDatesReader can fetch them later.
  std::vector<JournalSpan> entries;
  std::uint64_t next = 0;  // the record its next chunk must begin at
  // Counts the chunks that arrived, refused ones too, for comparison with the number the file's
  // entry gives.
  std::uint32_t chunks = 0;
  bool bad = false;
};

// One entry's old dates, past its file number and first record, added to
// the file's (the runs kept only with `keep`); false where they are not
// what the entry's type says.
bool DecodeDates(Cursor& in, PartialFile& file, bool keep) {
  while (!in.AtEnd() && in.Ok()) {
    // The low bit tells a run from literals and the rest is the count: a head of 7 is 3 records of
    // the one date that follows, a head of 4 is 2 literal dates of 4 bytes each.
    const std::uint64_t head = in.Varint();
    const std::uint64_t count = head >> 1;
    // A run's count is kept in 32 bits, so a larger one is refused before the cast could cut it.
    // The comma sets the flag and returns false.
    if (count == 0 || count > UINT32_MAX) return file.bad = true, false;
    if (head & 1) {
      const UploadDate date = static_cast<UploadDate>(in.Get(4));
      if (keep) file.dates.push_back({static_cast<std::uint32_t>(count), date});
    } else {
      if (count > kLiteralMost) return file.bad = true, false;
      for (std::uint64_t i = 0; i < count && in.Ok(); ++i) {
        const UploadDate date = static_cast<UploadDate>(in.Get(4));
        if (keep) file.dates.push_back({1, date});
      }
    }
    // Counted even when the dates are not kept, since the next chunk's first record and the file's
    // total are checked against it.
    file.next += count;
  }
  if (!in.Ok()) file.bad = true;
  return in.Ok();
}

// The same for a kDatesByDay entry, each field against the one before.
bool DecodeDatesByDay(Cursor& in, PartialFile& file, bool keep) {
  // False again at each call, so a chunk never leans on a date from the chunk before it and can be
  // decoded alone, as OldDatesReader does.
  bool any = false;  // a date read in this chunk, the last `before`
  UploadDate before = 0;
  while (!in.AtEnd() && in.Ok()) {
    const std::uint64_t head = in.Varint();
    // The two low bits choose the form, so a count of 3 is stored as 12 plus the form's code.
    const std::uint64_t count = head >> 2;
    if (count == 0 || count > UINT32_MAX) return file.bad = true, false;
    switch (head & 3) {
      case dates::kRun:
        before = static_cast<UploadDate>(in.Get(4));
        if (keep) file.dates.push_back({static_cast<std::uint32_t>(count), before});
        break;
      case dates::kFields:
        if (count > kLiteralMost) return file.bad = true, false;
        for (std::uint64_t i = 0; i < count && in.Ok(); ++i) {
          before = static_cast<UploadDate>(in.Get(4));
          if (keep) file.dates.push_back({1, before});
        }
        break;
      case dates::kTimes:
        if (!any || count > kLiteralMost) return file.bad = true, false;
        for (std::uint64_t i = 0; i < count && in.Ok(); ++i) {
          // Only the low 16 bits are stored and the high 16 come from the date before: after
          // 0x5A210800, a stored 0x0900 gives 0x5A210900, which is then the base for the next.
          before = (before & 0xFFFF0000u) | static_cast<UploadDate>(in.Get(2));
          if (keep) file.dates.push_back({1, before});
        }
        break;
      default:
        return file.bad = true, false;
    }
    any = true;
    file.next += count;
  }
  if (!in.Ok()) file.bad = true;
  return in.Ok();
}

// The state carried from entry to entry through one pass. Parse fills it by position, so
// reordering the fields changes what its initialiser means.
struct Parser {
  JournalDetail detail;
  // The run whose every group's files are kept (an undo's), its old dates
  // left in the journal; 0: none but the detail's.
  std::uint32_t groups_of = 0;
  const RawEntry* entry = nullptr;  // the one being read
  std::vector<JournalRun> runs;  // in order of first appearance
  // Serial to position in `runs`. Positions serve as keys because `runs` only grows at its end,
  // which may move the elements but never renumbers them.
  std::map<std::uint32_t, std::size_t> index;
  // Keyed by run position and file number, since two runs may use the same file number. An item
  // lives from its first chunk to its file's entry; if that never comes, it goes with the parser.
  std::map<std::pair<std::size_t, std::uint32_t>, PartialFile> partial;
  // Per run and group (kind, number): how many files the run had entries
  // of at the group's line.
  std::map<std::pair<std::size_t, std::uint64_t>, std::size_t> group_from;
  std::vector<std::string> damage;
  std::uint32_t newest_version = 0;  // of the headers read

  // Makes the run at the first entry that names its serial, whatever the type, so a run whose own
  // entry is lost still appears. The reference holds only until another serial is added, as that
  // may move the vector.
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
    // A header belongs to no run, so it is taken before a serial is looked for.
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
    // The wide bit is taken off so that both forms reach the same case in Read, and the cursor is
    // told which names to expect.
    if (type::IsWide(kind_of_entry)) {
      kind_of_entry &= static_cast<std::uint8_t>(~type::kWide);
      in.WideNames();
    }
    // Passed over whole: what recovery and the writer's start need is in
    // the groups.
    if (detail == JournalDetail::GroupsOnly &&
        (kind_of_entry == type::kDates || kind_of_entry == type::kDatesByDay ||
         kind_of_entry == type::kFile)) {
      // Noted though the entry goes unread: Parse asks whether a run rewrote a file when it
      // chooses the runs to keep.
      if (kind_of_entry == type::kFile) run.Rewrote = true;
      return;
    }
    // Set before Read, because ChunkOf takes the chunk's place in the journal from it.
    this->entry = &entry;
    // Left-over bytes refuse an entry just as missing ones do. What was stored before the refusal
    // is not taken back; the run's Damaged flag tells of it.
    if (!Read(kind_of_entry, in, run, index[serial]) || !in.Ok() || !in.AtEnd()) {
      NotUnderstood(entry, &run);
    }
  }
  // False for a type this build does not know, or an entry that does not
  // hold what its type says.
  bool Read(std::uint8_t kind_of_entry, Cursor& in, JournalRun& run, std::size_t at) {
    // Types that hold nothing but the serial read nothing here; Take's check for left-over bytes
    // covers them.
    switch (kind_of_entry) {
      case type::kRun:
        return ReadRun(in, run);
      case type::kDamageDropped:
        run.Damaged = true;
        return true;
      case type::kAreas:
        return ReadAreas(in, run);
      case type::kDirectory:
        return ReadDirectory(in, run);
      case type::kGroup:
        return ReadGroup(in, run);
      case type::kDates:
        return ReadDates(in, at, KeepsDates(run));
      case type::kDatesByDay:
        return ReadDatesByDay(in, at, KeepsDates(run));
      case type::kFile:
        run.Rewrote = true;
        return ReadFile(in, run, at);
      case type::kGroupEnd:
        return ReadGroupEnd(in, run);
      case type::kVerdictPending:
        return ReadVerdictPending(in, run);
      case type::kRunEnd:
        run.Finished = true;
        return true;
      case type::kUndone:
        run.Undone = true;
        return true;
      case type::kGaveUp:
        return ReadGaveUp(in, run);
      case type::kUndonePart:
        return ReadUndonePart(in, run);
      default:
        return false;
    }
  }

  bool ReadRun(Cursor& in, JournalRun& run) {
    if (run.HeaderKnown) return false;  // a serial given twice
    const std::uint64_t kind = in.Get(1);
    if (kind > 1) return false;
    run.Kind = static_cast<JournalRunKind>(kind);
    run.Undoes = static_cast<std::uint32_t>(in.Get(4));
    run.Started = static_cast<std::int64_t>(in.Get(8));
    run.Date = static_cast<UploadDate>(in.Get(4));
    const std::uint64_t areas = in.Get(2);
    // The count is only an upper limit: the loop ends once the cursor fails, so a false count in a
    // short entry can't run on.
    for (std::uint64_t i = 0; i < areas && in.Ok(); ++i) run.Areas.push_back(in.Name());
    // Stays false for an entry cut short. The true returned below is no verdict on that, as Take
    // asks the cursor itself.
    run.HeaderKnown = in.Ok();
    return true;
  }

  bool ReadAreas(Cursor& in, JournalRun& run) {
    if (!run.HeaderKnown) return false;
    // These entries hold wide names without the wide bit in their type, so the cursor is told
    // here.
    in.WideNames();
    const std::uint64_t areas = in.Get(2);
    for (std::uint64_t i = 0; i < areas && in.Ok(); ++i) run.Areas.push_back(in.Name());
    return in.Ok();
  }

  bool ReadDirectory(Cursor& in, JournalRun& run) {
    const RecordFileKind* kind = KindOf(in.Get(1));
    if (kind == nullptr) return false;
    JournalDirectory& dir = run.Directories[KindCode(*kind)];
    dir.Id.Device = in.Get(8);
    dir.Id.Inode = in.Get(8);
    dir.Known = in.Ok();
    return true;
  }

  bool ReadGroup(Cursor& in, JournalRun& run) {
    // Built aside and added only when whole: one refused file keeps the whole group out of the
    // run.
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
    if (detail == JournalDetail::Files) {
      // Marks where this group's file entries may begin: with four files already read it holds 4,
      // and KeepUnjournalled looks from index 4 on.
      group_from[{index[run.Serial], GroupKey(*group.Kind, group.Number)}] = run.Files.size();
    }
    run.Groups.push_back(std::move(group));
    return true;
  }

  bool ReadGroupEnd(Cursor& in, JournalRun& run) {
    const RecordFileKind* kind = KindOf(in.Get(1));
    const std::uint32_t number = static_cast<std::uint32_t>(in.Get(4));
    if (kind == nullptr || !in.Ok()) return false;
    // Kinds are compared by address, which needs KindOf to give the same object for the same code.
    // An end that matches no group changes nothing and is still accepted.
    for (JournalGroup& group : run.Groups) {
      if (group.Number != number || group.Kind != kind) continue;
      group.Finished = true;
      // Only an undo looks at a finished group's files: for the rest they
      // go, or 16 runs of a large base would be held. With the files, it
      // needs only those the group has no file entry of.
      if (detail == JournalDetail::Files && run.Serial != groups_of) {
        KeepUnjournalled(run, group);
      } else if (detail != JournalDetail::Everything && run.Serial != groups_of) {
        // Swapped with an empty vector because clear() would keep the memory.
        std::vector<JournalGroupFile>().swap(group.Files);
      }
    }
    return true;
  }

  static std::uint64_t GroupKey(const RecordFileKind& kind, std::uint32_t number) {
    // The kind's code goes above the 32 bits of the number, so equal numbers of two kinds stay
    // apart: code 1 and number 5 give 0x100000005.
    return std::uint64_t{KindCode(kind)} << 32 | number;
  }

  void KeepUnjournalled(const JournalRun& run, JournalGroup& group) {
    const auto from = group_from.find({index[run.Serial], GroupKey(*group.Kind, group.Number)});
    // The views point into names held by run.Files, which must not change while the set is in use.
    std::set<std::string_view> journalled;
    // The mark is erased at the group's first end, so a second end line leaves the files as the
    // first one left them.
    if (from == group_from.end()) return;
    for (std::size_t i = from->second; i < run.Files.size(); ++i) {
      if (run.Files[i].Kind == group.Kind) journalled.insert(run.Files[i].Name);
    }
    group_from.erase(from);
    std::vector<JournalGroupFile> left;
    // A group of two files with a file entry for the first alone keeps only the second.
    for (JournalGroupFile& file : group.Files) {
      if (!journalled.count(file.Name)) left.push_back(std::move(file));
    }
    group.Files.swap(left);
  }

  // Only right after its group's line.
  bool ReadVerdictPending(Cursor& in, JournalRun& run) {
    const RecordFileKind* kind = KindOf(in.Get(1));
    const std::uint32_t number = static_cast<std::uint32_t>(in.Get(4));
    if (kind == nullptr || !in.Ok() || run.Groups.empty() || run.Groups.back().Kind != kind ||
        run.Groups.back().Number != number) {
      return false;
    }
    run.Groups.back().VerdictPending = true;
    return true;
  }

  bool ReadGaveUp(Cursor& in, JournalRun& run) {
    // The writer stores the number of the group it is in, or of the next when between groups:
    // giving up inside group 3 stores 3, after its end 4.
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

  bool ReadUndonePart(Cursor& in, JournalRun& run) {
    // The newest mark says what is left.
    const std::uint64_t flags = in.Get(1);
    const std::uint64_t count = in.Get(2);
    // Gathered aside, so a refused mark leaves the list of the mark before it standing.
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

  bool KeepsDates(const JournalRun&) const {
    return detail == JournalDetail::Everything;
  }

  // The file a chunk of old dates is of, or nullptr where one before it is
  // missing (the file is then damaged, the chunk whole).
  PartialFile* ChunkOf(Cursor& in, std::size_t at) {
    const std::uint32_t number = static_cast<std::uint32_t>(in.Get(4));
    const std::uint64_t first = in.Get(8);
    if (!in.Ok()) return nullptr;
    // Made at the first chunk with `next` at 0, so a file's first chunk must begin at record 0.
    PartialFile& file = partial[{at, number}];
    ++file.chunks;
    // With 1000 records counted, a chunk that begins at 1500 shows that one between is gone. The
    // file stays bad from then on.
    if (file.bad || first != file.next) {
      file.bad = true;
      return nullptr;
    }
    file.entries.push_back({entry->offset, static_cast<std::uint32_t>(entry->length)});
    return &file;
  }

  // The dates are checked whether kept or not: a file whose dates are
  // damaged is damaged in every detail.
  bool ReadDates(Cursor& in, std::size_t at, bool keep) {
    PartialFile* const chunk = ChunkOf(in, at);
    if (chunk == nullptr) return in.Ok();
    return DecodeDates(in, *chunk, keep);
  }

  bool ReadDatesByDay(Cursor& in, std::size_t at, bool keep) {
    PartialFile* const chunk = ChunkOf(in, at);
    if (chunk == nullptr) return in.Ok();
    return DecodeDatesByDay(in, *chunk, keep);
  }

  bool ReadFile(Cursor& in, JournalRun& run, std::size_t at) {
    const std::uint32_t number = static_cast<std::uint32_t>(in.Get(4));
    JournalFile file;
    file.Kind = KindOf(in.Get(1));
    file.Name = in.Name();
    const std::uint64_t records = in.Get(8);
    file.Size = static_cast<std::int64_t>(in.Get(8));
    file.Checksum = static_cast<std::uint32_t>(in.Get(4));
    const std::uint32_t chunks = static_cast<std::uint32_t>(in.Get(4));
    // Dividing the size avoids the overflow that multiplying `records` could bring. With records
    // of 100 bytes, a size of 1000 must come with 10 records, and 1050 is refused for its
    // remainder.
    if (!in.Ok() || file.Kind == nullptr || !FitName(file.Name, *file.Kind) ||
        records > static_cast<std::uint64_t>(INT64_MAX) || file.Size < 0 ||
        static_cast<std::uint64_t>(file.Size) / file.Kind->RecordSize != records ||
        static_cast<std::uint64_t>(file.Size) % file.Kind->RecordSize != 0) {
      return false;
    }
    file.Records = static_cast<std::int64_t>(records);
    auto found = partial.find({at, number});
    // Stands in for a file with no chunks: its zeros match an entry of 0 chunks and 0 records, so
    // an empty file counts as whole.
    PartialFile none;
    PartialFile& dates = found != partial.end() ? found->second : none;
    file.Damaged = dates.bad || dates.chunks != chunks || dates.next != records;
    if (!file.Damaged) {
      // Empty unless the detail is Everything; the spans moved next say where the dates can be
      // read.
      file.OldDates = std::move(dates.dates);
      file.DateEntries = std::move(dates.entries);
    }
    if (file.Damaged) run.Damaged = true;
    // Erased only now, since `dates` refers into this item.
    if (found != partial.end()) partial.erase(found);
    // Damaged files are counted too, with the records their entry gives.
    ++run.FileCount;
    run.RecordCount += file.Records;
    if (detail != JournalDetail::Runs) run.Files.push_back(std::move(file));
    return true;
  }
};

}  // namespace

namespace {

// The runs of the journal's bytes, of the detail asked; the failure of a
// read of them, or 0.
fs::Failure Parse(EntryBytes& bytes, JournalDetail detail, std::uint32_t groups_of,
                  JournalContents& contents) {
  Parser parser{detail, groups_of, nullptr, {}, {}, {}, {}, {}};
  const fs::Failure failure = ForEachEntry(
      bytes, [&](const RawEntry& entry) { parser.Take(entry); },
      [&](std::size_t from, std::size_t to) {
        parser.damage.push_back("bytes " + std::to_string(from) + " to " +
                                std::to_string(to) + " are no whole entry");
      });
  if (failure != 0) return failure;
  std::vector<Kept> order;
  for (const JournalRun& run : parser.runs) {
    // Taken over all runs, before the bound drops some.
    contents.LastSerial = std::max(contents.LastSerial, run.Serial);
    const bool undo = run.HeaderKnown && run.Kind == JournalRunKind::Undo;
    const bool open = std::any_of(run.Groups.begin(), run.Groups.end(),
                                  [](const JournalGroup& group) { return !group.Finished; });
    order.push_back({run.Serial, undo, run.Undoes, 0,
                     run.HeaderKnown && !undo && !run.Rewrote && !run.GivenUp && !open, open});
  }
  // Runs beyond the bound are none of the journal's: the newest are kept.
  const std::set<std::uint32_t> keep = KeptSerials(order, kJournalRuns, SIZE_MAX);
  // Backwards through the order of first appearance, which puts the newest run first.
  for (auto it = parser.runs.rbegin(); it != parser.runs.rend(); ++it) {
    if (keep.count(it->Serial)) contents.Runs.push_back(std::move(*it));
  }
  contents.Damage = std::move(parser.damage);
  contents.Version = parser.newest_version;
  return 0;
}

fs::Failure Read(const std::string& base_directory, JournalDetail detail,
                 std::uint32_t groups_of, JournalContents& out) {
  // Emptied here and filled only from a complete `read`, so a failure leaves nothing in it but the
  // reason.
  out = JournalContents{};
  const std::string path = JournalPath(base_directory);
  fs::File in;
  std::string what;
  fs::Failure failure = fs::File::OpenOwnFileToRead(path, in, &what);
  // None yet, or no base directory to hold one (said by the caller).
  if (failure == fs::code::kFileNotFound || failure == fs::code::kPathNotFound) return 0;
  JournalContents read;
  if (failure == 0) failure = ParseJournalFile(in, read, detail, groups_of);
  if (failure == fs::code::kShortWrite) {
    out.Unreadable = kTooLarge;
    return fs::code::kShortRead;
  }
  if (failure != 0) {
    out.Unreadable = OwnFileWords(failure, what);
    return failure;
  }
  // Known only after the parse, as the newest version is taken over all headers. What was read is
  // then dropped, since newer entries may not mean what this code takes them to.
  if (read.Version > kJournalVersion) {
    out.Unreadable = NewerWords(read.Version);
    return fs::code::kAccessDenied;
  }
  out = std::move(read);
  return 0;
}

}  // namespace

// Makes no check of the version, which is left in Version for the caller to judge.
JournalContents ParseJournal(const std::uint8_t* data, std::size_t size,
                             JournalDetail detail) {
  EntryBytes bytes(data, size);
  JournalContents contents;
  (void)Parse(bytes, detail, 0, contents);
  return contents;
}

fs::Failure ParseJournalFile(const fs::File& file, JournalContents& out, JournalDetail detail,
                             std::uint32_t groups_of) {
  out = JournalContents{};
  std::int64_t length = 0;
  if (fs::Failure failure = file.Length(length)) return failure;
  // Compared at 64 bits before the cast below, which could cut the length where size_t is
  // narrower.
  if (static_cast<std::uint64_t>(length) > kMostJournal) return fs::code::kShortWrite;
  EntryBytes bytes(file, static_cast<std::size_t>(length));
  return Parse(bytes, detail, groups_of, out);
}

fs::Failure ReadJournal(const std::string& base_directory, JournalContents& out,
                        JournalDetail detail) {
  return Read(base_directory, detail, 0, out);
}

fs::Failure ReadJournalFor(const std::string& base_directory, std::uint32_t serial,
                           JournalContents& out) {
  return Read(base_directory, JournalDetail::Files, serial, out);
}

OldDatesReader::OldDatesReader(const std::string& base_directory, const fs::File* journal,
                               const JournalFile& file)
    : entries_(file.DateEntries), records_(file.Records) {
  // `in_` points at `own_` by default, so the other branch only has to open it. A failure there is
  // kept for Failed(), and the first Next returns false.
  if (journal != nullptr) {
    in_ = journal;
  } else {
    failed_ = fs::File::OpenOwnFileToRead(JournalPath(base_directory), own_) != 0;
  }
}

bool OldDatesReader::Next(std::vector<DateRun>& runs) {
  runs.clear();
  if (failed_) return false;
  if (at_ == entries_.size()) {
    // A good end only if the entries added up to the file's records. A damaged file was given no
    // spans, so it fails here unless its entry gave 0 records.
    failed_ = next_ != static_cast<std::uint64_t>(records_);
    return false;
  }
  const JournalSpan& span = entries_[at_++];
  bytes_.resize(span.Length);
  std::size_t done = 0, payload = 0;
  // The entry the journal held when it was read, whole, the next of the file's.
  if (in_->ReadPart(static_cast<std::int64_t>(span.Offset), bytes_.data(), bytes_.size(), done) != 0 ||
      !WholeEntryAt(bytes_.data(), done, payload) || kFrame + payload != span.Length ||
      (bytes_[4] != type::kDates && bytes_[4] != type::kDatesByDay)) {
    failed_ = true;
    return false;
  }
  // The payload follows 4 bytes of magic, 1 of type and 3 of size.
  Cursor cursor(bytes_.data() + 8, payload);
  cursor.Get(4 + 4);  // its run's serial and the file's number
  PartialFile part;
  // Begun at this entry's first record, so the decoder's counting gives the next one: from 500,
  // runs of 300 and 200 leave it at 1000.
  part.next = next_;
  // The order matters: the first record must be taken off the cursor before a decoder starts on
  // the dates behind it.
  const bool decoded = cursor.Get(8) == next_ &&
                       (bytes_[4] == type::kDates ? DecodeDates(cursor, part, true)
                                                  : DecodeDatesByDay(cursor, part, true));
  if (!decoded || !cursor.AtEnd() || part.bad) {
    failed_ = true;
    return false;
  }
  // Reached only when the whole entry decoded; on a failure the caller's runs stay empty.
  next_ = part.next;
  runs = std::move(part.dates);
  return true;
}

}  // namespace stamp
