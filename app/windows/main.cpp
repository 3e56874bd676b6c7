// Windows gives the arguments as UTF-16 (wmain); inside they are UTF-8, as
// every path and text of the run is.
#include <cstdlib>
#include <string>
#include <vector>
#include <windows.h>

#include "app/command_line.h"
#include "app/run_sequence.h"
#include "app/scripted.h"
#include "app/standard_streams.h"
#include "console/console.h"
#include "runend/exit_status.h"

namespace {

std::string Utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(size) - 1);
  return utf8;
}

}  // namespace

int wmain(int argc, wchar_t** wargv) {
  if (!app::OpenClosedStandardStreams()) std::_Exit(runend::kNoTerminal);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(Utf8(wargv[i]));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const app::CommandLine line = app::ParseCommandLine(argc, argv.data());
  if (line.mode != app::Mode::Dialogue) app::RunCommandLine(line);
  // Windows has drive letters of its own: there is no drive map to read.
  console::Start();
  app::RunSequence();
}
