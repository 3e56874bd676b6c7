// The journal's format: what the writer keeps is what the reader gives back,
// and a damaged or hostile journal is never misread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

#include "journal_entries.h"
#include "stamp/journal.h"

namespace {

namespace fsys = std::filesystem;
using restamp_test::GroupEntry;
using restamp_test::JournalEntry;
using stamp::JournalContents;
using stamp::JournalFile;

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The first argument is the sum so far, 0 at the start, so a buffer may be summed in pieces: four
// bytes and then five must give the same value as all nine at once.
TEST(Crc32c, MatchesTheStandardCheckValueAndChains) {
  const std::vector<std::uint8_t> nine = Bytes("123456789");
  EXPECT_EQ(stamp::Crc32c(0, nine.data(), nine.size()), 0xE3069283u);
  const std::uint32_t first = stamp::Crc32c(0, nine.data(), 4);
  EXPECT_EQ(stamp::Crc32c(first, nine.data() + 4, 5), 0xE3069283u);
  // Lengths on either side of the wide steps.
  std::vector<std::uint8_t> many(100);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint8_t>(i * 7);
  std::uint32_t byte_by_byte = 0;
  // At the comparison, byte_by_byte covers the first n bytes, and byte n is folded in only
  // afterwards. The loop therefore checks lengths 0 to 99, and the full 100 is left to the check
  // below it.
  for (std::size_t n = 0; n < many.size(); ++n) {
    EXPECT_EQ(stamp::Crc32c(0, many.data(), n), byte_by_byte) << n << " bytes";
    byte_by_byte = stamp::Crc32c(byte_by_byte, &many[n], 1);
  }
  EXPECT_EQ(stamp::Crc32c(0, many.data(), many.size()), byte_by_byte);
}

// Journals on disk hold these sums: a faster way of taking them must give
// the same values.
TEST(RecordsChecksum, KeepsTheValuesStoredJournalsHold) {
  const struct {
    const stamp::RecordFileKind* kind;
    std::uint32_t sum;
  } rows[] = {{&stamp::kHdrKind, 0x981A66E3u}, {&stamp::kIdxKind, 0x04CF1364u}};
  for (const auto& row : rows) {
    // The C++ standard fixes the sequence mt19937 gives for a seed, so the sums above hold on
    // every platform. Another seed, count or way of filling the buffer would call for new sums.
    std::mt19937 random(41);
    std::vector<std::uint8_t> records(1000 * row.kind->RecordSize);
    for (auto& b : records) b = static_cast<std::uint8_t>(random());
    EXPECT_EQ(stamp::RecordsChecksum(0, records.data(), 1000, *row.kind), row.sum)
        << row.kind->Extension;
  }
}

// Every count of records, and a file's records taken in any number of
// reads, sum as the records' own CRC-32Cs folded one by one: the kinds'
// fixed-size paths, four records at a time and their tails, agree with it.
TEST(RecordsChecksum, IsTheFoldOfEachRecordsCrcWhateverTheCountAndTheReads) {
  for (const stamp::RecordFileKind* kind : {&stamp::kHdrKind, &stamp::kIdxKind}) {
    const std::size_t size = kind->RecordSize;
    const std::size_t date = kind->DateOffset;
    std::mt19937 random(7);
    // Eleven records are two steps of four and a tail of three, and the smaller counts give every
    // other length of tail.
    std::vector<std::uint8_t> records(11 * size);
    for (auto& b : records) b = static_cast<std::uint8_t>(random());
    std::uint32_t folded = 0;
    for (std::size_t count = 0; count <= 11; ++count) {
      EXPECT_EQ(stamp::RecordsChecksum(0, records.data(), count, *kind), folded)
          << kind->Extension << ", " << count << " records";
      // A split of 0 or of the full count makes one of the two reads empty, so a read of no
      // records must hand back the sum it was given.
      for (std::size_t split = 0; split <= count; ++split) {
        const std::uint32_t first = stamp::RecordsChecksum(0, records.data(), split, *kind);
        EXPECT_EQ(stamp::RecordsChecksum(first, records.data() + split * size, count - split,
                                         *kind),
                  folded)
            << kind->Extension << ", " << count << " records read as " << split << " first";
      }
      // The fold is needed only up to 11 records; going on would read a twelfth, past the end of
      // the buffer.
      if (count == 11) break;
      const std::uint8_t* record = records.data() + count * size;
      // The CRC runs over the bytes before the date and is carried on over those after it, leaving
      // out the four date bytes. This is what lets a sum stay the same when only dates change.
      const std::uint32_t crc = stamp::Crc32c(stamp::Crc32c(0, record, date),
                                              record + date + 4, size - date - 4);
      // Multiplying after each record makes the order of the records count, which a plain XOR of
      // their CRCs would not.
      folded = (folded ^ crc) * 0x01000193u;
    }
  }
}

TEST(RecordsChecksum, SeesEveryByteButTheDates) {
  std::vector<std::uint8_t> records(3 * 41);
  for (std::size_t i = 0; i < records.size(); ++i) records[i] = static_cast<std::uint8_t>(i);
  const std::uint32_t sum = stamp::RecordsChecksum(0, records.data(), 3, stamp::kIdxKind);
  std::vector<std::uint8_t> other_dates = records;
  // An index record here is 41 bytes with its date at 13 to 16. These two changes hit the first
  // date byte of the second record and the last date byte of the third, so the sum must stand.
  other_dates[41 + 13] ^= 0xFF;
  other_dates[2 * 41 + 16] ^= 0x01;
  EXPECT_EQ(stamp::RecordsChecksum(0, other_dates.data(), 3, stamp::kIdxKind), sum);
  // Bytes 12 and 17 lie right beside the first record's date, 81 is the last byte of the second
  // record and 0 the first of all. A date gap that is one byte too wide or out of place would miss
  // one of them.
  for (std::size_t at : {12, 17, 41 + 40, 0}) {
    std::vector<std::uint8_t> changed = records;
    changed[at] ^= 0x01;
    EXPECT_NE(stamp::RecordsChecksum(0, changed.data(), 3, stamp::kIdxKind), sum) << at;
  }
}

// Records of the kind whose dates are `dates`, the other bytes seeded.
std::vector<std::uint8_t> RecordsWithDates(const stamp::RecordFileKind& kind,
                                           const std::vector<std::uint32_t>& dates,
                                           unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> records(dates.size() * kind.RecordSize);
  for (auto& b : records) b = static_cast<std::uint8_t>(random());
  // The date overwrites the seeded bytes with its low byte first: 0x1C220000 is stored as 00 00 22
  // 1C.
  for (std::size_t r = 0; r < dates.size(); ++r) {
    for (int i = 0; i < 4; ++i) {
      records[r * kind.RecordSize + kind.DateOffset + i] =
          static_cast<std::uint8_t>(dates[r] >> (8 * i));
    }
  }
  return records;
}

// Undoes the run-length form, giving one date per record again: a run with Count 20 becomes 20
// equal entries, which can be compared with the list that was written.
std::vector<std::uint32_t> Expanded(const JournalFile& file) {
  std::vector<std::uint32_t> dates;
  for (const stamp::DateRun& run : file.OldDates) dates.insert(dates.end(), run.Count, run.Date);
  return dates;
}

// A journal of two runs written as the pass writes it, in a directory of
// its own: the first with one group of two files, the second cut short
// with its group open.
class JournalFiles : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes running side by side apart, and clearing the
  // directory first keeps an earlier journal out. The dates must be filled in before the runs are
  // written, and the finished run goes first so that the cut-short one is the newest.
  void SetUp() override {
    dir_ = fsys::temp_directory_path() / ("journal_test." + std::to_string(::getpid()));
    fsys::remove_all(dir_);
    fsys::create_directories(dir_);
    std::mt19937 random(7);
    // The first 3000 records share one date and make a long run; after them about one in five is 7
    // and the rest are random, which gives mostly runs of a single record.
    for (int i = 0; i < 9000; ++i) varied_.push_back(i < 3000 ? 0x1C220000u : random() % 5 ? random() : 7);
    same_.assign(20, 0x12340000u);
    WriteRun(true);
    WriteRun(false);
  }
  void TearDown() override { fsys::remove_all(dir_); }

