// Inside fs/posix/ only: the thread that frees erased files' space, behind
// HelperThreads (fs/flush.h); its flushing threads are fs/flush_crew.h's.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs {

namespace posix {

// Starts a thread of the run's own in `thread`. Signals go to the main
// thread, where the run looks for a break: the helper takes them all
// blocked but those a fault raises. False when no thread is to be had.
template <typename Body>
bool StartHelperThread(std::thread& thread, Body body) {
  sigset_t all, saved;
  ::sigfillset(&all);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
    ::sigdelset(&all, fault);
  }
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  bool started = true;
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    started = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return started;
}

}  // namespace posix

// Erased files held open so that their space is given back here, by a
// thread of the run's own, when the last reference goes: on a disk that
// discards what is freed, that waits for the device, and the run need not.
class Freer {
 public:
  // Takes `fd` to close, or closes it at once when `most` or more wait.
  void Hand(int fd, std::size_t most) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!thread_.joinable() && !failed_) {
        failed_ = !posix::StartHelperThread(thread_, [this] { Work(); });
      }
      if (thread_.joinable() && waiting_.size() + closing_ < most) {
        waiting_.push_back(fd);
        if (!batching_) more_.notify_one();
        return;
      }
    }
    ::close(fd);
  }

  // While on, descriptors taken wait for the batch's end to wake the
  // thread, once for all of them.
  void Batch(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    batching_ = on;
    if (!on && !waiting_.empty()) more_.notify_one();
  }

  // Returns once every descriptor taken is closed.
  void Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    batching_ = false;
    more_.notify_one();
    done_.wait(lock, [&] { return waiting_.empty() && closing_ == 0; });
  }

  // Once every descriptor taken is closed, ends the thread.
  void Dismiss() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      batching_ = false;
      more_.notify_one();
      done_.wait(lock, [&] { return waiting_.empty() && closing_ == 0; });
      stop_ = true;
      more_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    stop_ = false;
    failed_ = false;
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      more_.wait(lock, [&] { return !waiting_.empty() || stop_; });
      if (waiting_.empty()) return;
      const int fd = waiting_.front();
      waiting_.pop_front();
      ++closing_;
      lock.unlock();
      ::close(fd);  // the name is gone: nothing of it to report
      lock.lock();
      --closing_;
      if (waiting_.empty() && closing_ == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable more_, done_;
  std::deque<int> waiting_;
  std::size_t closing_ = 0;
  bool stop_ = false;
  bool failed_ = false;
  bool batching_ = false;
  std::thread thread_;
};

}  // namespace fs
