// What the command line reads and says in this system's own way: the words
// of its help and of a break, and what no argument of this system can be.
#pragma once

#include <string>
#include <string_view>

namespace app {

struct SystemWords {
  std::string_view hdr_files;     // "BASE/HDR/*.HDR"
  std::string_view idx_files;     // "BASE/IDX/*.IDX"
  std::string_view area_files;    // "HDR/AREA.HDR and IDX/AREA.IDX"
  std::string_view journal;       // "BASE/RESTAMP.JNL"
  std::string_view owner_change;  // --allow-owner-change's two lines of help
  std::string_view break_words;   // how a break reached the command line
};

const SystemWords& Words();

// Whether the argument asks for the help the way this system's tools take
// it ("-?"; "/?" on Windows too).
bool AsksForHelp(std::string_view arg);

// A usage error of this system's own for one argument (without the see
// --help), or empty where it has none.
std::string ArgumentProblem(std::string_view arg);

}  // namespace app
