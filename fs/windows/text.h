// Inside fs/windows/ only: the run's paths are UTF-8; the W functions take
// UTF-16, and an absolute path goes to them as a long path, so that no
// MAX_PATH limit and no trailing-dot or -space rewriting applies.
#pragma once

#include <string>
#include <string_view>

namespace fs::windows {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The path as the W functions take it: made absolute from the working
// directory ("/" read as "\", "." and ".." taken out), then in the long
// form, "\\?\C:\..." or "\\?\UNC\server\...". One in the long form
// already is taken as it is.
std::wstring SystemPath(std::string_view utf8);

// The drive letter that starts the path ("C:..."), or 0 for none.
char DriveLetter(std::string_view path);

}  // namespace fs::windows
