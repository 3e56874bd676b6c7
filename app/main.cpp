#include <csignal>

#include "app/run_sequence.h"
#include "console/console.h"

int main() {
  // A closed standard output must not change the exit status, and a file-size
  // limit must fail the write (a short write), not kill the run mid-file.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  console::Start();
  app::RunSequence();
}
