#include "runend/runend.h"

#include <cstdio>
#include <string>

#include "runend/output.h"

namespace runend {
namespace {

void (*end_step)() = nullptr;
void (*last_step)(int) = nullptr;
bool report_follows = false;

// Bounded, so that a base of many files keeps the run's memory the same.
constexpr std::size_t kNotesKept = 100;
std::string notes;
std::size_t notes_kept = 0;
std::size_t notes_dropped = 0;

}  // namespace

std::string FailureReport(std::int16_t status, FailureSite site) {
  char line[40];
  std::snprintf(line, sizeof line, "Runtime error %03u at %04X:%04X.\r\n",
                static_cast<unsigned>(status & 0xFF), site.first, site.second);
  return line;
}

void SetEndStep(void (*step)()) { end_step = step; }
void SetLastStep(void (*step)(int)) { last_step = step; }

std::string_view SiteOperation(Site site) {
  switch (site) {
    case Site::ChangeToPassDirectory: return "change to the directory";
    case Site::ListPassDirectory: return "listing of the directory";
    case Site::RenameToTemp: return "rename to the temporary name";
    case Site::CreateNewFile: return "create";
    case Site::OpenTempCopy: return "open of the temporary copy";
    case Site::KeepRights: return "keeping of the file's rights";
    case Site::EndTest: return "length test of the temporary copy";
    case Site::ReadRecord: return "read";
    case Site::WriteRecord: return "write";
    case Site::SyncNewFile: return "flush";
    case Site::CloseNewFile: return "close";
    case Site::CloseTempCopy: return "close of the temporary copy";
    case Site::SyncDirectory: return "flush of the directory";
    case Site::EraseTempCopy: return "erase of the temporary copy";
    case Site::ChangeToStartDirectory: return "change back to the start directory";
  }
  return "operation";
}

bool ReportFollows() { return report_follows; }

void NoteAtEnd(std::string line) {
  if (notes_kept == kNotesKept) {
    ++notes_dropped;
    return;
  }
  notes += line + "\n";
  ++notes_kept;
}

void EndRun(std::int16_t status, std::optional<FailureSite> site,
            std::string_view note) {
  if (auto step = end_step) {
    end_step = nullptr;  // a failure inside the step must not loop back here
    report_follows = site.has_value();
    step();
  }
  if (site) WriteAll(Stream::Output, FailureReport(status, *site));
  if (notes_dropped > 0) {
    notes += "restamp: and " + std::to_string(notes_dropped) +
             (notes_dropped == 1 ? " more such line\n" : " more such lines\n");
  }
  if (!note.empty()) WriteAll(Stream::Error, std::string(note) + "\n");
  WriteAll(Stream::Error, notes);
  if (auto step = last_step) {
    last_step = nullptr;
    step(status & 0xFF);
  }
  ExitNow(status & 0xFF);
}

void StopOnIoError(FailureCode code, Site site) {
  if (code != 0) EndRun(code, SiteOf(site));
}

}  // namespace runend
