/*
 * Lays out a base of seeded files, reads it back as a map from relative path to bytes, and judges
 * what a stopped run left there. StateOf classes one file by what its own name and its temporary
 * name hold, measured against the original and the restamped model. CheckNothingLost applies that
 * to each original, allows for the states that a power cut or the way of taking the temporary name
 * can leave, and then looks for strangers.
 */
#include "seeding.h"

#include <sstream>

namespace failure_test {
namespace {

// Goes by the directory alone, so the path must be relative to the base: "HDR/A.HDR" has records
// of 194 bytes, and whatever is not under HDR/ counts as 41.
const restamp_test::RecordLayout& LayoutOf(const std::string& path) {
  return path.rfind("HDR/", 0) == 0 ? restamp_test::kHdrLayout
                                    : restamp_test::kIdxLayout;
}

}  // namespace

std::size_t RecordSizeOf(const std::string& path) {
  return LayoutOf(path).record_size;
}

Contents SeedBase(const fsys::path& base, const std::vector<SeedFile>& files,
                  unsigned seed) {
  fsys::create_directories(base / "HDR");
  fsys::create_directories(base / "IDX");
  // Three HDR records and 10 extra bytes make 3 * 194 + 10 = 592 bytes.
  auto size_of = [](const SeedFile& file) {
    return file.records * RecordSizeOf(file.path) + file.extra_bytes;
  };
  std::size_t total = 0;
  for (const SeedFile& file : files) total += size_of(file);
  // One stream of bytes cut into the files in turn.
  const Bytes stream = restamp_test::RandomBytes(total, seed);
  std::size_t at = 0;
  Contents seeded;
  for (const SeedFile& file : files) {
    Bytes bytes = stream.substr(at, size_of(file));
    at += bytes.size();
    restamp_test::WriteFileBytes(base / file.path, bytes);
    seeded[file.path] = bytes;
  }
  return seeded;
}

Contents ReseedBase(const fsys::path& base, const std::vector<SeedFile>& files,
                    unsigned seed) {
  fsys::remove_all(base);
  return SeedBase(base, files, seed);
}

Contents ReadTree(const fsys::path& base) {
  Contents found;
  // With an error code, a base that cannot be opened gives an empty map instead of an exception;
  // reading a file can still throw.
  std::error_code error;
  for (auto it = fsys::recursive_directory_iterator(base, error);
       it != fsys::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    // The journal is the program's own file, not the board's.
    const std::string relative = fsys::relative(it->path(), base).string();
    // A prefix test, so longer names in the base that begin this way are left out too.
    if (relative.rfind("RESTAMP.JNL", 0) == 0) continue;
    if (it->is_regular_file()) {
      found[relative] =
          restamp_test::ReadFileBytes(it->path());
    }
  }
  return found;
}

BaseSnapshot TakeSnapshot(const fsys::path& base) {
  // ReadTree skips the journal, so it is read on its own; this throws when there is none.
  return {ReadTree(base), restamp_test::ReadFileBytes(base / "RESTAMP.JNL")};
}

// Overwrites and adds but removes nothing, and makes no directories: HDR and IDX must be there
// already, and files the snapshot lacks stay.
void WriteSnapshot(const fsys::path& base, const BaseSnapshot& snapshot) {
  for (const auto& [path, bytes] : snapshot.files) {
    restamp_test::WriteFileBytes(base / path, bytes);
  }
  restamp_test::WriteFileBytes(base / "RESTAMP.JNL", snapshot.journal);
}

Bytes Restamped(const std::string& path, Bytes bytes) {
  return restamp_test::Restamped(std::move(bytes), LayoutOf(path), kDateWord);
}

// "HDR/A.HDR" becomes "HDR/A.TMP": the cut is after the first dot that follows the slash.
std::string TempPathOf(const std::string& path) {
  auto slash = path.find('/');
  auto dot = path.find('.', slash + 1);
  return path.substr(0, dot == std::string::npos ? path.size() : dot + 1) + "TMP";
}

std::string Describe(const FileState& state) {
  switch (state.kind) {
    case FileState::Untouched: return "untouched";
    case FileState::Rewritten: return "rewritten";
    case FileState::InProgress:
      return state.live_bytes < 0
                 ? "in progress, own name absent"
                 : "in progress, own name " + std::to_string(state.live_bytes) +
                       " bytes";
    case FileState::Lost: return "LOST: " + state.detail;
  }
  return "?";
}

FileState StateOf(const Contents& originals, const Contents& now,
                  const std::string& path) {
  const Bytes& original = originals.at(path);
  auto live = now.find(path);
  auto temp = now.find(TempPathOf(path));
  // While a temporary copy exists it is the one full original, so it must match to the byte; the
  // own name may then be absent or hold any restamped prefix, an empty one included.
  if (temp != now.end()) {
    if (temp->second != original) {
      return {FileState::Lost, -1, "temporary copy differs from the original"};
    }
    if (live == now.end()) return FileState::Make(FileState::InProgress);
    if (!Restamped(path, original).starts_with(live->second)) {
      return {FileState::Lost, -1, "own name holds no restamped prefix"};
    }
    return FileState::Make(FileState::InProgress,
                           static_cast<long long>(live->second.size()));
  }
  if (live == now.end()) return {FileState::Lost, -1, "both names absent"};
  // An HDR file of 100 bytes has no date to change, so finding it as it was counts as done, not as
  // untouched.
  if (live->second == original) {
    // A file of no whole record reads the same either way.
    return FileState::Make(original.size() < RecordSizeOf(path)
                               ? FileState::Rewritten
                               : FileState::Untouched);
  }
  if (live->second == Restamped(path, original)) {
    return FileState::Make(FileState::Rewritten);
  }
  return {FileState::Lost, -1, "own name holds neither the original nor it restamped"};
}

std::string CheckNothingLost(const Contents& originals, const Contents& now,
                             After after, TempNameBy taken) {
  std::ostringstream problems;
  int temps = 0;
  for (const auto& [path, bytes] : originals) {
    FileState state = StateOf(originals, now, path);
    auto temp = now.find(TempPathOf(path));
    // After a power cut the own name may hold anything as long as the temporary copy is whole,
    // since the original survives there.
    if (after == After::PowerCut && state.kind == FileState::Lost &&
        temp != now.end() && temp->second == bytes) {
      state = FileState::Make(FileState::InProgress);
    }
    auto live = now.find(path);
    // StateOf calls these lost, because an empty placeholder is not the original and a linked
    // original is no restamped prefix. The own name still holds every byte, so they count only as
    // a temporary copy.
    if (state.kind == FileState::Lost && temp != now.end() && live != now.end() &&
        live->second == bytes &&
        ((taken == TempNameBy::Placeholder && temp->second.empty()) ||
         (taken == TempNameBy::Link && temp->second == bytes))) {
      ++temps;  // the name taken, the file not yet gone from its own
      continue;
    }
    if (state.kind == FileState::Lost) {
      problems << path << ": " << state.detail << "\n";
    }
    if (state.kind == FileState::InProgress) {
      ++temps;
      // Not asked after a power cut. For an HDR file 388 bytes is two records and passes, while
      // 400 leaves 12 over and is reported.
      if (after == After::Failure && state.live_bytes > 0 &&
          state.live_bytes % static_cast<long long>(RecordSizeOf(path)) != 0) {
        problems << path << ": own name ends in part of a record ("
                 << state.live_bytes << " bytes)\n";
      }
    }
  }
  if (temps > kMostTemporaryCopies) problems << temps << " temporary copies left\n";
  for (const auto& [path, bytes] : now) {
    bool known = originals.count(path) > 0;
    for (const auto& [original, unused] : originals) {
      // A temporary name is known if it belongs to any original; its content was judged in the
      // loop above.
      known = known || TempPathOf(original) == path;
    }
    if (!known) problems << path << ": a file that was not there before\n";
  }
  return problems.str();
}

}  // namespace failure_test
