// Inside fs/ only: the threads that flush a group's files side by side,
// behind HelperThreads (fs/flush.h), alike on every platform; the flush, the
// start of a thread, the wait for a wake and the file system's kind are the
// platform's.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace fs {

// 0 when the file's data and rights are on stable storage, else the system's error. A
// file system that can't flush gives no proof: the copy must then stay.
int FlushData(int fd);

// Whether the file's file system keeps it in memory only, so that its flush
// returns at once (tmpfs, ramfs): told by the file system's type, never by
// how long a flush took, which a cache can make look short on a slow disk.
bool FlushReturnsAtOnce(int fd);

// Starts a thread of the run's own in `thread`, taking no signal meant for
// the main thread's break; false when no thread is to be had.
bool StartFlushThread(std::thread& thread, std::function<void()> body);

// One thread's wake: Post lets the thread blocked in Wait (or the next to
// call it) go on, once per Post, waking no other thread.
class Signal {
 public:
  void Post();
  void Wait();

 private:
  // 0 nothing posted, 1 posted, 2 its thread asleep waiting.
  std::atomic<std::uint32_t> word_ = 0;
};

// The threads that flush a group's files side by side, kept for the pass's
// later groups: making a thread costs more than a small file's rewrite.
// Thread k always flushes the group's k-th file, so that each thread's
// calls come in the same order in every run. Each is woken by a signal of
// its own, and only as many as the group has files; the last to finish
// wakes the caller.
class FlushCrew {
 public:
  // errors[i] is the system error of fds[i]'s flush, 0 when flushed.
  void FlushAll(const std::vector<int>& fds, std::vector<int>& errors) {
    while (members_.size() < fds.size() && Hire()) {}
    const std::size_t crewed = std::min(members_.size(), fds.size());
    left_ = crewed;
    for (std::size_t i = 0; i < crewed; ++i) {
      members_[i]->fd = fds[i];
      members_[i]->error = &errors[i];
      members_[i]->go.Post();
    }
    // No thread to be had for these: here, then.
    for (std::size_t i = crewed; i < fds.size(); ++i) errors[i] = FlushData(fds[i]);
    if (crewed > 0) done_.Wait();
  }

  // Ends the threads; the next flush makes them again.
  void Dismiss() {
    for (auto& member : members_) {
      member->stop = true;
      member->go.Post();
    }
    for (auto& member : members_) member->thread.join();
    members_.clear();
  }

 private:
  // What a thread is given through its signal: read only after its Wait.
  struct Member {
    Signal go;
    int fd = -1;
    int* error = nullptr;
    bool stop = false;
    std::thread thread;
  };

  bool Hire() {
    auto member = std::make_unique<Member>();
    Member* hired = member.get();
    if (!StartFlushThread(hired->thread, [this, hired] { Work(*hired); })) return false;
    members_.push_back(std::move(member));
    return true;
  }

  void Work(Member& member) {
    for (;;) {
      member.go.Wait();
      if (member.stop) return;
      *member.error = FlushData(member.fd);
      if (left_.fetch_sub(1) == 1) done_.Post();
    }
  }

  std::vector<std::unique_ptr<Member>> members_;
  std::atomic<std::size_t> left_ = 0;
  Signal done_;
};

}  // namespace fs
