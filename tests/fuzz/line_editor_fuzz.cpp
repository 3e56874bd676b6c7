// The line editor fed arbitrary keys, its echo written to a screen model as
// the console does: the line never over 126 characters, TemplateEnd inside
// the buffer, and the row on screen always the line followed by blanks.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/line_editor.h"
#include "console/screen.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Wider than the longest line, one row high: a line end scrolls in a blank row, so
// each line starts on an empty row at column 1.
constexpr int kWidth = console::LineEditor::kLongestLine + 2;

void CheckRow(const console::Screen& screen, const console::LineEditor& editor) {
  const std::string row = screen.RowText(1);
  const std::string line(editor.Line());
  Check(screen.Cursor().x == static_cast<int>(line.size()) + 1);
  Check(row.compare(0, line.size(), line) == 0);
  Check(row.find_first_not_of(' ', line.size()) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  console::LineEditor editor;
  console::Screen screen(kWidth, 1, console::kTerminalDefault);
  editor.Begin();
  for (std::size_t i = 0; i < size; ++i) {
    std::string echo;
    const bool ended = editor.Key(data[i], echo);
    screen.Write(echo);
    Check(editor.Length() <= console::LineEditor::kLongestLine);
    Check(editor.TemplateEnd() <= console::LineEditor::kBufferSize);
    if (ended) {
      Check(echo.size() >= 2 && echo.substr(echo.size() - 2) == "\r\n");
      Check(editor.Buffer()[editor.Length()] == 13);
      Check(editor.Buffer()[editor.Length() + 1] == 10);
      Check(screen.Cursor().x == 1 && screen.RowText(1) == std::string(kWidth, ' '));
      editor.Begin();
      Check(editor.Length() == 0);
    } else {
      CheckRow(screen, editor);
    }
  }
  return 0;
}
