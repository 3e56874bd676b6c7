#include "app/system_words.h"

namespace app {

const SystemWords& Words() {
  static constexpr SystemWords kWords{
      "BASE/HDR/*.HDR", "BASE/IDX/*.IDX", "HDR/AREA.HDR and IDX/AREA.IDX", "BASE/RESTAMP.JNL",
      "      --allow-owner-change  rewrite files whose owner, group or mode\n"
      "                         this run can't keep; they become the runner's\n",
      "stopped by a signal"};
  return kWords;
}

bool AsksForHelp(std::string_view arg) { return arg == "-?"; }

// Any byte but NUL may be in a name here.
std::string ArgumentProblem(std::string_view) { return {}; }

}  // namespace app
