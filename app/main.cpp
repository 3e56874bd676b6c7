#include <csignal>

#include "app/command_line.h"
#include "app/run_sequence.h"
#include "app/scripted.h"
#include "console/console.h"

int main(int argc, char** argv) {
  // A closed standard output must not change the exit status, and a file-size
  // limit must fail the write (a short write), not kill the run mid-file.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  const app::CommandLine line = app::ParseCommandLine(argc, argv);
  if (line.mode != app::Mode::Dialogue) app::RunCommandLine(line);
  console::Start();
  app::RunSequence();
}
