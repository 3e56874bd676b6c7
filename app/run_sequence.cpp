#include "app/run_sequence.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/dialogue.h"
#include "app/ending.h"
#include "app/failure_note.h"
#include "runend/exit_status.h"
#include "console/break_source.h"
#include "console/console.h"
#include "console/session.h"
#include "fs/dos_path.h"
#include "fs/fs.h"
#include "fs/paths.h"
#include "runend/runend.h"
#include "stamp/journal.h"
#include "stamp/pass.h"
#include "stamp/recovery.h"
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
// not empty, on the console, and the break key, acted on between two files.
// The break is taken where the dialogue draws, after a heading's line or a
// file's mark: a file with no mark (an empty one) goes on with the file
// before it, and the IDX heading's first line, which ends the line of marks,
// is drawn before the break is taken, its second after. The notes wait for
// the run's end: written now, they would land inside the screen.
class MarksReport : public stamp::PassReport {
 public:
  MarksReport(console::Session& screen, runend::Notes& notes) : screen_(screen), notes_(notes) {}
  void PassBegins(const stamp::RecordFileKind& kind) override {
    if (&kind == &stamp::kIdxKind) {
      screen_.WriteLine("");
      if ((broken_ = screen_.TakeBreak())) return;
      screen_.WriteLine("Processing IDX Files....");
    } else {
      screen_.WriteLine("Processing HDR Files....");
    }
    in_idx_ = &kind == &stamp::kIdxKind;
    drew_ = true;
  }
  void FileDone(const fs::FoundEntry&) override { ++done_[in_idx_ ? 1 : 0]; }
  // After a break: how far the passes got, for the line below the screen.
  std::string HowFar() const {
    auto files = [](std::int64_t n, const char* kind) {
      return std::to_string(n) + " " + kind + (n == 1 ? " file" : " files");
    };
    if (!in_idx_) return files(done_[0], "HDR") + " rewritten, no IDX file";
    return "every HDR file (" + std::to_string(done_[0]) + ") and " + files(done_[1], "IDX") +
           " rewritten";
  }
  void FileBegins(const fs::FoundEntry& entry) override {
    if (entry.Size == 0) return;
    screen_.WriteText(kProgressMark);
    drew_ = true;
  }
  bool BreakPending() override {
    if (broken_) return true;
    if (!drew_) return false;
    drew_ = false;
    return broken_ = screen_.TakeBreak();
  }
  // The dialogue goes on without a journal it can't keep, as it always
  // did, and says so after its screens.
  void JournalNotKept(const std::string& base_path, fs::Failure,
                      const std::string& reason) override {
    Note("restamp: " + stamp::JournalPath(base_path) + ": can't be written: " + reason +
         "; the run went on without a journal");
  }
  void Note(std::string line) override { notes_.Add(std::move(line)); }

 private:
  console::Session& screen_;
  runend::Notes& notes_;
  bool drew_ = false;    // since the break was last looked at
  bool broken_ = false;  // taken, the pass to end at its next look
  bool in_idx_ = false;
  std::int64_t done_[2] = {0, 0};  // files rewritten, HDR and IDX
};

// The break's line, after the terminal is given back: the screen shows
// only "^C", and the operator needs to know how far the run got.
std::string BreakNote(const MarksReport& report, const stamp::FileBase& base,
                      const stamp::JournalWriter& journal) {
  const std::string path = stamp::SystemPath(base);
  return "restamp: stopped by the break between two files: " + report.HowFar() +
         (journal.Active() ? "; restamp --history " + std::string(path.starts_with('-') ? "-- " : "") +
                                 fs::ShellWord(path) + " shows the run"
                           : "");
}

// The failure report, then the plain sentence on standard error, after the
// report and after the terminal is given back, so that on the dialogue's
// own terminal too it lands below the screen, which stays as it is.
Ending EndOfPasses(stamp::PassEnd end, const stamp::FileBase& base, const MarksReport& report,
                   const stamp::JournalWriter& journal) {
  if (end.Broken()) return Ending(runend::kBreak, std::nullopt, BreakNote(report, base, journal));
  const stamp::PassFailure& failure = end.Failure;
  std::string note = FailureNote(failure, stamp::SystemPath(base));
  // A drive the map doesn't name: which map was read, or where none was.
  if (failure.Code == fs::code::kInvalidDrive && base.Path.size() >= 2 && base.Path[1] == ':') {
    note += "\n" + fs::UnmappedDriveWords(base.Drives, base.Path[0]);
  }
  Ending ending(failure.Code, stamp::SiteOf(failure.Site), note);
  ending.pass = std::move(end);
  return ending;
}

