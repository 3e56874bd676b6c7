// The floor: the least a safe rewrite of a file base does, for the benchmark
// to time the program against. Each file is renamed to its temporary name,
// opened, its new file made exclusively and written with every record's
// date patched; a group's new files are flushed side by side on threads
// (fsync, as the program proves them), the directory once, then the copies
// are erased. No leases, rights, checks or journal.
//
// Usage: restamp_bench_floor BASE DATE_WORD
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Kind { const char* name; std::size_t size, offset; };
constexpr Kind kKinds[] = {{"HDR", 194, 57}, {"IDX", 41, 13}};
constexpr std::size_t kGroupFiles = 64;

[[noreturn]] void Fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

// A word one thread sleeps on until another posts it: a futex, no spinning.
struct Signal {
  std::atomic<int> word = 0;
  void Wait() {
    while (word.exchange(0) == 0) ::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, nullptr);
  }
  void Post() {
    word = 1;
    ::syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1);
  }
};

// Thread k flushes a group's k-th file, woken by its own signal.
class Crew {
 public:
  void Flush(const std::vector<int>& group) {
    while (threads_.size() < group.size()) {
      Signal* go = go_.emplace_back(new Signal).get();
      threads_.emplace_back([this, go, k = threads_.size()] {
        for (go->Wait(); !stop_; go->Wait()) {
          if (::fsync(fds_[k]) != 0) Fail("fsync");
          if (--left_ == 0) done_.Post();
        }
      });
    }
    left_ = group.size();
    for (std::size_t k = 0; k < group.size(); ++k) fds_[k] = group[k];
    for (std::size_t k = 0; k < group.size(); ++k) go_[k]->Post();
    done_.Wait();
  }
  ~Crew() {
    stop_ = true;
    for (auto& go : go_) go->Post();
    for (auto& thread : threads_) thread.join();
  }

 private:
  int fds_[kGroupFiles];
  std::atomic<std::size_t> left_ = 0;
  std::atomic<bool> stop_ = false;
  Signal done_;
  std::vector<std::unique_ptr<Signal>> go_;
  std::vector<std::thread> threads_;
};

void Rewrite(const std::string& base, const Kind& kind, const unsigned char stamp[4],
             Crew& crew) {
  const std::string path = base + "/" + kind.name;
  const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = ::opendir(path.c_str());
  if (dir < 0 || listing == nullptr) Fail(path);
  std::vector<std::string> names;
  const std::string suffix = std::string(".") + kind.name;
  while (dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.size() > suffix.size() && name.ends_with(suffix)) names.push_back(name);
  }
  ::closedir(listing);
  std::vector<unsigned char> buffer(kind.size * (65536 / kind.size));
  for (std::size_t first = 0; first < names.size(); first += kGroupFiles) {
    std::vector<int> fresh;
    std::vector<std::string> temps;
    for (std::size_t i = first; i < names.size() && i < first + kGroupFiles; ++i) {
      const std::string& name = names[i];
      const std::string temp = name.substr(0, name.find('.')) + ".TMP";
      if (::renameat(dir, name.c_str(), dir, temp.c_str()) != 0) Fail(name);
      const int in = ::openat(dir, temp.c_str(), O_RDONLY | O_CLOEXEC);
      const int out = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (in < 0 || out < 0) Fail(name);
      ssize_t n;
      while ((n = ::read(in, buffer.data(), buffer.size())) > 0) {
        for (std::size_t at = kind.offset; at + 4 <= std::size_t(n); at += kind.size) {
          for (int b = 0; b < 4; ++b) buffer[at + b] = stamp[b];
        }
        if (::write(out, buffer.data(), std::size_t(n)) != n) Fail(name);
      }
      if (n < 0) Fail(temp);
      ::close(in);
      fresh.push_back(out);
      temps.push_back(temp);
    }
    crew.Flush(fresh);
    if (::fsync(dir) != 0) Fail(path);
    for (const std::string& temp : temps) {
      if (::unlinkat(dir, temp.c_str(), 0) != 0) Fail(temp);
    }
    for (int fd : fresh) ::close(fd);
  }
  ::close(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: restamp_bench_floor BASE DATE_WORD\n");
    return 2;
  }
  const unsigned word = unsigned(std::strtoul(argv[2], nullptr, 0));
  const unsigned char stamp[4] = {0, 0, (unsigned char)(word & 0xFF), (unsigned char)(word >> 8)};
  Crew crew;
  for (const Kind& kind : kKinds) Rewrite(argv[1], kind, stamp, crew);
  return 0;
}
