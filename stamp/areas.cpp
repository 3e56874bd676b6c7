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
  if (name.size() <= kind.Extension.size()) return {};
  return name.substr(0, name.size() - kind.Extension.size() - 1);
}

}  // namespace

AreaSelection::AreaSelection(std::vector<std::string> areas)
    : areas_(std::move(areas)) {}

AreaSelection AreaSelection::Files(std::vector<std::string> names) {
  AreaSelection selection(std::move(names));
  selection.whole_names_ = true;
  return selection;
}

bool AreaSelection::Takes(const RecordFileKind& kind, std::string_view name) const {
  if (Every()) return true;
  if (whole_names_) return std::find(areas_.begin(), areas_.end(), name) != areas_.end();
  const std::string_view stem = Stem(kind, name);
  return std::any_of(areas_.begin(), areas_.end(), [&](const std::string& area) {
    return fs::SameNameInBoardCase(area, stem);
  });
}

void AreaSelection::Match(const RecordFileKind& kind, std::string_view name,
                          std::vector<std::string>& unmatched) const {
  std::erase_if(unmatched, [&](const std::string& area) {
    return whole_names_ ? area == name : fs::SameNameInBoardCase(area, Stem(kind, name));
  });
}

std::string AreaSelection::Words() const {
  return (areas_.size() == 1 ? "area " : "areas ") + fs::JoinedNames(areas_);
}

bool IsAreaName(std::string_view area) {
  return !area.empty() && area.find('/') == std::string_view::npos &&
         area.find(fs::ShownSeparator()) == std::string_view::npos;
}

}  // namespace stamp
