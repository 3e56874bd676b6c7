// Both passes over one file base, alone in a process of their own, so that
// the parent can read this process's peak memory from wait4. Prints the
// process's own high-water mark from /proc as a cross-check.
//
// Usage: restamp_bench_pass BASE
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "stamp/pass.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: restamp_bench_pass BASE\n");
    return 2;
  }
  char start[4096];
  if (::getcwd(start, sizeof start) == nullptr) return 2;
  const stamp::UploadDate date = std::uint32_t{0x1D9F} << 16;
  stamp::RunTotals totals;
  stamp::RunDirectoryPass(stamp::kHdrKind, argv[1], start, date, totals);
  stamp::RunDirectoryPass(stamp::kIdxKind, argv[1], start, date, totals);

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
