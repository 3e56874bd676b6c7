// Runs a command and prints its peak resident memory ("peak KIB" after
// whatever the command wrote), for the benchmark. A child forked from the
// benchmark starts with the benchmark's own pages counted in its peak, and
// keeps that count through exec; a child forked from this small process
// does not.
//
// Usage: restamp_bench_peak COMMAND [ARG...]
#include <cerrno>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: restamp_bench_peak COMMAND [ARG...]\n");
    return 2;
  }
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    ::execvp(argv[1], argv + 1);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 2;
  }
  std::printf("peak %ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
