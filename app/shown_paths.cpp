/*
 * Rewrites system paths in messages so that they start with the base as the user typed it. The
 * constructor resolves the base, enters it to learn its other name, and stores where each record
 * directory was found. The const methods then read only that stored state, with BaseIn deciding
 * where the base ends in a path and Of swapping that prefix for the typed one.
 */
#include "app/shown_paths.h"

#include "fs/paths.h"

namespace app {
namespace {

constexpr std::string_view kLead = "restamp: ";

bool IsSeparator(char c) { return c == '/' || c == fs::ShownSeparator(); }

// Compares addresses, not contents: a copy of the first kind would get index 1.
std::size_t KindIndex(const stamp::RecordFileKind& kind) {
  return &kind == stamp::kRecordFileKinds[0] ? 0 : 1;
}

}  // namespace

ShownPaths::ShownPaths(const stamp::FileBase& base)
    : typed_(base.Path), system_(stamp::SystemPath(base)) {
  // A pass names its directory as the system gives it back once entered.
  if (!system_.empty() && fs::ChangeDirectory(system_) == 0) found_ = fs::WorkingDirectory();
  // Filled in the order of kRecordFileKinds, which KindIndex relies on.
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string_view sub = stamp::kRecordFileKinds[i]->SubdirectoryName;
    std::string found;
    if (fs::ResolveSubdirectory(base.Path, base.Form, sub, base.Start, base.Drives, found) != 0) {
      found = fs::ShownPath(system_, sub);
    }
    directories_[i] = found;
  }
}

std::size_t ShownPaths::BaseIn(std::string_view path) const {
  std::size_t longest = 0;
  // The longer match wins, so the order of the two names doesn't matter.
  for (const std::string& prefix : {system_, found_}) {
    if (prefix.empty() || prefix.size() <= longest || !path.starts_with(prefix)) continue;
    // "/srv/b" is no prefix of "/srv/b2/HDR".
    if (path.size() > prefix.size() && !IsSeparator(prefix.back()) &&
        !IsSeparator(path[prefix.size()])) {
      continue;
    }
    longest = prefix.size();
  }
  return longest;
}

std::string ShownPaths::Of(std::string_view path) const {
  const std::size_t base = BaseIn(path);
  if (base == 0) return std::string(path);
  // With "b3" typed for "/srv/b3", "/srv/b3/HDR/A.HDR" has base 7, leaving "/HDR/A.HDR"; its
  // leading separator goes before the join.
  std::string_view below = path.substr(base);
  while (!below.empty() && IsSeparator(below.front())) below.remove_prefix(1);
  return below.empty() ? typed_ : fs::ShownPath(typed_, below);
}

std::string ShownPaths::Directory(const stamp::RecordFileKind& kind) const {
  return Of(directories_[KindIndex(kind)]);
}

std::string ShownPaths::File(const stamp::RecordFileKind& kind, std::string_view name) const {
  return fs::ShownPath(Directory(kind), name);
}

std::string ShownPaths::Place(std::string_view where) const {
  for (const stamp::RecordFileKind* kind : stamp::kRecordFileKinds) {
    const std::string_view sub = kind->SubdirectoryName;
    if (where == sub) return Directory(*kind);
    if (where.size() > sub.size() && where.starts_with(sub) && IsSeparator(where[sub.size()])) {
      return File(*kind, where.substr(sub.size() + 1));
    }
  }
  return std::string(where);
}

std::string ShownPaths::Line(std::string_view line) const {
  if (!line.starts_with(kLead)) return std::string(line);
  const std::string_view rest = line.substr(kLead.size());
  const std::size_t base = BaseIn(rest);
  // No known base in front: the line stays untouched.
  if (base == 0) return std::string(line);
  // The path ends at the ": " after it.
  const std::size_t end = rest.find(": ", base);
  // In "/srv/b3/HDR: gone" the search starts at 7 and ends at 11; starting past the base keeps a
  // ": " inside its name from cutting the path short.
  const std::size_t length = end == std::string_view::npos ? rest.size() : end;
  return std::string(kLead) + Of(rest.substr(0, length)) + std::string(rest.substr(length));
}

}  // namespace app
