// Both passes over the base given as the last argument, without a terminal,
// exactly as the run sequence calls them, then back to the start directory.
// With --lock the base is locked first, as the run sequence locks it; without,
// two runners may race on one base. Console writes go nowhere; the failure
// report and the exit status are the program's own. For runs under strace
// and for runs killed at random.
#include <csignal>
#include <cstdio>
#include <string>

#include "fs/fs.h"
#include "runend/runend.h"
#include "stamp/pass.h"
#include "stamp/upload_date.h"

int main(int argc, char** argv) {
  const bool lock_base = argc == 3 && std::string(argv[1]) == "--lock";
  if (argc != 2 && !lock_base) {
    std::fputs("usage: pass_runner [--lock] BASE\n", stderr);
    return 64;
  }
  const std::string base = argv[argc - 1];
  // As the program itself does.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  stamp::RunTotals totals;
  const std::string start = fs::CurrentDirectory();
  const stamp::UploadDate date = stamp::MakeUploadDate("1994", "01", "02");
  fs::DirectoryLock lock;
  if (lock_base) {
    stamp::PassReport report;
    stamp::LockFileBase(stamp::FileBase{base, fs::PathForm::Typed, start}, lock, report);
  }
  stamp::RunDirectoryPass(stamp::kHdrKind, base, start, date, totals);
  stamp::RunDirectoryPass(stamp::kIdxKind, base, start, date, totals);
  runend::StopOnIoError(fs::ChangeDirectory(start),
                        runend::Site::ChangeToStartDirectory);
  runend::EndRun(0);
}
