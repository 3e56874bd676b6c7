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
#include "runend/exit_status.h"
#include "runend/runend.h"

namespace {

std::string Utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(size) - 1);
  return utf8;
}

// Started from Explorer, the console is the run's alone and goes with it,
// its last screen unread: the dialogue then waits for a key before it ends,
// writing nothing, so that its screens stay as they are (the window's title
// says why); not after a break, which asked for the end. Never on the
// command line: a scheduled task owns its console too, and must end.
void WaitForAKey(int status) {
  if (status == runend::kBreak) return;
  const HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return;
  // Keys typed during the run end nothing; one typed once the title asks
  // for it does.
  ::FlushConsoleInputBuffer(input);
  ::SetConsoleTitleW(L"Restamp - press a key to close");
  for (;;) {
    INPUT_RECORD record;
    DWORD n = 0;
    if (!::ReadConsoleInputW(input, &record, 1, &n) || n == 0) break;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
  ::CloseHandle(input);
}

// A console of its own: no other process (cmd, PowerShell) on it.
bool ConsoleIsOursAlone() {
  DWORD processes[2];
  return ::GetConsoleProcessList(processes, 2) == 1;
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
  app::RunSequence({}, {}, ConsoleIsOursAlone() ? WaitForAKey : nullptr);
}
