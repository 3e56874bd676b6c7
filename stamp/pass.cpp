#include "stamp/pass.h"

#include <cstring>
#include <vector>

#include "console/console.h"
#include "fs/guard.h"
#include "runend/runend.h"

namespace stamp {
namespace {

using runend::Site;
using runend::StopOnIoError;

constexpr char kProgressMark[] = "\xB1";

// One buffer of whole records, reused for every file of both kinds: many
// records move per system call, and the memory is the same whatever the
// size of the file base. About 250 KiB: it stays in a core's cache.
alignas(4096) std::uint8_t record_buffer[kRecordBufferSize];

// The opened copy is the file listed: not a FIFO or another file put in its
// place since.
fs::FailureCode IsListedFile(const fs::FileFacts& opened,
                             const fs::FoundEntry& entry) {
  bool same = opened.Regular && opened.Device == entry.Device &&
              opened.Inode == entry.Inode;
  return same ? 0 : fs::code::kAccessDenied;
}

// The new file takes its rights and owner from the copy as opened.
fs::FoundEntry LikeCopy(const fs::FoundEntry& entry, const fs::FileFacts& copy) {
  fs::FoundEntry like = entry;
  like.Mode = copy.Mode;
  like.Owner = copy.Owner;
  like.Group = copy.Group;
  return like;
}

}  // namespace

std::string TempName(std::string_view name) {
  auto dot = name.find('.');
  return std::string(name.substr(0, dot == std::string_view::npos ? name.size()
                                                                  : dot + 1)) +
         (dot == std::string_view::npos ? ".TMP" : "TMP");
}

void RunDirectoryPass(const RecordFileKind& kind, std::string_view base,
                      const std::string& start, UploadDate date,
                      RunTotals& totals) {
  std::string directory = std::string(base) + "\\" +
                          std::string(kind.SubdirectoryName);
  std::string problem;
  const fs::FailureCode changed =
      fs::ChangeToTypedDirectory(directory, start, &problem);
  if (!problem.empty()) runend::NoteAtEnd(problem);
  StopOnIoError(changed, Site::ChangeToPassDirectory);
  if (kind.EndLineBeforeHeading) console::WriteLine("");
  console::WriteLine(kind.Heading);
  std::vector<fs::FoundEntry> entries;
  StopOnIoError(fs::ListRecordFiles(kind.Extension, entries),
                Site::ListPassDirectory);
  for (const fs::FoundEntry& entry : entries) {
    if (entry.Size > 0) {
      console::WriteText(kProgressMark);
      ++totals.FilesCounted;
    }
    RewriteRecordFile(entry, kind, date, totals);
  }
}

void RewriteRecordFile(const fs::FoundEntry& entry, const RecordFileKind& kind,
                       UploadDate date, RunTotals& totals) {
  const std::string temp = TempName(entry.Name);
  {
    // Nobody else may have the file open when it takes its temporary name.
    fs::NameGuard guard;
    StopOnIoError(fs::NameGuard::Take(entry.Name, guard), Site::RenameToTemp);
    StopOnIoError(fs::RenameNoReplace(entry.Name, temp), Site::RenameToTemp);
  }
  // The copy is opened and known again before the new file exists, so that
  // the new file is made like the copy as it is, not as it was listed.
  fs::File copy;
  StopOnIoError(fs::File::OpenReadWrite(temp, copy), Site::OpenTempCopy);
  fs::FileFacts began;
  StopOnIoError(copy.Facts(began), Site::OpenTempCopy);
  StopOnIoError(IsListedFile(began, entry), Site::OpenTempCopy);
  StopOnIoError(copy.TakeWriteLease(), Site::OpenTempCopy);
  fs::File fresh;
  StopOnIoError(fs::File::Create(entry.Name, LikeCopy(entry, began), fresh),
                Site::CreateNewFile);
  // Another process that opens the file by name waits until it is complete.
  StopOnIoError(fresh.TakeWriteLease(), Site::CreateNewFile);
  const std::int64_t stamped_before = totals.RecordsStamped;
  // The copy's own length decides, not the listed size: a file that grew
  // since it was listed still has every record copied.
  StampRecordFile(copy, fresh, kind, date, totals);
  const std::int64_t written =
      (totals.RecordsStamped - stamped_before) * kind.RecordSize;
  // The new records must be on stable storage before the copy is erased.
  StopOnIoError(fresh.Sync(), Site::SyncNewFile);
  // Read before the closes let go of the leases and let waiting opens in.
  const bool unopened = fresh.LeaseIntact() && copy.LeaseIntact();
  StopOnIoError(fresh.Close(), Site::CloseNewFile);
  StopOnIoError(copy.Close(), Site::CloseTempCopy);
  StopOnIoError(fs::SyncWorkingDirectory(), Site::SyncDirectory);
  // Nothing is erased that another process may have written to.
  StopOnIoError(unopened ? fs::CheckNoOtherWriter(temp, began, entry.Name, written)
                         : fs::code::kSharingViolation,
                Site::EraseTempCopy);
  StopOnIoError(fs::Erase(temp), Site::EraseTempCopy);
}

void StampRecordFile(fs::File& source, fs::File& destination,
                     const RecordFileKind& kind, UploadDate date,
                     RunTotals& totals) {
  const std::size_t size = kind.RecordSize;
  // The four bytes of every record's date field, least significant first.
  std::uint8_t date_bytes[4];
  for (int i = 0; i < 4; ++i) {
    date_bytes[i] = static_cast<std::uint8_t>(date >> (8 * i));
  }
  for (;;) {
    bool at_end = false;
    StopOnIoError(source.AtEnd(at_end), Site::EndTest);
    if (at_end) return;
    std::size_t count = 0;
    StopOnIoError(source.ReadRecords(record_buffer, sizeof record_buffer, size,
                                     count),
                  Site::ReadRecord);
    for (std::uint8_t* field = record_buffer + kind.DateOffset;
         field < record_buffer + count * size; field += size) {
      std::memcpy(field, date_bytes, sizeof date_bytes);
    }
    std::size_t written = 0;
    fs::FailureCode failure =
        destination.WriteRecords(record_buffer, size, count, written);
    // Counted as the new file keeps them, also when the disk filled up.
    totals.RecordsStamped += static_cast<std::int64_t>(written);
    StopOnIoError(failure, Site::WriteRecord);
  }
}

}  // namespace stamp
