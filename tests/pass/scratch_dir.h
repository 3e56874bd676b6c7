// A real temporary directory for one test, removed with all it holds, and
// small helpers for the files in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace testing_fs {

using Bytes = std::vector<std::uint8_t>;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "restamp-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

inline Bytes RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The file as it must read after the rewrite: in every whole record the four
// date bytes are 0, 0, then the date word low and high; nothing else moves.
inline Bytes Restamped(Bytes bytes, std::size_t record_size,
                       std::size_t offset, std::uint16_t date_word) {
  for (std::size_t at = 0; at + record_size <= bytes.size(); at += record_size) {
    bytes[at + offset] = 0;
    bytes[at + offset + 1] = 0;
    bytes[at + offset + 2] = static_cast<std::uint8_t>(date_word & 0xFF);
    bytes[at + offset + 3] = static_cast<std::uint8_t>(date_word >> 8);
  }
  return bytes;
}

// Runs in the given directory and goes back to where it was.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& path)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~InDirectory() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

}  // namespace testing_fs
