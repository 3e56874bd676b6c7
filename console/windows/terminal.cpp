#include "console/windows/terminal.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>

#include "console/break_source.h"
#include "console/windows/break_event.h"
#include "console/windows/console_cells.h"

namespace console {
namespace {

// What std::terminate gives back: set once the run's modes are on.
// std::terminate may run on any thread (a helper's, the console's control
// handler's), so `owed` publishes the rest: stored with release once they
// are set, taken with acquire, and once only, by whoever gives them back.
struct Handback {
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE output = INVALID_HANDLE_VALUE;
  DWORD input_mode = 0;
  WORD attribute = 7;
  CONSOLE_CURSOR_INFO cursor{};
  std::atomic<bool> owed{false};
};
Handback handback;

void GiveBackModes() {
  if (!handback.owed.exchange(false, std::memory_order_acquire)) return;
  ::SetConsoleMode(handback.input, handback.input_mode);
  ::SetConsoleCursorInfo(handback.output, &handback.cursor);
  ::SetConsoleTextAttribute(handback.output, handback.attribute);
}

std::terminate_handler previous_terminate = nullptr;
// The console is restored first, since the earlier handler normally ends the process.
void OnTerminate() {
  GiveBackModes();
  if (previous_terminate) previous_terminate();
  std::abort();
}

// The first call gives the length, the second converts. The text's size is passed, so no closing
// null is counted.
std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        n, nullptr, nullptr);
  return narrow;
}

std::string Failed(const char* what) {
  return std::string(what) + ": error " + std::to_string(::GetLastError());
}

}  // namespace

// The window's edges are inclusive, hence the + 1: Top 100 and Bottom 124 make 25 rows. cells_ is
// sized from size_, which must stay declared before it.
ConsoleSurface::ConsoleSurface(HANDLE output, SMALL_RECT window, WORD found)
    : output_(output),
      window_(window),
      found_(found),
      size_{window.Right - window.Left + 1, window.Bottom - window.Top + 1},
      cells_(static_cast<std::size_t>(size_.width * size_.height),
             CellInfo(' ', Pc(static_cast<std::uint8_t>(found)), found)) {}

// One range covers all changes: rows 3 and 10 make it 3 to 10, and the rows between are simply
// written again from cells_.
void ConsoleSurface::Touch(int top, int bottom) {
  top_ = std::min(top_, top);
  bottom_ = std::max(bottom_, bottom);
}

void ConsoleSurface::Put(Position at, std::uint8_t character, Attribute attribute) {
  if (at.x < 1 || at.y < 1 || at.x > size_.width || at.y > size_.height) return;
  At(at.x, at.y) = CellInfo(character, attribute, found_);
  Touch(at.y, at.y);
}

// Row 2 moves onto row 1 and so on down; the overlap is allowed because the target starts before
// the source.
void ConsoleSurface::ScrollUp(Attribute blank) {
  const auto row = static_cast<std::ptrdiff_t>(size_.width);
  std::move(cells_.begin() + row, cells_.end(), cells_.begin());
  std::fill(cells_.end() - row, cells_.end(), CellInfo(' ', blank, found_));
  Touch(1, size_.height);
}

void ConsoleSurface::Bell() { bell_ = true; }

void ConsoleSurface::Clear(Attribute blank) {
  std::fill(cells_.begin(), cells_.end(), CellInfo(' ', blank, found_));
  Touch(1, size_.height);
}

