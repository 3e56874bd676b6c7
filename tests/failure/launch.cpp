// Starts a program as a test needs it, with the signals the program must see
// to for itself at their defaults:
//   launch [--file-size=BYTES] [--broken-pipe] [--close=FD]... PROGRAM [ARGS...]
// --file-size sets RLIMIT_FSIZE; --broken-pipe gives the program a pipe for
// standard output whose reading end is already closed; --close starts it
// with that descriptor closed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv) {
  int next = 1;
  for (; next < argc && std::strncmp(argv[next], "--", 2) == 0; ++next) {
    if (std::strncmp(argv[next], "--file-size=", 12) == 0) {
      rlim_t bytes = std::strtoull(argv[next] + 12, nullptr, 10);
      rlimit limit{bytes, bytes};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 125;
    } else if (std::strcmp(argv[next], "--broken-pipe") == 0) {
      int fds[2];
      if (::pipe(fds) != 0) return 125;
      ::close(fds[0]);
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[1]);
    } else if (std::strncmp(argv[next], "--close=", 8) == 0) {
      ::close(std::atoi(argv[next] + 8));
    } else {
      std::fprintf(stderr, "launch: unknown option %s\n", argv[next]);
      return 125;
    }
  }
  if (next >= argc) return 125;
  std::signal(SIGPIPE, SIG_DFL);
  std::signal(SIGXFSZ, SIG_DFL);
  ::execv(argv[next], argv + next);
  return 127;
}
