// Paths in the command line's messages, in one form whatever gave them: the
// base as it was typed, the separator, and the path below it as found on
// the disk ("b3/HDR/GAMES.HDR" for the base b3 whose HDR holds GAMES.HDR).
#pragma once

#include <string>
#include <string_view>

#include "stamp/kinds.h"
#include "stamp/pass.h"

namespace app {

class ShownPaths {
 public:
  explicit ShownPaths(const stamp::FileBase& base);

  // A path of this system: one below the base in the shown form, any other
  // as it is.
  std::string Of(std::string_view path) const;
  // A pass directory as found, and a name in it.
  std::string Directory(const stamp::RecordFileKind& kind) const;
  std::string File(const stamp::RecordFileKind& kind, std::string_view name) const;
  // A place as a judgement or a plan names it: "HDR", "HDR/A.HDR" (the
  // kind's own spelling), or anything else, kept.
  std::string Place(std::string_view where) const;
  // A line "restamp: PATH..." whose path is this system's.
  std::string Line(std::string_view line) const;

 private:
  // The prefix of `path` that names the base: its length, or 0.
  std::size_t BaseIn(std::string_view path) const;

  std::string typed_;
  std::string system_;  // as resolved
  std::string found_;   // as the system names it once entered (links followed)
  std::string directories_[2];  // HDR, IDX as this system names them
};

}  // namespace app
