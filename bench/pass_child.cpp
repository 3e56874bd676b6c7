// Both passes over one file base, alone in a process of their own, so that
// the parent can read this process's peak memory from wait4. Prints the
// process's own high-water mark from /proc as a cross-check.
//
// With "journal", the run keeps its journal as the program does.
//
// Usage: restamp_bench_pass BASE [journal|no-journal]
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "runend/runend.h"
#include "stamp/journal.h"
#include "stamp/pass.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: restamp_bench_pass BASE [journal|no-journal]\n");
    return 2;
  }
  std::signal(SIGIO, SIG_IGN);  // a lease's break, as the program has it
  char start[4096];
  if (::getcwd(start, sizeof start) == nullptr) return 2;
  const stamp::UploadDate date = std::uint32_t{0x1D9F} << 16;
  stamp::RunTotals totals;
  const stamp::FileBase where{argv[1], fs::PathForm::System, start, {}};
  stamp::PassReport report;
  runend::Notes notes;
  stamp::JournalWriter journal(notes);
  const bool kept = argc == 3 && std::strcmp(argv[2], "journal") == 0;
  if (kept) {
    std::remove((std::string(argv[1]) + "/" + std::string(stamp::kJournalName)).c_str());
    if (journal.Begin(argv[1], {stamp::JournalRunKind::Run, 0, 0, date, {}}) != 0) return 2;
  }
  for (const stamp::RecordFileKind* kind : stamp::kRecordFileKinds) {
    const stamp::PassEnd end = stamp::RunDirectoryPass(*kind, where, date, totals, report, {},
                                                       stamp::OwnerChange::Refuse,
                                                       kept ? &journal : nullptr);
    if (end.Failed()) {
      runend::EndRun({end.Failure.Code, stamp::SiteOf(end.Failure.Site), {}, report.Kept()});
    }
  }
  journal.Finish();

  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      if (std::strncmp(line, "VmHWM:", 6) == 0) std::fputs(line, stdout);
    }
    std::fclose(status);
  }
  std::printf("records %lld files %lld\n",
              static_cast<long long>(totals.RecordsStamped),
              static_cast<long long>(totals.FilesCounted));
  return 0;
}