void ConsoleSurface::Flush(const Screen& screen) {
  // Also true at the first Flush, which therefore replaces everything the window showed before.
  if (stale_) {
    // The screen as it stands, its rows beyond the window's left out.
    for (int y = 1; y <= size_.height; ++y) {
      for (int x = 1; x <= size_.width; ++x) {
        const bool inside = x <= screen.Width() && y <= screen.Height();
        const Cell cell = inside ? screen.At({x, y}) : Cell{' ', Pc(static_cast<std::uint8_t>(found_))};
        At(x, y) = CellInfo(cell.character, cell.attribute, found_);
      }
    }
    Touch(1, size_.height);
    stale_ = false;
  }
  if (top_ <= bottom_) {
    // With the window's Top at 100, changed rows 3 to 5 go to buffer rows 102 to 104, taken from
    // row 2 of cells_ counted from 0.
    SMALL_RECT region{window_.Left, static_cast<SHORT>(window_.Top + top_ - 1), window_.Right,
                      static_cast<SHORT>(window_.Top + bottom_ - 1)};
    const COORD whole{static_cast<SHORT>(size_.width), static_cast<SHORT>(size_.height)};
    const COORD from{0, static_cast<SHORT>(top_ - 1)};
    ::WriteConsoleOutputW(output_, cells_.data(), whole, from, &region);
    top_ = size_.height + 1;
    bottom_ = 0;
  }
  if (bell_) {
    // The console's own bell: processed output rings it, moving nothing.
    DWORD written = 0;
    ::WriteConsoleW(output_, L"\a", 1, &written, nullptr);
    bell_ = false;
  }
  const Position cursor = screen.Cursor();
  // The screen counts from 1 within the window, the console from 0 within its whole buffer. A
  // cursor beyond the last column or row is shown at the edge.
  const COORD at{static_cast<SHORT>(window_.Left + std::min(cursor.x, size_.width) - 1),
                 static_cast<SHORT>(window_.Top + std::min(cursor.y, size_.height) - 1)};
  ::SetConsoleCursorPosition(output_, at);
}

std::unique_ptr<Terminal> OpenTerminal(TerminalUse use, std::string& reason) {
  auto terminal = std::make_unique<WindowsTerminal>();
  if (!terminal->Open(reason)) return nullptr;
  // Take builds on the state Examine reads, so it must not follow an opening for another use.
  if (use == TerminalUse::Dialogue && !terminal->Examine(reason)) return nullptr;
  return terminal;
}

WindowsTerminal::~WindowsTerminal() {
  if (input_ != INVALID_HANDLE_VALUE) ::CloseHandle(input_);
  if (output_ != INVALID_HANDLE_VALUE) ::CloseHandle(output_);
}

bool WindowsTerminal::Open(std::string& reason) {
  input_ = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (input_ == INVALID_HANDLE_VALUE) {
    reason = Failed("CONIN$");
    return false;
  }
  output_ = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (output_ == INVALID_HANDLE_VALUE) {
    reason = Failed("CONOUT$");
    return false;
  }
  return true;
}

bool WindowsTerminal::Examine(std::string& reason) {
  if (!::GetConsoleMode(input_, &input_mode_)) {
    reason = Failed("CONIN$");
    return false;
  }
  if (!::GetConsoleScreenBufferInfo(output_, &found_) ||
      !::GetConsoleCursorInfo(output_, &cursor_)) {
    reason = Failed("CONOUT$");
    return false;
  }
  // A process has one console: standard output that is a console is it.
  DWORD mode = 0;
  // Only success matters, not the mode: the call fails when output goes to a file or pipe.
  is_standard_output_ = ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  return true;
}

void WindowsTerminal::Take(fs::SystemEncoding) {
  // The console takes Unicode both ways: the encoding names nothing here.
  surface_.emplace(output_, found_.srWindow, found_.wAttributes);
  handback.input = input_;
  handback.output = output_;
  handback.input_mode = input_mode_;
  handback.attribute = found_.wAttributes;
  handback.cursor = cursor_;
  handback.owed.store(true, std::memory_order_release);
  previous_terminate = std::set_terminate(OnTerminate);
  ListenForBreak(Restart::No);
  if (::SetConsoleMode(input_, RunInputMode(input_mode_))) taken_ = true;
  CONSOLE_CURSOR_INFO shown = cursor_;
  shown.bVisible = TRUE;
  ::SetConsoleCursorInfo(output_, &shown);
}

void WindowsTerminal::GiveBack(bool end_line) {
  if (!surface_) return;
  ::SetConsoleTextAttribute(output_, found_.wAttributes);
  CONSOLE_SCREEN_BUFFER_INFO now{};
  if (end_line && ::GetConsoleScreenBufferInfo(output_, &now) && now.dwCursorPosition.X != 0) {
    DWORD written = 0;
    ::WriteConsoleW(output_, L"\r\n", 2, &written, nullptr);
  }
  if (taken_) GiveBackModes();
  taken_ = false;
  handback.owed.store(false, std::memory_order_release);
}

