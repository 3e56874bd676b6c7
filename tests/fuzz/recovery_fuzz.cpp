// Recovery's matching of a temporary copy to the record file it was made
// from, on bases written from arbitrary bytes: a copy and a few files that
// share its temporary name, each a restamped prefix of the copy or not, and
// no journal. The plan must be the one a plain reading of the rules gives,
// worked out here from the bytes written rather than read back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "stamp/recovery.h"

namespace {

namespace fsys = std::filesystem;
using Bytes = std::string;

constexpr std::size_t kRecord = 194;  // HDR
constexpr std::size_t kDate = 57;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Two names whose temporary name is A.TMP, and three whose isn't (another
// case, another kind, another stem).
const char* const kNames[] = {"A.HDR", "A.B.HDR", "a.c.hdr", "A.IDX", "B.HDR"};

const fsys::path& Base() {
  static const fsys::path base = [] {
    const char* shm = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(shm) + "/restamp-fuzz-XXXXXX";
    Check(::mkdtemp(pattern.data()) != nullptr);
    return fsys::path(pattern);
  }();
  return base;
}

void Write(const fsys::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(),
                                              static_cast<std::streamsize>(bytes.size()));
}

bool InDate(std::size_t i) {
  return i % kRecord >= kDate && i % kRecord < kDate + 4;
}

// The file is the copy rewritten as far as it got.
bool MadeFrom(const Bytes& file, const Bytes& copy) {
  if (file.size() > copy.size()) return false;
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (file[i] != copy[i] && !InDate(i)) return false;
  }
  return true;
}

// A record file of the HDR kind whose temporary name is A.TMP: its stem is
// "A" to the letter, its extension HDR in any case.
bool CopyIsFor(const std::string& name) {
  const std::string ext = name.substr(name.rfind('.') + 1);
  return name.substr(0, name.find('.')) == "A" && (ext == "HDR" || ext == "hdr");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const fsys::path& base = Base();
  fsys::remove_all(base / "HDR");
  fsys::remove_all(base / "IDX");
  fsys::create_directories(base / "HDR");
  fsys::create_directories(base / "IDX");

  const Bytes copy =
      input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 3 * kRecord + 5));
  Write(base / "HDR/A.TMP", copy);
  std::map<std::string, Bytes> files;
  for (const char* name : kNames) {
    if (!input.ConsumeBool()) continue;
    Bytes bytes;
    if (input.ConsumeBool()) {
      // The copy cut anywhere, some date fields changed.
      bytes = copy.substr(0, input.ConsumeIntegralInRange<std::size_t>(0, copy.size()));
      for (std::size_t i = kDate; i < bytes.size(); i += kRecord) {
        bytes[i] = static_cast<char>(input.ConsumeIntegral<std::uint8_t>());
      }
      // Now and then one byte outside them too.
      if (!bytes.empty() && input.ConsumeIntegralInRange(0, 3) == 0) {
        bytes[input.ConsumeIntegralInRange<std::size_t>(0, bytes.size() - 1)] ^= 1;
      }
    } else {
      bytes = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 400));
    }
    Write(base / "HDR" / name, bytes);
    files[name] = bytes;
  }

  // The plan changes the working directory; libFuzzer's relative paths
  // (the corpus, the findings) need it back.
  static const fsys::path here = fsys::current_path();
  const stamp::RecoveryPlan plan =
      stamp::PlanRecovery({base.string(), fs::PathForm::System, "/"});
  fsys::current_path(here);
  Check(plan.Failure == 0 && plan.Steps.size() == 1);
  const stamp::RecoveryStep& step = plan.Steps.front();
  Check(step.Copy == "A.TMP" && step.Kind == &stamp::kHdrKind);

  std::vector<std::string> candidates, matches;
  for (const auto& [name, bytes] : files) {
    if (!CopyIsFor(name)) continue;
    candidates.push_back(name);
    if (MadeFrom(bytes, copy)) matches.push_back(name);
  }
  // No journal names the copy: only one file that uses its name and holds
  // every record of it is certain; anything else is left.
  stamp::RecoveryAction expected = stamp::RecoveryAction::Leave;
  std::string file;
  if (!copy.empty() && copy.size() % kRecord == 0 && candidates.size() == 1 &&
      matches.size() == 1 && files[matches.front()].size() == copy.size()) {
    file = matches.front();
    expected = stamp::RecoveryAction::EraseCopy;
  }
  Check(step.Action == expected);
  if (expected != stamp::RecoveryAction::Leave) Check(step.File == file);
  return 0;
}
