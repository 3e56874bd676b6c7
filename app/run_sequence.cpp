#include "app/run_sequence.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "app/dialogue.h"
#include "app/failure_note.h"
#include "console/console.h"
#include "fs/fs.h"
#include "runend/runend.h"
#include "stamp/journal.h"
#include "stamp/pass.h"
#include "stamp/upload_date.h"

namespace app {
namespace {

namespace colour {
constexpr std::uint8_t kTitle = 11;
constexpr std::uint8_t kNotice = 14;
constexpr std::uint8_t kDescription = 2;
constexpr std::uint8_t kQuestion = 15;
constexpr std::uint8_t kDialogue = 3;
}  // namespace colour

constexpr char kBell[] = "\a";
constexpr char kProgressMark[] = "\xB1";

// The dialogue's view of the passes: the headings and a mark per file that is
// not empty, on the console, and the failure report. The plain sentence
// follows on standard error, after the report and after the terminal is
// given back, so that on the dialogue's own terminal too it lands below the
// screen, which stays as it is.
class MarksReport : public stamp::PassReport {
 public:
  explicit MarksReport(const stamp::FileBase& base) : base_(base) {}
  void PassBegins(const stamp::RecordFileKind& kind) override {
    if (kind.EndLineBeforeHeading) console::WriteLine("");
    console::WriteLine(kind.Heading);
  }
  void FileBegins(const fs::FoundEntry& entry) override {
    if (entry.Size > 0) console::WriteText(kProgressMark);
  }
  [[noreturn]] void Failed(const stamp::PassFailure& failure) override {
    runend::EndRun(failure.Code, runend::SiteOf(failure.Site),
                   FailureNote(failure, stamp::SystemPath(base_)));
  }

 private:
  const stamp::FileBase& base_;
};

enum class EchoEnd { Line, None };

// One key, echoed in capitals; anything but Y ends the run.
void AskYesNo(std::string_view prompt, EchoEnd echo_end) {
  console::WriteText(prompt);
  std::string key(1, static_cast<char>(console::WaitKey()));
  key = UpperText(key);
  if (echo_end == EchoEnd::Line) {
    console::WriteLine(key);
  } else {
    console::WriteText(key);
  }
  if (key != "Y") runend::EndRun(0);
}

std::string Ask(std::string_view prompt, std::size_t most) {
  console::WriteText(prompt);
  return console::ReadField(most);
}

void ShowBanner() {
  console::SetTextColour(colour::kTitle);
  console::WriteText("Restamp 1.0");
  console::SetTextColour(colour::kNotice);
  console::WriteLine(" - sets every file's upload date in the file base");
  console::SetTextColour(colour::kDescription);
  console::WriteLine(
      "This program will modify the \"Upload Date\" in the FDB HDR & IDX");
  console::WriteLine(
      "files. Effectivly making ALL files appear as NEW. This is a GLOBAL");
  console::WriteLine(
      "change, ALL files are affected! You will be prompted for data.");
}

void ShowInstructions() {
  console::SetTextColour(colour::kDialogue);
  console::WriteLine("Globaly Change Upload Dates....(*.HDR / *.IDX)");
  console::WriteLine("Zero Pad the month and day, ie: 01, 02, if less than 10");
  console::WriteLine("Enter Month, Day, Year at prompts:");
  console::WriteLine("");
  console::WriteLine("Path to FDB \"Base Directory\" ie G:\\FILEBASE");
}

void ShowTotals(const stamp::RunTotals& totals) {
  console::WriteLine("");
  console::WriteLine(Field12(DatesChanged(totals.RecordsStamped)) +
                     " U/L Dates Changed,");
  console::WriteLine(Field12(totals.FilesCounted) +
                     " HDR/IDX File(s) Processed...");
  console::WriteLine("");
  console::WriteLine(std::string(kBell) + "RESTAMP Done!");
}

}  // namespace

void RunSequence() {
  stamp::RunTotals totals;
  // Empty when it can't be read: the run then returns to "/", but a relative
  // base names nothing, rather than a place below "/".
  const std::string start = fs::WorkingDirectory();
  console::ClearScreen();
  ShowBanner();
  console::SetTextColour(colour::kQuestion);
  AskYesNo("Do you wish to contine? (Y/N) ", EchoEnd::Line);
  console::WriteLine("");
  ShowInstructions();
  const std::string base = TrimOneBackslash(Ask("-> ", 79));
  console::WriteLine("Will look for HDR & IDX directories below " +
                     UpperText(base));
  console::WriteLine("");
  const std::string month = Ask("Set Month To   (##): ", 2);
  const std::string day = Ask("Set Day   To   (##): ", 2);
  const std::string year = Ask("Set Year  To (####): ", 4);
  if (year.size() < 4) {
    console::WriteLine(std::string(kBell) +
                       "The year must be givin as four digits ie: 1994");
    runend::EndRun(0);
  }
  console::SetTextColour(colour::kQuestion);
  AskYesNo("Is the above correct? (Y/N) ", EchoEnd::None);
  console::SetTextColour(colour::kDialogue);
  console::WriteLine("");
  const stamp::UploadDate date = stamp::MakeUploadDate(year, month, day);
  const stamp::FileBase where{base, fs::PathForm::Typed, start};
  MarksReport report(where);
  fs::DirectoryLock lock;  // held to the end of the run
  stamp::LockFileBase(where, lock, report);
  // The dialogue goes on without a journal it can't keep, as it always
  // did, and says so after its screens.
  stamp::JournalWriter journal;
  const std::string base_path = stamp::SystemPath(where);
  if (const fs::Failure failure = journal.Begin(
          base_path, {stamp::JournalRunKind::Run, 0, std::time(nullptr), date, {}})) {
    runend::NoteAtEnd("restamp: " + stamp::JournalPath(base_path) + ": can't be written: " +
                      fs::FailureReason(failure) + "; the run went on without a journal");
  }
  stamp::RunDirectoryPass(stamp::kHdrKind, where, date, totals, report, {},
                          stamp::OwnerChange::Refuse, &journal);
  stamp::RunDirectoryPass(stamp::kIdxKind, where, date, totals, report, {},
                          stamp::OwnerChange::Refuse, &journal);
  journal.Finish();
  stamp::PassFailure back;
  back.Directory = start.empty() ? "/" : start;
  stamp::StepCheck{report, back}(fs::ChangeDirectory(back.Directory),
                                 runend::Site::ChangeToStartDirectory);
  ShowTotals(totals);
  runend::EndRun(0);
}

}  // namespace app
