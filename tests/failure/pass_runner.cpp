// Both passes over the base given as the one argument, without a terminal,
// exactly as the run sequence calls them, then back to the start directory.
// Console writes go nowhere; the failure report and the exit status are the
// program's own. For runs under strace and for runs killed at random.
#include <csignal>
#include <cstdio>
#include <string>

#include "fs/fs.h"
#include "runend/runend.h"
#include "stamp/pass.h"
#include "stamp/upload_date.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: pass_runner BASE\n", stderr);
    return 64;
  }
  // As the program itself does.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  stamp::RunTotals totals;
  const std::string start = fs::CurrentDirectory();
  const stamp::UploadDate date = stamp::MakeUploadDate("1994", "01", "02");
  stamp::RunDirectoryPass(stamp::kHdrKind, argv[1], start, date, totals);
  stamp::RunDirectoryPass(stamp::kIdxKind, argv[1], start, date, totals);
  runend::StopOnIoError(fs::ChangeDirectory(start),
                        runend::Site::ChangeToStartDirectory);
  runend::EndRun(0);
}
