#include "wine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace restamp_test {
namespace {

std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace

Wine Wine::Find() {
  Wine found;
  found.wine = FindInPath("wine");
  found.build = RESTAMP_WINDOWS_BUILD;
  found.prefix = found.build + "/wine";
  return found;
}

std::string Wine::WhyNot(const std::string& exe) const {
  if (wine.empty()) return "no wine (scripts/install-deps.sh --windows)";
  if (::access(Program(exe).c_str(), R_OK) != 0) {
    return "no " + Program(exe) + " (make test-windows)";
  }
  struct stat prefix_stat {};
  if (::stat((prefix + "/system.reg").c_str(), &prefix_stat) != 0) {
    return "no wine prefix in " + prefix + " (make test-windows)";
  }
  if (prefix_stat.st_uid != ::getuid()) {
    return "the wine prefix " + prefix + " is another user's; wine refuses it";
  }
  return "";
}

std::vector<std::string> Wine::Argv(const std::string& exe, std::vector<std::string> args) const {
  std::vector<std::string> argv{wine, Program(exe)};
  for (std::string& arg : args) argv.push_back(std::move(arg));
  return argv;
}

std::vector<std::string> Wine::Environment() const {
  return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=",
          "DISPLAY=", "WAYLAND_DISPLAY="};
}

std::string WindowsPath(const std::string& linux_path) {
  std::string path = "Z:" + linux_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace restamp_test
