/*
 * Selects directory entries by extension through a platform-specific scan, then puts them in an
 * order that doesn't depend on the file system.
 */
#include "fs/listing.h"

#include <algorithm>

#include "fs/system.h"

namespace fs {

bool SameNameAnyCase(std::string_view a, std::string_view b) {
  // Only A to Z fold, independent of locale; bytes of accented letters must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

bool ExtensionIs(std::string_view name, std::string_view extension) {
  auto dot = name.rfind('.');
  // "a.b.HDR" is judged by "HDR"; a name without a dot never matches, even for an empty extension.
  return dot != std::string_view::npos && SameNameAnyCase(name.substr(dot + 1), extension);
}

Failure ListRecordFiles(const Directory& directory, std::string_view extension,
                        std::vector<FoundEntry>& found) {
  found.clear();
  if (const Failure failure = AppendRecordFiles(directory, extension, found)) {
    found.clear();
    return failure;
  }
  // Bytewise, so "B" comes before "a".
  std::sort(found.begin(), found.end(),
            [](const FoundEntry& a, const FoundEntry& b) { return a.Name < b.Name; });
  return {};
}

}  // namespace fs
