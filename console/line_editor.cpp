/*
 * Edits one line in buffer_, with k_ as both cursor and length. Begin starts a line, Key applies
 * keys until Enter, and Line then gives the text. Erasing moves just k_, so the bytes stay for
 * retyping.
 */
#include "console/line_editor.h"

namespace console {

void LineEditor::Begin() {
  // After "abc" and Enter k_ is 3, so the template ends at 5; retyping stops at the CR, which is
  // below 32.
  if (line_ended_) template_end_ = k_ + 2;
  line_ended_ = false;
  k_ = 0;
}

bool LineEditor::DeleteOne(std::string& echo) {
  if (k_ == 0) return false;
  echo += "\b \b";
  --k_;
  return true;
}

bool LineEditor::RetypeOne(std::string& echo) {
  if (k_ >= template_end_ || buffer_[k_] < 32) return false;
  echo += static_cast<char>(buffer_[k_]);
  ++k_;
  return true;
}

bool LineEditor::Key(std::uint8_t c, std::string& echo) {
  switch (c) {
    case 8:   // Backspace
    case 19:  // Ctrl-S
      DeleteOne(echo);
      return false;
    case 27:   // Esc
    case 127:  // Ctrl-Backspace
    case 1:    // Ctrl-A
      while (DeleteOne(echo)) {}
      return false;
    case 4:  // Ctrl-D
      RetypeOne(echo);
      return false;
    case 6:  // Ctrl-F
      while (RetypeOne(echo)) {}
      return false;
    case 13:  // Enter
      echo += "\r\n";
      buffer_[k_] = 13;
      buffer_[k_ + 1] = 10;
      line_ended_ = true;
      return true;
    default:
      break;
  }
  // Stopping at 126 leaves room for CR and LF in the 128 bytes.
  if (c < 32 || k_ == kLongestLine) return false;  // Ctrl-Z, Tab and the like
  buffer_[k_] = c;
  echo += static_cast<char>(c);
  ++k_;
  if (k_ > template_end_) template_end_ = k_;
  return false;
}

std::string_view LineEditor::Line() const {
  return std::string_view(reinterpret_cast<const char*>(buffer_.data()), k_);
}

}  // namespace console
