// Inside fs/ only: the threads that flush a group's files side by side,
// behind HelperThreads (fs/flush.h), alike on every platform; the flush and
// the start of a thread are the platform's.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fs {

// 0 when the file's data and rights are on stable storage, else the system's error. A
// file system that can't flush gives no proof: the copy must then stay.
int FlushData(int fd);

// Starts a thread of the run's own in `thread`, taking no signal meant for
// the main thread's break; false when no thread is to be had.
bool StartFlushThread(std::thread& thread, std::function<void()> body);

// The threads that flush a group's files side by side, kept for the pass's
// later groups: making a thread costs more than a small file's rewrite.
// Thread k always flushes the group's k-th file, so that each thread's
// calls come in the same order in every run.
class FlushCrew {
 public:
  // errors[i] is the system error of fds[i]'s flush, 0 when flushed.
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
    if (!StartFlushThread(thread, [this, slot] { Work(slot); })) return false;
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
