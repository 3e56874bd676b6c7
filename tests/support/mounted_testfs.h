// The test file system (testfs.cpp) started as a helper process over a
// backing directory and mounted; unmounted, and its process ended, when the
// guard goes. For the tests and the benchmark alike, so kept to one header.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace restamp_testfs {

struct Switches {
  bool no_rename_flags = false;  // renameat2 with a flag answers EINVAL
  bool no_link = false;          // link answers EPERM
  int flush_ms = 0;              // each flush takes this much longer
  bool ignore_case = false;      // names compared without regard to case
  bool cache = false;            // the kernel keeps names and attributes

  std::vector<std::string> Arguments() const {
    std::vector<std::string> args;
    if (no_rename_flags) args.push_back("--no-rename-flags");
    if (no_link) args.push_back("--no-link");
    if (flush_ms > 0) args.insert(args.end(), {"--flush-ms", std::to_string(flush_ms)});
    if (ignore_case) args.push_back("--ignore-case");
    if (cache) args.push_back("--cache");
    return args;
  }
};

class Mounted {
 public:
  // Mounts `daemon` with the switches over `backing` at `at` (both made if
  // missing). Nothing, with the reason in `why`, when FUSE is not to be had.
  static std::optional<Mounted> Start(const std::string& daemon,
                                      const std::filesystem::path& backing,
                                      const std::filesystem::path& at,
                                      const Switches& switches, std::string& why) {
    int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
      why = std::string("/dev/fuse can't be opened: ") + std::strerror(errno);
      return std::nullopt;
    }
    ::close(fuse);
    std::filesystem::create_directories(backing);
    std::filesystem::create_directories(at);
    struct stat before;
    if (::stat(at.c_str(), &before) != 0) {
      why = "no mount point " + at.string();
      return std::nullopt;
    }
    std::vector<std::string> args = {daemon};
    for (const std::string& a : switches.Arguments()) args.push_back(a);
    args.push_back(backing.string());
    args.push_back(at.string());
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (pid < 0) {
      why = "fork failed";
      return std::nullopt;
    }
    Mounted mounted(pid, at);
    // Mounted once the mount point is another device.
    for (int i = 0; i < 500; ++i) {
      struct stat now;
      if (::stat(at.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
        return mounted;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        mounted.pid_ = -1;
        why = "the test file system did not mount (its status " +
              std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why = "the test file system did not mount within 5 s";
    return std::nullopt;
  }

  Mounted(Mounted&& other) noexcept : pid_(other.pid_), at_(std::move(other.at_)) {
    other.pid_ = -1;
  }
  Mounted& operator=(Mounted&& other) noexcept {
    if (this != &other) {
      Stop();
      pid_ = other.pid_;
      at_ = std::move(other.at_);
      other.pid_ = -1;
    }
    return *this;
  }
  ~Mounted() { Stop(); }

  const std::filesystem::path& at() const { return at_; }

 private:
  Mounted(pid_t pid, std::filesystem::path at) : pid_(pid), at_(std::move(at)) {}

  void Stop() {
    if (pid_ < 0) return;
    if (::umount2(at_.c_str(), 0) != 0) {
      std::string command = "fusermount3 -u '" + at_.string() + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) ::umount2(at_.c_str(), MNT_DETACH);
    }
    // The daemon ends when its mount goes; one that hangs is ended.
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::filesystem::path at_;
};

}  // namespace restamp_testfs
