// The two kinds of record file a board keeps, each in its own subdirectory
// of the file base, defined once: every pass, judgement, recovery and undo
// takes them in this order.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace stamp {

struct RecordFileKind {
  std::string_view SubdirectoryName;
  std::string_view Extension;  // the search takes every "*." + Extension
  std::uint16_t RecordSize;
  std::uint16_t DateOffset;
};

inline constexpr RecordFileKind kHdrKind{"HDR", "HDR", 194, 57};
inline constexpr RecordFileKind kIdxKind{"IDX", "IDX", 41, 13};

// HDR first: a run, a look and a recovery go through them in this order.
inline constexpr std::array<const RecordFileKind*, 2> kRecordFileKinds{&kHdrKind,
                                                                       &kIdxKind};

}  // namespace stamp
