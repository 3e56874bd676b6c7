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

#include "fs/fs.h"
#include "runend/runend.h"
#include "stamp/journal.h"
#include "stamp/pass.h"
#include "stamp/upload_date.h"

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
  stamp::RunTotals totals;
  const std::string start = fs::CurrentDirectory();
  const stamp::UploadDate date = stamp::MakeUploadDate("1994", "01", "02");
  const stamp::FileBase where{base, fs::PathForm::Typed, start};
  stamp::PassReport report;
  fs::DirectoryLock lock;
  if (lock_base) stamp::LockFileBase(where, lock, report);
  const auto change = allow ? stamp::OwnerChange::Allow : stamp::OwnerChange::Refuse;
  stamp::JournalWriter journal;
  if (std::getenv("RESTAMP_NO_JOURNAL") == nullptr) {
    (void)journal.Begin(stamp::SystemPath(where),
                        {stamp::JournalRunKind::Run, 0, std::time(nullptr), date, {}});
  }
  stamp::RunDirectoryPass(stamp::kHdrKind, where, date, totals, report, {}, change, &journal);
  stamp::RunDirectoryPass(stamp::kIdxKind, where, date, totals, report, {}, change, &journal);
  journal.Finish();
  runend::StopOnIoError(fs::ChangeDirectory(start),
                        runend::Site::ChangeToStartDirectory);
  runend::EndRun(0);
}
