// The file areas a run is told to take: none named is every record file;
// otherwise only those whose name without its extension is one of them
// (A.B for A.B.HDR; A takes A.HDR and A.IDX only), without regard to case
// as a typed path's names are found: A-Z and the board's accented letters.
#pragma once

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
  // The areas that the record file `name` of `kind` is in, out of
  // `unmatched`, which starts as Areas(): told every file, it keeps those
  // that name none.
  void Match(const RecordFileKind& kind, std::string_view name,
             std::vector<std::string>& unmatched) const;
  // "area CD1", "areas CD1 and CD2" or "areas CD1, CD2 and CD3", as they were given.
  std::string Words() const;

 private:
  std::vector<std::string> areas_;
  bool whole_names_ = false;
};

// An area is a name, never a path: false for one that holds '/' (or the
// system's own separator, '\\' on Windows) or is empty.
bool IsAreaName(std::string_view area);

}  // namespace stamp