enum class EchoEnd { Line, None };

// One key, echoed in capitals; true for Y, where the dialogue goes on.
bool AskYesNo(console::Session& screen, std::string_view prompt, EchoEnd echo_end) {
  screen.WriteText(prompt);
  std::string key(1, static_cast<char>(screen.WaitKey()));
  key = UpperText(key);
  if (echo_end == EchoEnd::Line) {
    screen.WriteLine(key);
  } else {
    screen.WriteText(key);
  }
  return key == "Y";
}

// The run's date; where an answer is no number, that answer's message on a
// line of its own, and nothing.
std::optional<stamp::UploadDate> DateOrSay(console::Session& screen, std::string_view year,
                                           std::string_view month, std::string_view day) {
  const stamp::DateResult result = stamp::EvaluateDate(year, month, day);
  switch (result.error) {
    case stamp::DateAnswerError::None: return result.date;
    case stamp::DateAnswerError::Year: screen.WriteLine("Year Error"); break;
    case stamp::DateAnswerError::Month: screen.WriteLine("Month Error"); break;
    case stamp::DateAnswerError::Day: screen.WriteLine("Day Error"); break;
  }
  return std::nullopt;
}

std::string Ask(console::Session& screen, std::string_view prompt, std::size_t most) {
  screen.WriteText(prompt);
  return screen.ReadField(most);
}

void ShowBanner(console::Session& screen) {
  screen.SetTextColour(colour::kTitle);
  screen.WriteText("Restamp 1.0");
  screen.SetTextColour(colour::kNotice);
  screen.WriteLine(" - sets every file's upload date in the file base");
  screen.SetTextColour(colour::kDescription);
  screen.WriteLine(
      "This program will modify the \"Upload Date\" in the FDB HDR & IDX");
  screen.WriteLine(
      "files. Effectivly making ALL files appear as NEW. This is a GLOBAL");
  screen.WriteLine(
      "change, ALL files are affected! You will be prompted for data.");
}

void ShowInstructions(console::Session& screen) {
  screen.SetTextColour(colour::kDialogue);
  screen.WriteLine("Globaly Change Upload Dates....(*.HDR / *.IDX)");
  screen.WriteLine("Zero Pad the month and day, ie: 01, 02, if less than 10");
  screen.WriteLine("Enter Month, Day, Year at prompts:");
  screen.WriteLine("");
  screen.WriteLine("Path to FDB \"Base Directory\" ie G:\\FILEBASE");
}

void ShowTotals(console::Session& screen, const stamp::RunTotals& totals) {
  screen.WriteLine("");
  screen.WriteLine(Field12(DatesChanged(totals.RecordsStamped)) +
                     " U/L Dates Changed,");
  screen.WriteLine(Field12(totals.FilesCounted) +
                     " HDR/IDX File(s) Processed...");
  screen.WriteLine("");
  screen.WriteLine(std::string(kBell) + "RESTAMP Done!");
}


// The copies of runs cut short that the dialogue's run passed by, or
// stopped at, one line each after its screens: its screens stay the
// board's, and the command line would not have run over them. Its own
// copies its failure's line names; beside another run, nothing is sure.
void NoteStandingCopies(const stamp::FileBase& base, const stamp::PassEnd& end,
                        const stamp::JournalWriter& journal, runend::Notes& notes) {
  const stamp::PassFailure& failure = end.Failure;
  if (failure.Code == fs::code::kSharingViolation && failure.File.empty()) return;
  const std::string shown = stamp::SystemPath(base);
  for (const stamp::StandingCopy& copy : stamp::StandingCopies(base)) {
    if (journal.Active() && copy.Serial == journal.Serial()) continue;
    if (failure.TempStands && failure.File == copy.File) continue;
    notes.Add("restamp: " +
              fs::ShownPath(fs::ShownPath(shown, copy.Kind->SubdirectoryName), copy.Copy) +
              ": the copy of " + copy.File + " a run cut short left; " +
              RecoverCommand(shown) + " puts it back");
  }
}

