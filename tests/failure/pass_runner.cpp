// Both passes over the base given as the last argument, without a terminal,
// exactly as the run sequence calls them, then back to the start directory.
// With --lock the base is locked first, as the run sequence locks it; without,
// two runners may race on one base. With --allow-owner-change a file whose
// owner the run can't keep is rewritten all the same, as the command line's
// option does. Console writes go nowhere; the failure report and the exit
// status are the program's own. The run keeps its journal as the dialogue
// does (none with RESTAMP_NO_JOURNAL set). For runs under strace and for
// runs killed at random.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include "ending_passes.h"
#include "fs/fs.h"
#include "runend/runend.h"
#include "stamp/journal.h"
#include "stamp/pass.h"
#include "stamp/upload_date.h"

namespace {

// The pass's lines for the run's end beside the journal's, in the order
// they come, as the program keeps them.
class NotesReport : public stamp::PassReport {
 public:
  explicit NotesReport(runend::Notes& notes) : notes_(notes) {}
  void Note(std::string line) override { notes_.Add(std::move(line)); }

 private:
  runend::Notes& notes_;
};

}  // namespace

int main(int argc, char** argv) {
  bool lock_base = false, allow = false, usage = argc < 2;
  for (int i = 1; i < argc - 1; ++i) {
    const std::string option = argv[i];
    lock_base = lock_base || option == "--lock";
    allow = allow || option == "--allow-owner-change";
    usage = usage || (option != "--lock" && option != "--allow-owner-change");
  }
  if (usage) {
    std::fputs("usage: pass_runner [--lock] [--allow-owner-change] BASE\n", stderr);
    return 64;
  }
  const std::string base = argv[argc - 1];
  // As the program itself does.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGIO, SIG_IGN);  // a lease's break
  stamp::RunTotals totals;
  const std::string start = fs::CurrentDirectory();
  const stamp::UploadDate date = stamp::EvaluateDate("1994", "01", "02").date;
  stamp::BaseRun run;
  run.Base = stamp::FileBase{base, fs::PathForm::Typed, start, {}};
  run.Owners = allow ? stamp::OwnerChange::Allow : stamp::OwnerChange::Refuse;
  fs::DirectoryLock lock;
  if (lock_base) run.Lock = &lock;
  runend::Notes notes;
  stamp::JournalWriter journal(notes);
  run.Journal = &journal;
  const stamp::JournalRunHeader header{stamp::JournalRunKind::Run, 0, std::time(nullptr), date, {}};
  if (std::getenv("RESTAMP_NO_JOURNAL") == nullptr) run.BeginJournal = &header;
  NotesReport report(notes);
  const stamp::PassEnd end = stamp::RunBase(run, stamp::OneDate(date), totals, report);
  restamp_test::EndOnFailure(end, notes);
  runend::EndRun({0, std::nullopt, {}, notes});
}
