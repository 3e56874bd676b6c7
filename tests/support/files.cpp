/*
 * Gives a test a scratch directory removed along with its object, seeded file contents, and a
 * model of the stamped result. A test can write RandomBytes to a file, run a pass on it, then
 * compare ReadFileBytes with Restamped. A failed mkdtemp, open or flush throws through Fail with
 * errno's text.
 */
#include "files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace restamp_test {
namespace {

namespace stdfs = std::filesystem;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Gives back the write and search rights a test may have taken from a
// directory, then removes the tree; false when something stays.
bool RemoveTree(const stdfs::path& root) {
  std::error_code error;
  ::chmod(root.c_str(), 0700);
  for (auto it = stdfs::recursive_directory_iterator(
           root, stdfs::directory_options::skip_permission_denied, error);
       !error && it != stdfs::recursive_directory_iterator(); it.increment(error)) {
    // The iterator opens a directory only on the next increment, so rights given back here come in
    // time for the descent. Links are passed over because chmod would change their target.
    if (it->is_directory(error) && !it->is_symlink(error))
      ::chmod(it->path().c_str(), 0700);
  }
  stdfs::remove_all(root, error);
  return !error;
}

}  // namespace

TempDir::TempDir() {
  const char* root = std::getenv("TMPDIR");
  std::string pattern =
      std::string(root && *root ? root : "/tmp") + "/restamp-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) Fail("mkdtemp " + pattern);
  path_ = buffer.data();
}

TempDir::~TempDir() {
  if (RemoveTree(path_)) return;
  // Only an immutable or append-only file or directory stops root; take
  // that back and try once more.
  const std::string command =
      "chattr -R -i -a '" + path_.string() + "' >/dev/null 2>&1";
  (void)std::system(command.c_str());
  RemoveTree(path_);
}

Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 engine(seed);
  Bytes bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(engine() & 0xFF);
  return bytes;
}

Bytes ReadFileBytes(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFileBytes(const stdfs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings out a write error that the destructor would swallow.
  if (!out.flush()) Fail("cannot write " + path.string());
}

bool PathExists(const std::string& path) {
  // lstat doesn't follow links, so a dangling link still counts as existing.
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

Bytes Restamped(Bytes bytes, std::size_t record_size, std::size_t date_offset,
                std::uint16_t date_word) {
  // Only whole records are stamped: with 25 bytes and a record size of 10, those at 0 and 10
  // change and the last 5 bytes stay.
  for (std::size_t at = 0; at + record_size <= bytes.size(); at += record_size) {
    bytes[at + date_offset] = 0;
    bytes[at + date_offset + 1] = 0;
    // Low byte first: 0x1D9F is stored as 9F, 1D.
    bytes[at + date_offset + 2] = static_cast<char>(date_word & 0xFF);
    bytes[at + date_offset + 3] = static_cast<char>(date_word >> 8);
  }
  return bytes;
}

InDirectory::InDirectory(const stdfs::path& path)
    : saved_(stdfs::current_path()) {
  stdfs::current_path(path);
}

InDirectory::~InDirectory() { stdfs::current_path(saved_); }

}  // namespace restamp_test
