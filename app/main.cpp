#include <csignal>
#include <unistd.h>

#include "app/run_sequence.h"
#include "app/standard_streams.h"
#include "console/console.h"

namespace {

// As when there is no terminal: nothing can be said, nothing is touched.
constexpr int kNoStandardStreams = 1;

}  // namespace

int main() {
  if (!app::OpenClosedStandardStreams()) ::_exit(kNoStandardStreams);
  // A closed standard output must not change the exit status, and a file-size
  // limit must fail the write (a short write), not kill the run mid-file.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  console::Start();
  app::RunSequence();
}
