#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace quillix {

// A count of changes that a thread with nothing to do sleeps on instead of looking again at a fixed
// period. The thread notes the count, looks at what it serves, and waits until the count moves on,
// so that a change made while it looked is never missed.
class ChangeSignal {
 public:
  uint64_t count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  void notify() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    moved_.notify_all();
  }
  // Returns once the count differs from `seen`, or after `limit` (never without one); true when it
  // moved on.
  bool waitPast(uint64_t seen, std::optional<std::chrono::nanoseconds> limit) {
    std::unique_lock lock(mutex_);
    const auto movedOn = [&] { return count_ != seen; };
    if (!limit) {
      moved_.wait(lock, movedOn);
      return true;
    }
    return moved_.wait_for(lock, *limit, movedOn);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable moved_;
  uint64_t count_ = 0;
};

}  // namespace quillix
