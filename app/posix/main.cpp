#include <csignal>
#include <string>
#include <unistd.h>
#include <utility>

#include "app/command_line.h"
#include "app/run_sequence.h"
#include "app/scripted.h"
#include "app/standard_streams.h"
#include "fs/dos_path.h"
#include "runend/exit_status.h"
#include "runend/runend.h"

int main(int argc, char** argv) {
  // As when there is no terminal: nothing can be said, nothing is touched.
  if (!app::OpenClosedStandardStreams()) ::_exit(runend::kNoTerminal);
  // A closed standard output must not kill the run (the command line tells
  // the failed write itself), and a file-size limit must fail the write (a
  // short write), not kill the run mid-file.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  const app::CommandLine line = app::ParseCommandLine(argc, argv);
  if (line.mode != app::Mode::Dialogue) app::RunCommandLine(line);
  // Read once, before the dialogue. The lines about it wait for the run's
  // end: written now they would be cleared with the screen at once, and
  // written later they would land inside it.
  fs::Complaints complaints;
  fs::DriveMap drives = fs::ReadDriveMap(complaints);
  runend::Notes notes;
  for (std::string& complaint : complaints) notes.Add(std::move(complaint));
  app::RunSequence(std::move(notes), std::move(drives));
}
