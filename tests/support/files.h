// Small file fixtures that every area of tests shares: a temporary directory
// of its own, seeded bytes, whole files read and written, and an independent
// model of what a restamped record file must hold.
//
// The model is worked out here on its own, never with the program's stamping
// code, so a fault there cannot hide in the expectation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace restamp_test {

// A file's content, byte for byte.
using Bytes = std::string;

// A directory made unique under $TMPDIR (or /tmp), removed with all it holds
// when it goes: directories whose rights a test took away, and files a test
// made immutable (chattr +i), included.
class TempDir {
 public:
  TempDir();   // throws std::runtime_error when it cannot make one
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

// n pseudo-random bytes, the same for the same seed.
Bytes RandomBytes(std::size_t n, std::uint32_t seed);

Bytes ReadFileBytes(const std::filesystem::path& path);  // throws when unreadable
// Creates or truncates the file; throws when it cannot be written.
void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes);
bool PathExists(const std::string& path);  // without following a last link

// Where a record kind keeps its upload date.
struct RecordLayout {
  std::string_view subdirectory;  // "HDR" or "IDX"
  std::size_t record_size;
  std::size_t date_offset;
};
inline constexpr RecordLayout kHdrLayout{"HDR", 194, 57};
inline constexpr RecordLayout kIdxLayout{"IDX", 41, 13};

// The file as it must read after the rewrite: in every whole record the four
// date bytes become 0, 0, then the date word low and high; nothing else
// changes, a partial last record included.
Bytes Restamped(Bytes bytes, std::size_t record_size, std::size_t date_offset,
                std::uint16_t date_word);
inline Bytes Restamped(Bytes bytes, const RecordLayout& layout,
                       std::uint16_t date_word) {
  return Restamped(std::move(bytes), layout.record_size, layout.date_offset,
                   date_word);
}

// Runs in the given directory and goes back to where it was.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& path);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace restamp_test