  void WriteRun(bool finished) {
    runend::Notes notes;
    stamp::JournalWriter writer(notes);
    ASSERT_EQ(writer.Begin(dir_.string(), {stamp::JournalRunKind::Run, 0, 1000, 0x1D9F0000u, {}}), 0);
    writer.BeginGroup(stamp::kHdrKind, {{"A.B.HDR", "A.TMP", 11, 194 * 9000},
                                        {"C.HDR", "C.TMP", 12, 194 * 20}});
    Add(writer, stamp::kHdrKind, "A.B.HDR", varied_, 1);
    Add(writer, stamp::kHdrKind, "C.HDR", same_, 2);
    ASSERT_NE(writer.ForGroupFlush(), nullptr);
    if (!finished) return;
    writer.EndGroup(stamp::kHdrKind);
    writer.Finish();
    EXPECT_EQ(writer.GaveUp(), 0);
  }
  void Add(stamp::JournalWriter& writer, const stamp::RecordFileKind& kind,
           const std::string& name, const std::vector<std::uint32_t>& dates, unsigned seed) {
    const std::vector<std::uint8_t> records = RecordsWithDates(kind, dates, seed);
    writer.BeginFile();
    // In buffers of uneven sizes, as reads give them.
    for (std::size_t at = 0; at < dates.size(); at += 777) {
      const std::size_t count = std::min<std::size_t>(777, dates.size() - at);
      writer.Records(records.data() + at * kind.RecordSize, count, kind);
    }
    writer.EndFile(kind, name, static_cast<std::int64_t>(records.size()));
    sums_.push_back(stamp::RecordsChecksum(0, records.data(), dates.size(), kind));
  }
  std::vector<std::uint8_t> Journal() const {
    std::ifstream in(dir_ / "RESTAMP.JNL", std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  fsys::path dir_;
  std::vector<std::uint32_t> varied_, same_;
  std::vector<std::uint32_t> sums_;
};

TEST_F(JournalFiles, GivesBackEveryRunGroupAndFileAsWritten) {
  JournalContents read;
  ASSERT_EQ(stamp::ReadJournal(dir_.string(), read), 0);
  ASSERT_EQ(read.Runs.size(), 2u);
  EXPECT_TRUE(read.Damage.empty());
  // The reader gives the newest run first, the reverse of the order in which they were written.
  const stamp::JournalRun& newest = read.Runs[0];
  const stamp::JournalRun& oldest = read.Runs[1];
  EXPECT_EQ(newest.Serial, oldest.Serial + 1);
  EXPECT_TRUE(oldest.Finished);
  EXPECT_EQ(oldest.OpenGroup(), nullptr);
  EXPECT_FALSE(newest.Finished);
  ASSERT_NE(newest.OpenGroup(), nullptr);
  EXPECT_EQ(newest.OpenGroup()->Files[0].Temp, "A.TMP");
  EXPECT_EQ(newest.OpenGroup()->Files[1].Inode, 12u);
  for (const stamp::JournalRun* run : {&newest, &oldest}) {
    EXPECT_TRUE(run->HeaderKnown);
    EXPECT_EQ(run->Started, 1000);
    EXPECT_EQ(run->Date, 0x1D9F0000u);
    ASSERT_EQ(run->Files.size(), 2u);
    EXPECT_EQ(run->Files[0].Name, "A.B.HDR");
    EXPECT_EQ(run->Files[0].Kind, &stamp::kHdrKind);
    EXPECT_FALSE(run->Files[0].Damaged);
    EXPECT_EQ(Expanded(run->Files[0]), varied_);
    EXPECT_EQ(Expanded(run->Files[1]), same_);
    EXPECT_EQ(run->Files[1].OldDates.size(), 1u) << "one date, one entry";
    EXPECT_EQ(run->Files[0].Size, 194 * 9000);
    EXPECT_EQ(run->Files[0].Checksum, sums_[0]);
    EXPECT_EQ(run->Files[1].Checksum, sums_[1]);
  }
}

// An undo reads the files and groups once: of a finished group it needs
// only the files no entry names (a rewrite that did not stand), each group
// matched against its own files' entries.
TEST_F(JournalFiles, AFinishedGroupKeepsWithTheFilesOnlyThoseItHasNoEntryOf) {
  runend::Notes notes;
  stamp::JournalWriter writer(notes);
  ASSERT_EQ(writer.Begin(dir_.string(), {stamp::JournalRunKind::Run, 0, 1000, 0x1D9F0000u, {}}), 0);
  writer.BeginGroup(stamp::kHdrKind, {{"A.B.HDR", "A.TMP", 11, 194 * 9000},
                                      {"C.HDR", "C.TMP", 12, 194 * 20}});
  Add(writer, stamp::kHdrKind, "A.B.HDR", varied_, 1);
  const std::vector<std::uint8_t> records = RecordsWithDates(stamp::kHdrKind, same_, 2);
  writer.BeginFile();
  writer.Records(records.data(), same_.size(), stamp::kHdrKind);
  writer.DropFile();
  ASSERT_NE(writer.ForGroupFlush(), nullptr);
  writer.EndGroup(stamp::kHdrKind);
  writer.BeginGroup(stamp::kHdrKind, {{"C.HDR", "C.TMP", 14, 194 * 20}});
  ASSERT_NE(writer.ForGroupFlush(), nullptr);
  writer.EndGroup(stamp::kHdrKind);
  writer.Finish();
  ASSERT_EQ(writer.GaveUp(), 0);

  struct Case {
    stamp::JournalDetail detail;
    std::vector<std::vector<std::string>> newest;  // each group's files
    std::vector<std::string> oldest;               // its finished group's
  };
  for (const Case& c : std::vector<Case>{
           {stamp::JournalDetail::Files, {{"C.HDR"}, {"C.HDR"}}, {}},
           {stamp::JournalDetail::GroupsOnly, {{}, {}}, {}},
           {stamp::JournalDetail::Everything, {{"A.B.HDR", "C.HDR"}, {"C.HDR"}},
            {"A.B.HDR", "C.HDR"}}}) {
    SCOPED_TRACE(static_cast<int>(c.detail));
    JournalContents read;
    ASSERT_EQ(stamp::ReadJournal(dir_.string(), read, c.detail), 0);
    ASSERT_EQ(read.Runs.size(), 3u);
    const auto names = [](const stamp::JournalGroup& group) {
      std::vector<std::string> out;
      for (const auto& file : group.Files) out.push_back(file.Name);
      return out;
    };
    ASSERT_EQ(read.Runs[0].Groups.size(), 2u);
    EXPECT_TRUE(read.Runs[0].Groups[0].Finished);
    EXPECT_EQ(names(read.Runs[0].Groups[0]), c.newest[0]);
    EXPECT_EQ(names(read.Runs[0].Groups[1]), c.newest[1]);
    ASSERT_EQ(read.Runs[2].Groups.size(), 1u);
    EXPECT_EQ(names(read.Runs[2].Groups[0]), c.oldest);
  }
}

// Whatever damage is done, every file read is one of the files written,
// whole: never a date that was not the record's.
void ExpectNothingMisread(const JournalContents& damaged, const JournalContents& whole) {
  for (const stamp::JournalRun& run : damaged.Runs) {
    for (const JournalFile& file : run.Files) {
      // A file marked damaged must come without dates, so that none can be put back from it by
      // mistake.
      if (file.Damaged) {
        EXPECT_TRUE(file.OldDates.empty());
        continue;
      }
      bool found = false;
      for (const stamp::JournalRun& original : whole.Runs) {
        for (const JournalFile& kept : original.Files) {
          // The serial is part of the match because both runs hold the same files; without it, a
          // file credited to the wrong run would pass.
          found = found || (original.Serial == run.Serial && kept.Name == file.Name &&
                            Expanded(kept) == Expanded(file) && kept.Size == file.Size &&
                            kept.Checksum == file.Checksum);
        }
      }
      EXPECT_TRUE(found) << "run " << run.Serial << " file " << file.Name << " misread";
    }
  }
}

TEST_F(JournalFiles, ATruncatedTailIsIgnoredAndNothingIsMisread) {
  const std::vector<std::uint8_t> bytes = Journal();
  const JournalContents whole = stamp::ParseJournal(bytes.data(), bytes.size());
  // The step grows from 1 to at most 97 and then starts over, so the cuts fall at 0, 1, 3, 7, 15
  // and on, at uneven places in the entries without trying every size.
  for (std::size_t size = 0; size < bytes.size(); size += 1 + size % 97) {
    SCOPED_TRACE("cut at " + std::to_string(size));
    const JournalContents cut = stamp::ParseJournal(bytes.data(), size);
    ExpectNothingMisread(cut, whole);
  }
  // Cut inside the last file's entry: the file before it stays whole.
  const JournalContents cut = stamp::ParseJournal(bytes.data(), bytes.size() - 10);
  ASSERT_FALSE(cut.Runs.empty());
  EXPECT_FALSE(cut.Damage.empty());
  // The second run never closed its group, so its C.HDR entry is the last in the journal. Losing
  // ten bytes costs that file alone, and Runs[0] is still the newest run.
  ASSERT_EQ(cut.Runs[0].Files.size(), 1u);
  EXPECT_EQ(Expanded(cut.Runs[0].Files[0]), varied_);
}

TEST_F(JournalFiles, AFlippedByteIsFoundAndNothingIsMisread) {
  const std::vector<std::uint8_t> bytes = Journal();
  const JournalContents whole = stamp::ParseJournal(bytes.data(), bytes.size());
  for (std::size_t at = 0; at < bytes.size(); at += 1 + at % 61) {
    SCOPED_TRACE("flipped at " + std::to_string(at));
    std::vector<std::uint8_t> flipped = bytes;
    // One bit is changed in a fresh copy each time, so every round has a single fault. A CRC finds
    // any single-bit change, and a flip in the bytes before the summed part must be reported as
    // well.
    flipped[at] ^= 0x10;
    const JournalContents read = stamp::ParseJournal(flipped.data(), flipped.size());
    EXPECT_FALSE(read.Damage.empty());
    ExpectNothingMisread(read, whole);
    // The entries after the damage are found again.
    ASSERT_FALSE(read.Runs.empty());
  }
}

// An undo reads a file's old dates again an entry at a time: the walk of
// them, by the reader and by a rewrite's cursor whose buffers end anywhere,
// gives the dates written; an entry changed since it was read stops it,
// never a date misread.
TEST_F(JournalFiles, AFilesOldDatesReadAgainAnEntryAtATimeAreTheDatesWritten) {
  std::mt19937 random(5);
  std::vector<std::uint32_t> many(50000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = i % 7 == 0 ? 0x1C220000u : random();
  {
    runend::Notes notes;
    stamp::JournalWriter writer(notes);
    ASSERT_EQ(writer.Begin(dir_.string(), {stamp::JournalRunKind::Run, 0, 1000, 0x1D9F0000u, {}}), 0);
    writer.BeginGroup(stamp::kHdrKind, {{"M.HDR", "M.TMP", 13, 194 * 50000}});
    Add(writer, stamp::kHdrKind, "M.HDR", many, 3);
    ASSERT_NE(writer.ForGroupFlush(), nullptr);
    writer.EndGroup(stamp::kHdrKind);
    writer.Finish();
  }
  JournalContents read;
  ASSERT_EQ(stamp::ReadJournal(dir_.string(), read, stamp::JournalDetail::Files), 0);
  const JournalFile file = read.Runs[0].Files[0];
  ASSERT_EQ(file.Name, "M.HDR");
  EXPECT_TRUE(file.OldDates.empty()) << "not kept in this detail";
  ASSERT_GT(file.DateEntries.size(), 2u);

  stamp::OldDatesReader reader(dir_.string(), nullptr, file);
  JournalFile walked;
  for (std::vector<stamp::DateRun> runs; reader.Next(runs);) {
    walked.OldDates.insert(walked.OldDates.end(), runs.begin(), runs.end());
  }
  EXPECT_FALSE(reader.Failed());
  EXPECT_EQ(Expanded(walked), many);

  struct Feeds : stamp::DateRunFeeds {
    Feeds(const std::string& dir, const JournalFile& file) : dir(dir), file(file) {}
    std::unique_ptr<stamp::DateRunFeed> Open() const override {
      return std::make_unique<stamp::OldDatesReader>(dir, nullptr, file);
    }
    std::string dir;
    JournalFile file;
  } feeds(dir_.string(), file);
  // Records all holding the run's date, and one appended past the run's.
  std::vector<std::uint8_t> records =
      RecordsWithDates(stamp::kHdrKind, std::vector<std::uint32_t>(many.size() + 1, 0x1D9F0000u), 9);
  const stamp::RecordDates dates(feeds, 0x1D9F0000u);
  stamp::DateCursor cursor(dates);
  for (std::size_t at = 0; at < many.size() + 1; at += 1000) {
    const std::size_t count = std::min<std::size_t>(1000 + at % 333, many.size() + 1 - at);
    cursor.Fill(records.data() + at * 194, count, 194, 57);
    at += count - 1000;
  }
  for (std::size_t r = 0; r <= many.size(); ++r) {
    const std::uint32_t expected = r < many.size() ? many[r] : 0x1D9F0000u;
    ASSERT_EQ(stamp::ReadDateField(records.data() + r * 194 + 57), expected) << "record " << r;
  }

  std::vector<std::uint8_t> bytes = Journal();
  bytes[file.DateEntries[1].Offset + 30] ^= 0x01;
  std::ofstream(dir_ / "RESTAMP.JNL", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  stamp::OldDatesReader changed(dir_.string(), nullptr, file);
  std::vector<stamp::DateRun> runs;
  EXPECT_TRUE(changed.Next(runs));
  EXPECT_FALSE(changed.Next(runs));
  EXPECT_TRUE(changed.Failed());
  EXPECT_TRUE(runs.empty());
}

// Read from its file a window at a time, a journal is what its bytes are:
// entries and damage across the windows' edges (the reader's window is a
// MiB) are found at the same bytes, and the file is read to its end.
TEST_F(JournalFiles, TheFileReadAPartAtATimeIsReadAsItsBytes) {
  std::mt19937 random(3);
  std::vector<std::uint32_t> many(120000);
  for (std::uint32_t& date : many) date = random();
  for (int run = 0; run < 6; ++run) {
    runend::Notes notes;
    stamp::JournalWriter writer(notes);
    ASSERT_EQ(writer.Begin(dir_.string(), {stamp::JournalRunKind::Run, 0, 1000, 0x1D9F0000u, {}}), 0);
    writer.BeginGroup(stamp::kHdrKind, {{"M.HDR", "M.TMP", 13, 194 * 120000}});
    Add(writer, stamp::kHdrKind, "M.HDR", many, 3);
    ASSERT_NE(writer.ForGroupFlush(), nullptr);
    writer.EndGroup(stamp::kHdrKind);
    writer.Finish();
  }
  std::vector<std::uint8_t> bytes = Journal();
  ASSERT_GT(bytes.size(), std::size_t{5} << 19);
  // Damage at the first window's edge; the later windows' edges, which
  // fall where entries lead them, cut whole entries.
  const std::size_t edge = std::size_t{1} << 20;
  for (std::size_t at : {edge - 9, edge - 1, edge + 3}) bytes[at] ^= 0x10;
  std::ofstream(dir_ / "RESTAMP.JNL", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  JournalContents from_file;
  ASSERT_EQ(stamp::ReadJournal(dir_.string(), from_file), 0);
  const JournalContents from_bytes = stamp::ParseJournal(bytes.data(), bytes.size());
  EXPECT_EQ(from_file.Damage, from_bytes.Damage);
  EXPECT_FALSE(from_bytes.Damage.empty());
  EXPECT_EQ(from_file.LastSerial, from_bytes.LastSerial);
  ASSERT_EQ(from_file.Runs.size(), from_bytes.Runs.size());
  for (std::size_t r = 0; r < from_bytes.Runs.size(); ++r) {
    const stamp::JournalRun& file_run = from_file.Runs[r];
    const stamp::JournalRun& bytes_run = from_bytes.Runs[r];
    SCOPED_TRACE("run " + std::to_string(bytes_run.Serial));
    EXPECT_EQ(file_run.Serial, bytes_run.Serial);
    EXPECT_EQ(file_run.Finished, bytes_run.Finished);
    EXPECT_EQ(file_run.Damaged, bytes_run.Damaged);
    EXPECT_EQ(file_run.Groups.size(), bytes_run.Groups.size());
    ASSERT_EQ(file_run.Files.size(), bytes_run.Files.size());
    for (std::size_t f = 0; f < bytes_run.Files.size(); ++f) {
      EXPECT_EQ(file_run.Files[f].Name, bytes_run.Files[f].Name);
      EXPECT_EQ(file_run.Files[f].Damaged, bytes_run.Files[f].Damaged);
      EXPECT_EQ(Expanded(file_run.Files[f]), Expanded(bytes_run.Files[f]));
    }
  }
  // The runs whose entries the damage missed are read whole.
  ASSERT_FALSE(from_file.Runs.empty());
  EXPECT_EQ(Expanded(from_file.Runs[0].Files[0]), many);
}

TEST(HostileJournal, NamesOutsideTheirDirectoryOrKindAreRefused) {
  struct Row {
    const char* name;
    const char* temp;
    std::uint8_t kind;
    bool taken;
  } rows[] = {
      {"A.HDR", "A.TMP", 0, true},     {"../A.HDR", "../A.TMP", 0, false},
      {"X/A.HDR", "X/A.TMP", 0, false}, {"A.IDX", "A.TMP", 0, false},
      {"A.HDR", "B.TMP", 0, false},    {"A.HDR", "A.TMP", 7, false},
      {"..", "..TMP", 0, false},       {"A.TMP", "A.TMP", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<std::uint8_t> bytes = GroupEntry(row.name, row.temp, row.kind);
    const JournalContents read = stamp::ParseJournal(bytes.data(), bytes.size());
    ASSERT_EQ(read.Runs.size(), 1u);
    EXPECT_EQ(read.Runs[0].Groups.size(), row.taken ? 1u : 0u);
    EXPECT_EQ(read.Runs[0].Damaged, !row.taken);
  }
}

TEST(HostileJournal, MoreRunsThanTheBoundKeepsTheNewest) {
  std::vector<std::uint8_t> bytes;
  for (std::uint8_t serial = 1; serial <= 40; ++serial) {
    const std::vector<std::uint8_t> entry = JournalEntry('Z', {serial, 0, 0, 0});
    bytes.insert(bytes.end(), entry.begin(), entry.end());
  }
  const JournalContents read = stamp::ParseJournal(bytes.data(), bytes.size());
  ASSERT_EQ(read.Runs.size(), stamp::kJournalRuns);
  EXPECT_EQ(read.Runs.front().Serial, 40u);
  EXPECT_EQ(read.Runs.back().Serial, 40u - stamp::kJournalRuns + 1);
}

std::vector<std::uint8_t> RunEntry(std::uint32_t serial, std::uint8_t kind, std::uint32_t undoes) {
  std::vector<std::uint8_t> p;
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(serial >> (8 * i)));
  p.push_back(kind);
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(undoes >> (8 * i)));
  p.insert(p.end(), 8 + 4 + 2, 0);  // started, date, no areas
  return JournalEntry('R', p);
}

// A group of no file, left open: what makes a run count.
std::vector<std::uint8_t> OpenGroupOf(std::uint32_t serial) {
  std::vector<std::uint8_t> p;
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(serial >> (8 * i)));
  p.insert(p.end(), {0, 0, 0, 0, 0, 0, 0});  // HDR, group 0, no file
  return JournalEntry('G', p);
}

// A give-up entry: what makes a run count, with no group left open.
std::vector<std::uint8_t> GaveUpOf(std::uint32_t serial) {
  std::vector<std::uint8_t> p;
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(serial >> (8 * i)));
  p.insert(p.end(), {0, 0, 0, 0, 0, 0});  // from group 0, no reason
  return JournalEntry('X', p);
}

// Only runs that changed something count toward the bound: each undo is
// kept with the run it undoes, and goes with it; a run that changed nothing
// pushes no run out.
TEST(HostileJournal, UndosAndRunsThatChangedNothingCountForNoRun) {
  std::vector<std::uint8_t> bytes;
  auto add = [&](const std::vector<std::uint8_t>& entry) {
    bytes.insert(bytes.end(), entry.begin(), entry.end());
  };
  for (std::uint32_t serial = 1; serial <= 20; ++serial) {
    add(RunEntry(serial, 0, 0));
    add(GaveUpOf(serial));
  }
  // Undos of runs 20 down to 3: the last two undo runs beyond the bound.
  for (std::uint32_t undone = 20, serial = 21; undone >= 3; --undone, ++serial) {
    add(RunEntry(serial, 1, undone));
  }
  // Five runs since that wrote nothing else.
  for (std::uint32_t serial = 39; serial <= 43; ++serial) add(RunEntry(serial, 0, 0));
  const JournalContents read = stamp::ParseJournal(bytes.data(), bytes.size());
  std::size_t runs = 0, undos = 0;
  for (const stamp::JournalRun& run : read.Runs) {
    if (run.Kind == stamp::JournalRunKind::Run) {
      if (run.Serial > 38) continue;
      ++runs;
      EXPECT_GE(run.Serial, 5u);
    } else {
      ++undos;
      EXPECT_GE(run.Undoes, 5u);
    }
  }
  EXPECT_EQ(runs, stamp::kJournalRuns);
  EXPECT_EQ(undos, stamp::kJournalRuns);
  EXPECT_EQ(read.LastSerial, 43u);
}

// A run whose group is not finished stays however many runs came since,
// in what is read and in what the trim keeps: no later run hides it.
TEST(HostileJournal, ARunWithAGroupNotFinishedIsNeverTrimmedAway) {
  std::vector<std::uint8_t> bytes;
  auto add = [&](const std::vector<std::uint8_t>& entry) {
    bytes.insert(bytes.end(), entry.begin(), entry.end());
  };
  add(RunEntry(1, 0, 0));
  add(OpenGroupOf(1));
  for (std::uint32_t serial = 2; serial <= 30; ++serial) {
    add(RunEntry(serial, 0, 0));
    add(GaveUpOf(serial));
  }
  auto holds_first = [](const JournalContents& read) {
    return std::any_of(read.Runs.begin(), read.Runs.end(), [](const stamp::JournalRun& run) {
      return run.Serial == 1 && run.OpenGroup() != nullptr;
    });
  };
  EXPECT_TRUE(holds_first(stamp::ParseJournal(bytes.data(), bytes.size())));

  const fsys::path dir = fsys::temp_directory_path() / ("journal_trim." + std::to_string(::getpid()));
  fsys::remove_all(dir);
  fsys::create_directories(dir);
  std::vector<std::uint8_t> file =
      JournalEntry('H', {static_cast<std::uint8_t>(stamp::kJournalVersion), 0, 0, 0});
  file.insert(file.end(), bytes.begin(), bytes.end());
  {
    std::ofstream out(dir / "RESTAMP.JNL", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  {
    runend::Notes notes;
    stamp::JournalWriter writer(notes);
    ASSERT_EQ(writer.Begin(dir.string(), {stamp::JournalRunKind::Run, 0, 1000, 0x1D9F0000u, {}}), 0);
    writer.StartRun();
    EXPECT_EQ(writer.GaveUp(), 0);
  }
  std::ifstream in(dir / "RESTAMP.JNL", std::ios::binary);
  const std::vector<std::uint8_t> trimmed((std::istreambuf_iterator<char>(in)), {});
  EXPECT_LT(trimmed.size(), file.size()) << "the trim dropped nothing";
  EXPECT_TRUE(holds_first(stamp::ParseJournal(trimmed.data(), trimmed.size())));
  fsys::remove_all(dir);
}

// A run undone in part names the files left; the newest mark holds, and a
// name outside its directory makes the mark no mark.
TEST(HostileJournal, ARunUndoneInPartNamesOnlyItsOwnFiles) {
  auto mark = [](std::uint8_t flags, std::vector<std::pair<std::uint8_t, std::string>> files) {
    std::vector<std::uint8_t> p = {1, 0, 0, 0, flags, static_cast<std::uint8_t>(files.size()), 0};
    for (const auto& [kind, name] : files) {
      p.push_back(kind);
      p.push_back(static_cast<std::uint8_t>(name.size()));
      p.insert(p.end(), name.begin(), name.end());
    }
    return JournalEntry('Q', p);
  };
  std::vector<std::uint8_t> bytes = RunEntry(1, 0, 0);
  for (const auto& entry : {mark(0, {{0, "A.HDR"}, {1, "B.IDX"}}), mark(1, {{1, "B.IDX"}})}) {
    bytes.insert(bytes.end(), entry.begin(), entry.end());
  }
  JournalContents read = stamp::ParseJournal(bytes.data(), bytes.size());
  ASSERT_EQ(read.Runs.size(), 1u);
  EXPECT_TRUE(read.Runs[0].UndonePart);
  EXPECT_FALSE(read.Runs[0].Undone);
  EXPECT_TRUE(read.Runs[0].MayLack);
  ASSERT_EQ(read.Runs[0].Left.size(), 1u);
  EXPECT_EQ(read.Runs[0].Left[0].Name, "B.IDX");
  EXPECT_EQ(read.Runs[0].Left[0].Kind, &stamp::kIdxKind);

  for (const auto& [kind, name] : std::vector<std::pair<std::uint8_t, std::string>>{
           {0, "../A.HDR"}, {0, "A.IDX"}, {7, "A.HDR"}}) {
    SCOPED_TRACE(name);
    std::vector<std::uint8_t> hostile = RunEntry(1, 0, 0);
    const std::vector<std::uint8_t> entry = mark(0, {{kind, name}});
    hostile.insert(hostile.end(), entry.begin(), entry.end());
    read = stamp::ParseJournal(hostile.data(), hostile.size());
    ASSERT_EQ(read.Runs.size(), 1u);
    EXPECT_FALSE(read.Runs[0].UndonePart);
    EXPECT_TRUE(read.Runs[0].Damaged);
  }
}

// A journal of a newer format is refused whole, by the reader and the
// writer, never read as damage or trimmed; one of this format is read.
TEST(HostileJournal, ANewerFormatIsRefusedNeverMisread) {
  const fsys::path dir = fsys::temp_directory_path() / ("journal_version." + std::to_string(::getpid()));
  fsys::remove_all(dir);
  fsys::create_directories(dir);
  for (std::uint32_t version : {stamp::kJournalVersion, stamp::kJournalVersion + 1}) {
    SCOPED_TRACE("format " + std::to_string(version));
    std::vector<std::uint8_t> bytes =
        JournalEntry('H', {static_cast<std::uint8_t>(version), 0, 0, 0});
    const std::vector<std::uint8_t> run = JournalEntry('Z', {1, 0, 0, 0});
    bytes.insert(bytes.end(), run.begin(), run.end());
    {
      std::ofstream out(dir / "RESTAMP.JNL", std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const bool newer = version > stamp::kJournalVersion;
    JournalContents read;
    const fs::Failure failure = stamp::ReadJournal(dir.string(), read);
    EXPECT_EQ(failure, newer ? 5 : 0);
    EXPECT_EQ(read.Runs.size(), newer ? 0u : 1u);
    EXPECT_EQ(read.Unreadable.find("was written by a newer restamp") != std::string::npos, newer)
        << read.Unreadable;
    runend::Notes notes;
    stamp::JournalWriter writer(notes);
    ASSERT_EQ(writer.Begin(dir.string(), {stamp::JournalRunKind::Run, 0, 1000, 0x1D9F0000u, {}}), 0);
    const fs::Failure started = writer.StartNow();
    EXPECT_EQ(started, newer ? 5 : 0);
    if (newer) {
      EXPECT_NE(writer.FailureWords(started).find("newer restamp"), std::string::npos);
      std::ifstream in(dir / "RESTAMP.JNL", std::ios::binary);
      EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes)
          << "left as it was";
    }
  }
  fsys::remove_all(dir);
}

// Names longer than 255 bytes (a Windows name is up to 255 UTF-16 units)
// and more areas than one entry holds are written whole and read back so.
TEST(HostileJournal, LongNamesAndManyAreasComeBackWhole) {
  const fsys::path dir = fsys::temp_directory_path() / ("journal_names." + std::to_string(::getpid()));
  fsys::remove_all(dir);
  fsys::create_directories(dir);
  std::vector<std::string> areas;
  for (int i = 0; i < 400; ++i) areas.push_back(std::string(300, char('a' + i % 26)) + std::to_string(i));
  const std::string name = std::string(600, 'N') + ".HDR";
  runend::Notes notes;
  stamp::JournalWriter writer(notes);
  ASSERT_EQ(writer.Begin(dir.string(), {stamp::JournalRunKind::Run, 0, 1000, 0x1D9F0000u, areas}), 0);
  ASSERT_EQ(writer.StartNow(), 0);
  writer.BeginGroup(stamp::kHdrKind, {{name, stamp::TempName(name), 5, 194}, {"B.HDR", "B.TMP", 6, 194}});
  const std::vector<std::uint8_t> record = RecordsWithDates(stamp::kHdrKind, {7}, 3);
  writer.BeginFile();
  writer.Records(record.data(), 1, stamp::kHdrKind);
  writer.EndFile(stamp::kHdrKind, name, 194);
  ASSERT_NE(writer.ForGroupFlush(), nullptr);
  writer.EndGroup(stamp::kHdrKind);
  writer.Finish();
  EXPECT_EQ(writer.GaveUp(), 0);
  JournalContents read;
  ASSERT_EQ(stamp::ReadJournal(dir.string(), read), 0);
  EXPECT_TRUE(read.Damage.empty());
  ASSERT_EQ(read.Runs.size(), 1u);
  const stamp::JournalRun& run = read.Runs[0];
  EXPECT_FALSE(run.Damaged);
  EXPECT_TRUE(run.Finished);
  EXPECT_TRUE(run.Areas == areas) << run.Areas.size() << " areas read";
  ASSERT_EQ(run.Groups.size(), 1u);
  ASSERT_EQ(run.Groups[0].Files.size(), 2u);
  EXPECT_EQ(run.Groups[0].Files[0].Name, name);
  EXPECT_EQ(run.Groups[0].Files[0].Temp, stamp::TempName(name));
  EXPECT_EQ(run.Groups[0].Files[1].Name, "B.HDR");
  ASSERT_EQ(run.Files.size(), 1u);
  EXPECT_EQ(run.Files[0].Name, name);
  EXPECT_EQ(Expanded(run.Files[0]), std::vector<std::uint32_t>{7});
  fsys::remove_all(dir);
}

// A file's old dates, each pattern a board's files hold, written as the
// pass writes them (in buffers of uneven sizes) and read back; and what a
// record costs in the journal, whose dates are most of it.
TEST(JournalDates, EveryPatternComesBackAndSharedDaysCostHalf) {
  std::mt19937 random(11);
  auto time_word = [&] { return static_cast<std::uint32_t>(random() & 0xFFFF); };
  std::vector<std::uint32_t> varied, by_day, alike, mixed;
  for (int i = 0; i < 30000; ++i) varied.push_back(static_cast<std::uint32_t>(random()));
  // Uploads in order, a few dozen a day, each with its own time.
  std::uint32_t day = 0x1500;
  for (int i = 0; i < 30000; ++i) {
    if (random() % 37 == 0) ++day;
    by_day.push_back(day << 16 | time_word());
  }
  alike.assign(30000, 0x1D9F0000u);
  // Runs across buffers, a day shared by two or by one only, days alternating.
  for (int i = 0; i < 5000; ++i) mixed.push_back(0x1C220000u);
  for (int i = 0; i < 3000; ++i) {
    const std::uint32_t pick = static_cast<std::uint32_t>(random() % 6);
    const std::uint32_t last = mixed.back();
    mixed.push_back(pick == 0   ? last
                    : pick == 1 ? (last & 0xFFFF0000u) | time_word()
                    : pick == 2 ? (i % 2 ? 0x10000000u : 0x20000000u) | time_word()
                                : static_cast<std::uint32_t>(random()));
  }
  for (int i = 0; i < 9000; ++i) mixed.push_back(0x1C230000u | (i / 3000));
  const struct {
    const char* pattern;
    const std::vector<std::uint32_t>& dates;
    double most_bytes_a_record;
  } rows[] = {
      {"every field different", varied, 4.1},
      {"a day shared by a few dozen", by_day, 2.3},
      {"one date", alike, 0.1},
      {"runs, shared days and others mixed", mixed, 4.1},
      {"one record", std::vector<std::uint32_t>{0x1D9F1234u}, 400},
  };
  const fsys::path dir = fsys::temp_directory_path() / ("journal_dates." + std::to_string(::getpid()));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pattern);
    fsys::remove_all(dir);
    fsys::create_directories(dir);
    const stamp::RecordFileKind& kind = stamp::kIdxKind;
    const std::vector<std::uint8_t> records = RecordsWithDates(kind, row.dates, 5);
    runend::Notes notes;
    stamp::JournalWriter writer(notes);
    ASSERT_EQ(writer.Begin(dir.string(), {stamp::JournalRunKind::Run, 0, 1000, 0x1D9F0000u, {}}), 0);
    ASSERT_EQ(writer.StartNow(), 0);
    const std::int64_t size = static_cast<std::int64_t>(records.size());
    writer.BeginGroup(kind, {{"A.IDX", "A.TMP", 5, size}});
    writer.BeginFile();
    for (std::size_t at = 0; at < row.dates.size(); at += 1999) {
      const std::size_t count = std::min<std::size_t>(1999, row.dates.size() - at);
      writer.Records(records.data() + at * kind.RecordSize, count, kind);
    }
    writer.EndFile(kind, "A.IDX", size);
    ASSERT_NE(writer.ForGroupFlush(), nullptr);
    writer.EndGroup(kind);
    writer.Finish();
    ASSERT_EQ(writer.GaveUp(), 0);
    JournalContents read;
    ASSERT_EQ(stamp::ReadJournal(dir.string(), read), 0);
    EXPECT_TRUE(read.Damage.empty()) << read.Damage.front();
    ASSERT_EQ(read.Runs.size(), 1u);
    ASSERT_EQ(read.Runs[0].Files.size(), 1u);
    const JournalFile& file = read.Runs[0].Files[0];
    EXPECT_FALSE(file.Damaged);
    EXPECT_EQ(file.Records, static_cast<std::int64_t>(row.dates.size()));
    EXPECT_TRUE(Expanded(file) == row.dates);
    // The run's own entries, but for its dates, are some 200 bytes.
    const double a_record =
        static_cast<double>(fsys::file_size(dir / "RESTAMP.JNL") - 200) / row.dates.size();
    EXPECT_LE(a_record, row.most_bytes_a_record);
  }
  fsys::remove_all(dir);
}

// A chunk of old dates payload: run 1, file 0, from record `first`.
std::vector<std::uint8_t> DatesEntry(std::uint8_t type, std::uint64_t first,
                                     const std::vector<std::uint8_t>& items) {
  std::vector<std::uint8_t> p = {1, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) p.push_back(static_cast<std::uint8_t>(first >> (8 * i)));
  p.insert(p.end(), items.begin(), items.end());
  return JournalEntry(type, p);
}

// File 0 of run 1, "A.HDR", of `records` records in `chunks` chunks.
std::vector<std::uint8_t> FileEntry(std::uint8_t records, std::uint8_t chunks) {
  std::vector<std::uint8_t> p = {1, 0, 0, 0, 0, 0, 0, 0, 0, 5, 'A', '.', 'H', 'D', 'R'};
  const std::uint64_t size = 194u * records;
  p.insert(p.end(), {records, 0, 0, 0, 0, 0, 0, 0});
  for (int i = 0; i < 8; ++i) p.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  p.insert(p.end(), {0, 0, 0, 0, chunks, 0, 0, 0});
  return JournalEntry('F', p);
}

// Journals of earlier builds hold the plain coding: it reads as it did,
// alone or beside the coding by day in one file. A time with no date
// before it in its own chunk is damage, never a date made up.
TEST(HostileJournal, DatesOfEitherCodingAreReadAndATimeWithNoDateBeforeIsDamage) {
  // Plain: two fields, then a run of three.
  const std::vector<std::uint8_t> plain = {2 << 1, 1, 2, 3, 4, 5, 6, 7, 8,
                                           3 << 1 | 1, 9, 10, 11, 12};
  // By day: one field, two times of its day, a run of two.
  const std::vector<std::uint8_t> by_day = {1 << 2, 0x11, 0x22, 0x33, 0x44,
                                            2 << 2 | 2, 0x55, 0x66, 0x77, 0x88,
                                            2 << 2 | 1, 1, 2, 3, 4};
  const std::vector<std::uint32_t> plain_dates = {0x04030201, 0x08070605, 0x0C0B0A09,
                                                  0x0C0B0A09, 0x0C0B0A09};
  const std::vector<std::uint32_t> by_day_dates = {0x44332211, 0x44336655, 0x44338877,
                                                   0x04030201, 0x04030201};
  std::vector<std::uint32_t> both = plain_dates;
  both.insert(both.end(), by_day_dates.begin(), by_day_dates.end());
  const struct {
    const char* journal;
    std::vector<std::vector<std::uint8_t>> entries;
    std::vector<std::uint32_t> dates;  // none: the file damaged
  } rows[] = {
      {"plain", {DatesEntry('O', 0, plain), FileEntry(5, 1)}, plain_dates},
      {"by day", {DatesEntry('C', 0, by_day), FileEntry(5, 1)}, by_day_dates},
      {"plain, then by day",
       {DatesEntry('O', 0, plain), DatesEntry('C', 5, by_day), FileEntry(10, 2)}, both},
      {"a time first", {DatesEntry('C', 0, {2 << 2 | 2, 1, 2, 3, 4}), FileEntry(2, 1)}, {}},
      {"a time first in the second chunk",
       {DatesEntry('C', 0, by_day), DatesEntry('C', 5, {1 << 2 | 2, 1, 2}), FileEntry(6, 2)},
       {}},
      {"an item of no kind", {DatesEntry('C', 0, {1 << 2 | 3, 1, 2, 3, 4}), FileEntry(1, 1)}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.journal);
    std::vector<std::uint8_t> bytes = RunEntry(1, 0, 0);
    for (const auto& entry : row.entries) bytes.insert(bytes.end(), entry.begin(), entry.end());
    const JournalContents read = stamp::ParseJournal(bytes.data(), bytes.size());
    ASSERT_EQ(read.Runs.size(), 1u);
    ASSERT_EQ(read.Runs[0].Files.size(), 1u);
    const JournalFile& file = read.Runs[0].Files[0];
    EXPECT_EQ(file.Damaged, row.dates.empty());
    EXPECT_EQ(read.Runs[0].Damaged, row.dates.empty());
    EXPECT_TRUE(Expanded(file) == row.dates);
  }
}

}  // namespace
