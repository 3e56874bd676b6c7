// How to put a group's new files' rights on stable storage with their data:
// groups of small files, made as a run makes its new files (created
// exclusively, given an owner, bits and a user.* attribute, written), are
// flushed three ways side by side in each round:
//   data     each file's fdatasync side by side, then the directory's fsync
//            (the data is proven; the rights are not promised)
//   fsync    each file's fsync side by side, then the directory's fsync
//   syncfs   each file's fdatasync side by side, then one syncfs
// The directory is written out (syncfs, untimed) before each group, so that
// no way pays for another's writes. Prints the median time of a group each
// way and the ratios to "data", for the whole group (made, written and
// flushed) and for its flush alone.
//
//   restamp_bench_flush DIR [--files N] [--size BYTES] [--groups N]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Way { Data, Fsync, Syncfs };
constexpr const char* kWayNames[] = {"data", "fsync", "syncfs"};

void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

struct Times {
  double whole = 0, flush = 0;
};

// One group in a fresh directory below `dir`: made, written, flushed.
Times Group(const std::string& dir, int round, Way way, int files, std::size_t size) {
  const std::string sub = dir + "/g" + std::to_string(round) + kWayNames[int(way)];
  if (::mkdir(sub.c_str(), 0755) != 0) Die("mkdir");
  const int dfd = ::open(sub.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd < 0) Die("open dir");
  ::syncfs(dfd);  // untimed: what came before is on the disk
  std::vector<char> data(size, 'r');
  std::vector<int> fds(files);
  const auto start = Clock::now();
  for (int i = 0; i < files; ++i) {
    const std::string name = "F" + std::to_string(i) + ".HDR";
    fds[i] = ::openat(dfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fds[i] < 0) Die("create");
    if (::fchown(fds[i], ::geteuid(), ::getegid()) != 0) Die("fchown");
    if (::fchmod(fds[i], 0640) != 0) Die("fchmod");
    (void)::fsetxattr(fds[i], "user.board", "area", 4, 0);  // where it keeps them
    if (::write(fds[i], data.data(), size) != static_cast<ssize_t>(size)) Die("write");
    ::sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  const auto flush_start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < files; ++i) {
    threads.emplace_back([&, i] {
      if ((way == Way::Fsync ? ::fsync(fds[i]) : ::fdatasync(fds[i])) != 0) Die("flush");
    });
  }
  for (std::thread& t : threads) t.join();
  if (way == Way::Syncfs) {
    if (::syncfs(dfd) != 0) Die("syncfs");
  } else if (::fsync(dfd) != 0) {
    Die("fsync dir");
  }
  const auto end = Clock::now();
  for (int fd : fds) ::close(fd);
  ::close(dfd);
  return {std::chrono::duration<double>(end - start).count(),
          std::chrono::duration<double>(end - flush_start).count()};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [--files N] [--size BYTES] [--groups N]\n", argv[0]);
    return 64;
  }
  const std::string dir = argv[1];
  int files = 64, groups = 15;
  std::size_t size = 8 * 1024;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--files")) files = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--size")) size = std::strtoul(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--groups")) groups = std::atoi(argv[i + 1]);
  }
  std::vector<double> whole[3], flush[3];
  for (int round = 0; round < groups; ++round) {
    // Each round takes the ways in another order, so that none is always first.
    for (int k = 0; k < 3; ++k) {
      const Way way = Way((round + k) % 3);
      const Times t = Group(dir, round, way, files, size);
      whole[int(way)].push_back(t.whole);
      flush[int(way)].push_back(t.flush);
    }
  }
  std::printf("%d groups of %d files of %zu bytes in %s\n", groups, files, size, dir.c_str());
  const double base_whole = Median(whole[0]), base_flush = Median(flush[0]);
  for (int w = 0; w < 3; ++w) {
    std::printf("  %-7s group %8.2f ms (%.2f x data)   flush %8.2f ms (%.2f x data)\n",
                kWayNames[w], Median(whole[w]) * 1e3, Median(whole[w]) / base_whole,
                Median(flush[w]) * 1e3, Median(flush[w]) / base_flush);
  }
  return 0;
}
