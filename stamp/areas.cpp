/*
 * Decides by name which record files a run takes, and finds which of the names given matched none.
 * A selection compares either the stem, without regard to case, or, when built by Files, the exact
 * whole name through a sorted index. UnmatchedAreas applies the same two rules to the files it is
 * told of, so Left means something only after the last Strike.
 */
#include "stamp/areas.h"

#include <algorithm>

#include "fs/dos_path.h"
#include "fs/fs.h"
#include "fs/name_list.h"
#include "stamp/pass.h"

namespace stamp {
namespace {

// The name without the kind's extension and its dot.
std::string_view Stem(const RecordFileKind& kind, std::string_view name) {
  // Equal lengths must stop here too: the subtraction below would wrap and return the whole name.
  if (name.size() <= kind.Extension.size()) return {};
  return name.substr(0, name.size() - kind.Extension.size() - 1);
}

}  // namespace

AreaSelection::AreaSelection(std::vector<std::string> areas)
    : areas_(std::move(areas)) {}

AreaSelection AreaSelection::Files(std::vector<std::string> names) {
  AreaSelection selection(std::move(names));
  // Set even for an empty list, so that Every() is false and nothing is taken.
  selection.whole_names_ = true;
  const std::vector<std::string>& given = selection.areas_;
  // Positions are sorted, not names: Words and Left need areas_ as given.
  selection.by_name_.resize(given.size());
  for (std::size_t i = 0; i < given.size(); ++i) selection.by_name_[i] = i;
  std::sort(selection.by_name_.begin(), selection.by_name_.end(),
            [&](std::size_t a, std::size_t b) { return given[a] < given[b]; });
  return selection;
}

template <typename Each>
void AreaSelection::ForEachWholeName(std::string_view name, Each each) const {
  auto at = std::lower_bound(
      by_name_.begin(), by_name_.end(), name,
      [&](std::size_t i, std::string_view n) { return std::string_view(areas_[i]) < n; });
  // Names B, A, B sort to position 1, then 0 and 2 in either order; B visits both.
  for (; at != by_name_.end() && std::string_view(areas_[*at]) == name; ++at) each(*at);
}

bool AreaSelection::Takes(const RecordFileKind& kind, std::string_view name) const {
  if (Every()) return true;
  if (whole_names_) {
    bool taken = false;
    ForEachWholeName(name, [&](std::size_t) { taken = true; });
    return taken;
  }
  const std::string_view stem = Stem(kind, name);
  return std::any_of(areas_.begin(), areas_.end(), [&](const std::string& area) {
    return fs::SameNameInBoardCase(area, stem);
  });
}

// Keeps a reference: the selection must outlive this object.
UnmatchedAreas::UnmatchedAreas(const AreaSelection& areas)
    : areas_(areas), matched_(areas.areas_.size(), false), left_(areas.areas_.size()) {}

void UnmatchedAreas::Strike(const RecordFileKind& kind, std::string_view name) {
  if (left_ == 0) return;
  auto strike = [&](std::size_t i) {
    // A.HDR and A.IDX both strike area A, which may lower left_ once only.
    if (!matched_[i]) {
      matched_[i] = true;
      --left_;
    }
  };
  if (areas_.whole_names_) return areas_.ForEachWholeName(name, strike);
  const std::string_view stem = Stem(kind, name);
  for (std::size_t i = 0; i < areas_.areas_.size(); ++i) {
    if (fs::SameNameInBoardCase(areas_.areas_[i], stem)) strike(i);
  }
}

// A name given twice and never matched is listed twice.
std::vector<std::string> UnmatchedAreas::Left() const {
  std::vector<std::string> left;
  for (std::size_t i = 0; i < matched_.size(); ++i) {
    if (!matched_[i]) left.push_back(areas_.areas_[i]);
  }
  return left;
}

std::string AreaSelection::Words() const {
  return (areas_.size() == 1 ? "area " : "areas ") + fs::JoinedNames(areas_);
}

bool IsAreaName(std::string_view area) {
  return !area.empty() && area.find('/') == std::string_view::npos &&
         area.find(fs::ShownSeparator()) == std::string_view::npos;
}

}  // namespace stamp
