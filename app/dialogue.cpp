/*
 * Stateless helpers that turn the dialogue's text and numbers into new values.
 */
#include "app/dialogue.h"

#include <cstdio>

namespace app {

std::string UpperText(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return upper;
}

std::string TrimOneBackslash(std::string_view text) {
  if (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  return std::string(text);
}

std::string Field12(std::int64_t value) {
  char field[32];
  std::snprintf(field, sizeof field, "%12lld", static_cast<long long>(value));
  return field;
}

std::int64_t DatesChanged(std::int64_t records_stamped) {
  // The added 1 rounds a half up: 3 records give 4 / 2 = 2, and 4 give 5 / 2 = 2.
  return (records_stamped + 1) / 2;
}

}  // namespace app
