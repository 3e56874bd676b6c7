#include <csignal>
#include <string>
#include <unistd.h>
#include <utility>

#include "app/run_sequence.h"
#include "app/standard_streams.h"
#include "console/console.h"
#include "fs/dos_path.h"
#include "runend/runend.h"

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
  // Read once, before the dialogue. The lines about it wait for the run's
  // end: written now they would be cleared with the screen at once, and
  // written later they would land inside it.
  fs::Complaints complaints;
  fs::UseDriveMap(fs::ReadDriveMap(complaints));
  for (std::string& line : complaints) runend::NoteAtEnd(std::move(line));
  console::Start();
  app::RunSequence();
}
