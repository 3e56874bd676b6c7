// What the tests of recovery and undo share: --undo until it says nothing
// is left, and what differs from the files as they first were.
#pragma once

#include <string>

#include "cli.h"

namespace cli_test {

inline std::string Said(const CliResult& r) {
  return "status " + std::to_string(r.status) + "\nout: " + r.out + "\nerr: " + r.err;
}

// What differs from the originals, file by file; empty when nothing does.
inline std::string Differences(const Contents& originals, const Contents& now) {
  std::string wrong;
  for (const auto& [path, bytes] : originals) {
    auto it = now.find(path);
    if (it == now.end()) {
      wrong += path + ": gone\n";
    } else if (it->second != bytes) {
      wrong += path + (it->second == Restamped(path, bytes) ? ": at the run's date\n"
                                                             : ": not as it was\n");
    }
  }
  for (const auto& [path, bytes] : now) {
    if (!originals.count(path)) wrong += path + ": left behind\n";
  }
  return wrong;
}

// `--undo -y` again and again until it says nothing is left (1), each one
// ending 0 or 65 and none saying the same again with nothing changed; at
// most `most` undos. With `dry_first`, each is preceded by `--undo -n`,
// which must change nothing and end as the undo does. Empty when so, else
// what went wrong.
inline std::string UndoUntilNothingIsLeft(const TempDir& dir, const fsys::path& base,
                                          int most = 6,
                                          const std::vector<std::string>& before = {},
                                          bool dry_first = false) {
  std::string last;
  for (int undo = 1; undo <= most; ++undo) {
    const Contents was = ReadTree(base);
    CliResult dry;
    if (dry_first) {
      dry = RunCli(dir, {"--undo", "-n", base.string()}, before);
      if (ReadTree(base) != was) return "undo -n " + std::to_string(undo) + " changed files";
    }
    const CliResult r = RunCli(dir, {"--undo", "-y", base.string()}, before);
    const std::string at = "undo " + std::to_string(undo) + ": " + Said(r);
    if (dry_first && dry.status != r.status) {
      return "the dry run said otherwise: " + Said(dry) + "\n" + at;
    }
    if (r.status == 1) {
      return r.out.find("Nothing to undo") == std::string::npos ? at : "";
    }
    if (r.status != 0 && r.status != 65) return at;
    if (r.out + r.err == last && ReadTree(base) == was) {
      return "the undo says the same again and changes nothing: " + at;
    }
    last = r.out + r.err;
  }
  return "no undo of " + std::to_string(most) + " said nothing is left";
}

}  // namespace cli_test