// The dialogue's terminal and its screen, the front end's for the run, the
// lines for its end, and that end, whether the dialogue returns it or a
// break at a key read or a write asks for it: the terminal given back, then
// the report and the lines.
class Operator final : public console::EndOfRun {
 public:
  Operator(runend::Notes notes, fs::DriveMap drives, void (*last_step)(int))
      : notes(std::move(notes)), drives(std::move(drives)), last_step_(last_step),
        terminal_(console::TakeTerminal()) {
    screen.Attach(terminal_.get(), this);
  }
  [[noreturn]] void End(int status) override { EndWith(Ending(static_cast<std::int16_t>(status))); }
  [[noreturn]] void EndWith(const Ending& end) {
    // A failure report that follows on this same terminal continues the
    // line the run's output ended on, and ends it itself.
    terminal_->GiveBack(!(end.site && terminal_->IsStandardOutput()));
    runend::EndRun({end.status, end.site, end.note, std::move(notes)}, last_step_);
  }

  console::Session screen;
  runend::Notes notes;
  const fs::DriveMap drives;

 private:
  void (*last_step_)(int);
  std::unique_ptr<console::Terminal> terminal_;
};

// The dialogue up to its end, which it returns. The lock and the journal
// are the caller's, so that they are held until the run has ended.
Ending Converse(Operator& op, fs::DirectoryLock& lock, stamp::JournalWriter& journal) {
  console::Session& screen = op.screen;
  stamp::RunTotals totals;
  // Empty when it can't be read: the run then returns to "/", but a relative
  // base names nothing, rather than a place below "/".
  const std::string start = fs::WorkingDirectory();
  screen.ClearScreen();
  ShowBanner(screen);
  screen.SetTextColour(colour::kQuestion);
  if (!AskYesNo(screen, "Do you wish to contine? (Y/N) ", EchoEnd::Line)) return Ending{};
  screen.WriteLine("");
  ShowInstructions(screen);
  const std::string base = TrimOneBackslash(Ask(screen, "-> ", 79));
  screen.WriteLine("Will look for HDR & IDX directories below " + UpperText(base));
  screen.WriteLine("");
  const std::string month = Ask(screen, "Set Month To   (##): ", 2);
  const std::string day = Ask(screen, "Set Day   To   (##): ", 2);
  const std::string year = Ask(screen, "Set Year  To (####): ", 4);
  if (year.size() < 4) {
    screen.WriteLine(std::string(kBell) + "The year must be givin as four digits ie: 1994");
    return Ending{};
  }
  screen.SetTextColour(colour::kQuestion);
  if (!AskYesNo(screen, "Is the above correct? (Y/N) ", EchoEnd::None)) return Ending{};
  screen.SetTextColour(colour::kDialogue);
  screen.WriteLine("");
  const std::optional<stamp::UploadDate> date = DateOrSay(screen, year, month, day);
  if (!date) return Ending{};
  stamp::BaseRun run;
  run.Base = stamp::FileBase{base, fs::PathForm::Typed, start, op.drives};
  run.Journal = &journal;
  run.Lock = &lock;
  const stamp::JournalRunHeader header{stamp::JournalRunKind::Run, 0, std::time(nullptr),
                                       *date, {}};
  run.BeginJournal = &header;
  MarksReport report(screen, op.notes);
  // The break is acted on between two files, once the files before it are
  // proven on the disk.
  screen.HoldBreaks(true);
  console::IgnoreLeaseNotices();
  stamp::PassEnd end = stamp::RunBase(run, stamp::OneDate(*date), totals, report);
  NoteStandingCopies(run.Base, end, journal, op.notes);
  if (!end.Done()) return EndOfPasses(std::move(end), run.Base, report, journal);
  screen.HoldBreaks(false);
  ShowTotals(screen, totals);
  return Ending{};
}

}  // namespace

void RunSequence(runend::Notes notes, fs::DriveMap drives, void (*last_step)(int status)) {
  Operator op(std::move(notes), std::move(drives), last_step);
  fs::DirectoryLock lock;  // held to the end of the run
  stamp::JournalWriter journal(op.notes);
  op.EndWith(Converse(op, lock, journal));
}

}  // namespace app
