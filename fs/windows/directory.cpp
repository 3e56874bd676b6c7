/*
 * Walks a directory with one find handle, handing entries to a callback that can stop the walk,
 * and builds the path of a name in a directory.
 */
#include "fs/windows/directory.h"

#include "fs/windows/handle.h"
#include "fs/windows/text.h"

namespace fs::windows {

Failure EachEntry(const std::string& directory,
                  const std::function<Failure(const WIN32_FIND_DATAW&, const std::string&)>& each) {
  std::wstring pattern = SystemPath(directory);
  // An empty pattern gets no separator: "\*" would list the drive's root, not the working
  // directory.
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW entry;
  // FindExInfoBasic: the short names are not even fetched.
  const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return LastFailure(Operation::Query);
  Failure failure;
  do {
    const std::wstring_view name = entry.cFileName;
    // In a do-while, continue still runs the condition, so FindNextFileW moves on.
    if (name == L"." || name == L"..") continue;
    failure = each(entry, Narrow(name));
  } while (failure == 0 && ::FindNextFileW(find, &entry));
  // With failure still 0, FindNextFileW ended the loop and the last error is its own; FindClose
  // could overwrite it.
  if (failure == 0 && ::GetLastError() != ERROR_NO_MORE_FILES) {
    failure = LastFailure(Operation::Query);
  }
  ::FindClose(find);
  return failure;
}

std::string In(const Directory& directory, const std::string& name) {
  return directory.Held() ? ShownPath(directory.Path(), name) : name;
}

}  // namespace fs::windows
