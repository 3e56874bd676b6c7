// The line editor behind ReadField, without I/O: fed one key's character at
// a time, it keeps LineBuffer and TemplateEnd from line to line and says
// what to echo.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace console {

class LineEditor {
 public:
  static constexpr std::size_t kBufferSize = 128;
  static constexpr std::size_t kLongestLine = 126;

  // A new line: k is 0 and TemplateEnd the end of the previous line with its
  // CR and LF (0 before the first line).
  void Begin();
  // Applies one key; appends what to echo. True once Enter ends the line.
  bool Key(std::uint8_t c, std::string& echo);

  std::string_view Line() const;
  std::size_t Length() const { return k_; }
  std::size_t TemplateEnd() const { return template_end_; }
  const std::array<std::uint8_t, kBufferSize>& Buffer() const { return buffer_; }

 private:
  bool DeleteOne(std::string& echo);
  bool RetypeOne(std::string& echo);

  // Never cleared: the previous line is the next one's template.
  std::array<std::uint8_t, kBufferSize> buffer_{};
  std::size_t k_ = 0;
  std::size_t template_end_ = 0;
  bool line_ended_ = false;
};

}  // namespace console
