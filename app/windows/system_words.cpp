#include "app/system_words.h"

#include <windows.h>

namespace app {

const SystemWords& Words() {
  static constexpr SystemWords kWords{
      "BASE\\HDR\\*.HDR", "BASE\\IDX\\*.IDX", "HDR\\AREA.HDR and IDX\\AREA.IDX",
      "BASE\\RESTAMP.JNL",
      "      --allow-owner-change  rewrite files whose owner or ACL this run\n"
      "                         can't keep; they become the runner's\n",
      "stopped by Ctrl-C or Ctrl-Break"};
  return kWords;
}

bool AsksForHelp(std::string_view arg) { return arg == "-?" || arg == "/?"; }

// No Windows name holds a quote: one in an argument is the quote that a
// backslash before it (\") kept, "C:\BBS\MY FILES\" read as C:\BBS\MY FILES"
// with whatever followed it.
std::string ArgumentProblem(std::string_view arg) {
  // "/y" the Windows way, where no such directory stands: an option meant.
  constexpr std::string_view kLetters = "dnyqhV";
  if (arg.size() == 2 && arg[0] == '/' && kLetters.find(arg[1]) != std::string_view::npos) {
    const std::wstring path = {L'/', wchar_t(arg[1])};
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return "'" + std::string(arg) + "' names no directory; options start with '-' (-" +
             std::string(1, arg[1]) + ")";
    }
  }
  if (arg.find('"') == std::string_view::npos) return {};
  return "the argument '" + std::string(arg) +
         "' holds a quote: a backslash before a closing quote (\\\") keeps the "
         "quote, as in \"C:\\BBS\\MY FILES\\\"; write the base without the last "
         "backslash, \"C:\\BBS\\MY FILES\"";
}

}  // namespace app
