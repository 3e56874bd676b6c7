#include "stamp/pass.h"

#include <cstring>

#include "console/console.h"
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

// Said at the end of the run, on standard error: the board's own user may no
// longer be able to read the file.
void NoteOwnershipLost(const RecordFileKind& kind, const fs::FoundEntry& entry,
                       fs::Ownership kept) {
  std::string lost;
  if (!kept.owner) lost = "owner " + std::to_string(entry.Owner);
  if (!kept.owner && !kept.group) lost += " and ";
  if (!kept.group) lost += "group " + std::to_string(entry.Group);
  runend::NoteAtEnd("restamp: " + std::string(kind.SubdirectoryName) + "/" +
                    entry.Name + ": " + lost + " could not be kept");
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
  for (const fs::FoundEntry& entry : fs::ListRecordFiles(kind.Extension)) {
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
  StopOnIoError(fs::RenameNoReplace(entry.Name, temp), Site::RenameToTemp);
  fs::File fresh;
  fs::Ownership kept;
  StopOnIoError(fs::File::Create(entry.Name, entry, fresh, &kept),
                Site::CreateNewFile);
  if (!kept.owner || !kept.group) NoteOwnershipLost(kind, entry, kept);
  fs::File copy;
  StopOnIoError(fs::File::OpenReadWrite(temp, copy), Site::OpenTempCopy);
  // The copy's own length decides, not the listed size: a file that grew
  // since it was listed still has every record copied.
  StampRecordFile(copy, fresh, kind, date, totals);
  // The new records must be on stable storage before the copy is erased.
  StopOnIoError(fresh.Sync(), Site::SyncNewFile);
  StopOnIoError(fresh.Close(), Site::CloseNewFile);
  StopOnIoError(copy.Close(), Site::CloseTempCopy);
  StopOnIoError(fs::SyncWorkingDirectory(), Site::SyncDirectory);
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
