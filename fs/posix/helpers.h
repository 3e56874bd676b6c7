// Inside fs/posix/ only: the threads behind HelperThreads (fs/flush.h).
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

// 0 when the file's data is on stable storage, else the errno. EINVAL (a
// file system that can't flush) is no proof: the copy must then stay.
int FlushData(int fd);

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
        more_.notify_one();
        return;
      }
    }
    ::close(fd);
  }

  // Returns once every descriptor taken is closed.
  void Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return waiting_.empty() && closing_ == 0; });
  }

  // Once every descriptor taken is closed, ends the thread.
  void Dismiss() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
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
  std::thread thread_;
};

// The threads that flush a group's files side by side, kept for the pass's
// later groups: making a thread costs more than a small file's rewrite.
// Thread k always flushes the group's k-th file, so that each thread's
// calls come in the same order in every run.
class FlushCrew {
 public:
  // errors[i] is the errno of fds[i]'s flush, 0 when flushed.
  void FlushAll(const std::vector<int>& fds, std::vector<int>& errors) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (threads_.size() < fds.size() && Hire(threads_.size())) {}
    const std::size_t crewed = std::min(threads_.size(), fds.size());
    fds_ = &fds;
    errors_ = &errors;
    left_ = crewed;
    ++round_;
    go_.notify_all();
    lock.unlock();
    // No thread to be had for these: here, then.
    for (std::size_t i = crewed; i < fds.size(); ++i) errors[i] = FlushData(fds[i]);
    lock.lock();
    done_.wait(lock, [&] { return left_ == 0; });
    fds_ = nullptr;
    errors_ = nullptr;
  }

  // Ends the threads; the next flush makes them again.
  void Dismiss() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      go_.notify_all();
    }
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    stop_ = false;
  }

 private:
  // Called with the lock held.
  bool Hire(std::size_t slot) {
    std::thread thread;
    if (!posix::StartHelperThread(thread, [this, slot] { Work(slot); })) return false;
    threads_.push_back(std::move(thread));
    return true;
  }

  void Work(std::size_t slot) {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      go_.wait(lock, [&] { return round_ != seen || stop_; });
      if (stop_) return;
      seen = round_;
      if (fds_ == nullptr || slot >= std::min(threads_.size(), fds_->size())) continue;
      const int fd = (*fds_)[slot];
      lock.unlock();
      const int error = FlushData(fd);
      lock.lock();
      (*errors_)[slot] = error;
      if (--left_ == 0) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable go_, done_;
  std::uint64_t round_ = 0;
  std::vector<std::thread> threads_;
  bool stop_ = false;
  std::size_t left_ = 0;
  const std::vector<int>* fds_ = nullptr;
  std::vector<int>* errors_ = nullptr;
};

}  // namespace fs
