// The file areas a run is told to take: none named is every record file;
// otherwise only those whose name without its extension is one of them
// (A.B for A.B.HDR; A takes A.HDR and A.IDX only), without regard to case
// as a typed path's names are found: A-Z and the board's accented letters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace stamp {

struct RecordFileKind;

class AreaSelection {
 public:
  AreaSelection() = default;  // every record file
  explicit AreaSelection(std::vector<std::string> areas);
  // Only the record files of exactly these names, as a listing gave them
  // (an extension tells the kind): what an undo puts back. None is none.
  static AreaSelection Files(std::vector<std::string> names);

  bool Every() const { return !whole_names_ && areas_.empty(); }
  const std::vector<std::string>& Areas() const { return areas_; }
  // Whether the record file `name`, listed as of `kind`, is in an area.
  bool Takes(const RecordFileKind& kind, std::string_view name) const;
  // "area CD1", "areas CD1 and CD2" or "areas CD1, CD2 and CD3", as they were given.
  std::string Words() const;

 private:
  friend class UnmatchedAreas;
  // Indices of areas_ for each whole name that matches `name`.
  template <typename Each>
  void ForEachWholeName(std::string_view name, Each each) const;

  std::vector<std::string> areas_;
  bool whole_names_ = false;
  // An undo's whole names can be a base's every file: looked up sorted.
  std::vector<std::size_t> by_name_;
};

// The areas of a selection that name no record file of those it is told.
class UnmatchedAreas {
 public:
  explicit UnmatchedAreas(const AreaSelection& areas);
  void Strike(const RecordFileKind& kind, std::string_view name);
  bool Empty() const { return left_ == 0; }
  // In the order they were given.
  std::vector<std::string> Left() const;

 private:
  const AreaSelection& areas_;
  std::vector<bool> matched_;
  std::size_t left_;
};

// An area is a name, never a path: false for one that holds '/' (or the
// system's own separator, '\\' on Windows) or is empty.
bool IsAreaName(std::string_view area);

}  // namespace stamp