namespace {

// One line read from the console, for the question.
struct LineRead {
  HANDLE input;
  HANDLE done;  // set once the line is read
  std::wstring answer;
};

DWORD WINAPI ReadLine(void* argument) {
  auto* read = static_cast<LineRead*>(argument);
  for (;;) {
    wchar_t chunk[256];
    DWORD n = 0;
    if (!::ReadConsoleW(read->input, chunk, 256, &n, nullptr) || n == 0) break;
    read->answer.append(chunk, n);
    if (BreakPending() || read->answer.find(L'\n') != std::wstring::npos) break;
  }
  if (read->done != nullptr) ::SetEvent(read->done);
  return 0;
}

}  // namespace

std::optional<std::string> WindowsTerminal::Ask(std::string_view prompt) {
  const std::wstring wide = Wide(prompt);
  DWORD written = 0;
  if (!::WriteConsoleW(output_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
    return std::nullopt;
  }
  // The console's own line editing and echo, read by a thread of its own,
  // so that the wait ends on the break's event too, as a key's wait does:
  // a console that does not end the read at Ctrl-C (wine's) would keep it
  // until Enter. A read still under way then is left to the process's end.
  auto* read = new LineRead{input_, ::CreateEventW(nullptr, TRUE, FALSE, nullptr), {}};
  const HANDLE thread = read->done != nullptr
                            ? ::CreateThread(nullptr, 0, ReadLine, read, 0, nullptr)
                            : nullptr;
  if (thread == nullptr) {
    ReadLine(read);
  } else {
    ::CloseHandle(thread);
    const HANDLE waits[] = {read->done, BreakEvent()};
    const DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0) return std::string();  // the break: asked by the caller
  }
  std::wstring answer = std::move(read->answer);
  if (read->done != nullptr) ::CloseHandle(read->done);
  delete read;
  const std::size_t end = answer.find_first_of(L"\r\n");
  if (end != std::wstring::npos) answer.resize(end);
  return Narrow(answer);
}

// False sends NextKey back without a key, so that its caller can flush the stale surface or act on
// the break. Keys that came in the same batch as a resize stay in keys_ for the next call.
bool WindowsTerminal::ReadEvents() {
  INPUT_RECORD records[64];
  DWORD n = 0;
  if (!::ReadConsoleInputW(input_, records, 64, &n)) {
    RequestBreak();  // the console is gone
    return false;
  }
  bool repaint = false;
  for (DWORD i = 0; i < n; ++i) {
    if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) {
      repaint = true;
    } else if (records[i].EventType == KEY_EVENT) {
      const KEY_EVENT_RECORD& event = records[i].Event.KeyEvent;
      if (std::optional<Key> key = KeyFromEvent(event)) {
        // A held key may come as one event: a repeat count of 3 gives three keys, and 0 counts as
        // 1.
        keys_.insert(keys_.end(), std::max<WORD>(event.wRepeatCount, 1), *key);
      }
    }
  }
  if (repaint) surface_->MarkStale();
  return !repaint;
}

std::optional<Key> WindowsTerminal::NextKey() {
  for (;;) {
    // Keys already decoded are handed out before a break is looked for; the vector is emptied once
    // next_key_ reaches its end.
    if (next_key_ < keys_.size()) return keys_[next_key_++];
    keys_.clear();
    next_key_ = 0;
    if (BreakPending()) return std::nullopt;
    const HANDLE waits[] = {input_, BreakEvent()};
    const DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) {
      if (!ReadEvents()) return std::nullopt;
    } else if (woken == WAIT_OBJECT_0 + 1) {
      // With no break pending the event is left over, and unless reset it would end every later
      // wait at once. A break arriving just before the reset isn't lost: its flag is set before
      // the event, and the loop tests the flag again.
      if (BreakPending()) return std::nullopt;
      ::ResetEvent(BreakEvent());  // a break taken meanwhile
    } else {
      RequestBreak();
      return std::nullopt;
    }
  }
}

// Drops both the keys already decoded and the input the console still holds.
void WindowsTerminal::DiscardKeys() {
  keys_.clear();
  next_key_ = 0;
  ::FlushConsoleInputBuffer(input_);
}

bool WindowsTerminal::TakeBreak() { return TakeBreakRequest(); }

}  // namespace console
