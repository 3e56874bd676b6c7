#include "stamp/pass.h"

#include "console/console.h"
#include "runend/runend.h"

namespace stamp {
namespace {

using runend::Site;
using runend::StopOnIoError;

constexpr char kProgressMark[] = "\xB1";

// One record buffer, reused for every record of every file.
std::uint8_t record_buffer[kHdrKind.RecordSize];
static_assert(kIdxKind.RecordSize <= sizeof record_buffer);

}  // namespace

std::string TempName(std::string_view name) {
  auto dot = name.find('.');
  return std::string(name.substr(0, dot == std::string_view::npos ? name.size()
                                                                  : dot + 1)) +
         (dot == std::string_view::npos ? ".TMP" : "TMP");
}

void StampRecord(std::uint8_t* record, const RecordFileKind& kind,
                 UploadDate date) {
  for (int i = 0; i < 4; ++i) {
    record[kind.DateOffset + i] = static_cast<std::uint8_t>(date >> (8 * i));
  }
}

void RunDirectoryPass(const RecordFileKind& kind, std::string_view base,
                      const std::string& start, UploadDate date,
                      RunTotals& totals) {
  std::string directory = std::string(base) + "\\" +
                          std::string(kind.SubdirectoryName);
  StopOnIoError(fs::ChangeToTypedDirectory(directory, start),
                Site::ChangeToPassDirectory);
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
  StopOnIoError(fs::File::Create(entry.Name, entry, fresh), Site::CreateNewFile);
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
  std::uint8_t* record = record_buffer;
  for (;;) {
    bool at_end = false;
    StopOnIoError(source.AtEnd(at_end), Site::EndTest);
    if (at_end) return;
    StopOnIoError(source.ReadExact(record, kind.RecordSize), Site::ReadRecord);
    StampRecord(record, kind, date);
    StopOnIoError(destination.WriteExact(record, kind.RecordSize),
                  Site::WriteRecord);
    ++totals.RecordsStamped;
  }
}

}  // namespace stamp
