// The journal's reader on arbitrary bytes: never a read past them, never
// undefined behaviour, and nothing it gives back that could lead a run, a
// recovery or an undo outside HDR and IDX or past a file's records: every
// name a plain name of its kind, every file's dates exactly its records, at
// most the bound of runs.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "stamp/journal.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckName(const std::string& name, const stamp::RecordFileKind* kind) {
  Check(kind == &stamp::kHdrKind || kind == &stamp::kIdxKind);
  Check(!name.empty() && name != "." && name != "..");
  Check(name.find('/') == std::string::npos && name.find('\0') == std::string::npos);
  Check(fs::ExtensionIs(name, kind->Extension));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const stamp::JournalContents read = stamp::ParseJournal(data, size);
  Check(read.Runs.size() <= stamp::kJournalRuns);
  for (const stamp::JournalRun& run : read.Runs) {
    for (const stamp::JournalGroup& group : run.Groups) {
      for (const stamp::JournalGroupFile& file : group.Files) {
        CheckName(file.Name, group.Kind);
        Check(stamp::TempName(file.Name) == file.Temp);
        Check(file.Size >= 0);
      }
    }
    for (const stamp::JournalFile& file : run.Files) {
      CheckName(file.Name, file.Kind);
      Check(file.Size >= 0 && file.Size == file.Records * file.Kind->RecordSize);
      std::uint64_t records = 0;
      for (const stamp::DateRun& dates : file.OldDates) {
        Check(dates.Count > 0);
        records += dates.Count;
      }
      Check(file.Damaged ? file.OldDates.empty()
                         : records == static_cast<std::uint64_t>(file.Records));
    }
  }
  return 0;
}
