#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace quillix {

// Runs tasks on at most `slots` threads of its own. A thread is made when a task comes and a slot
// is free, and ends as soon as no task waits, so that an idle program holds none. Tasks beyond the
// slots wait without a thread, at most `waitingLimit` of them (the oldest is dropped for a new
// one); a waiting task that is cancelled, or has waited longer than `longestWait`, is dropped
// without running. Every thread refers to the object, which must therefore outlive them all.
class ProbeSlots {
 public:
  struct Task {
    std::function<void()> run;
    std::function<bool()> cancelled;
  };

  // The name each thread carries, as the system shows it.
  static constexpr const char* ThreadName = "offer probe";

  ProbeSlots(size_t slots, size_t waitingLimit, std::chrono::milliseconds longestWait);

  void submit(Task task);

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    Task task;
    Clock::time_point since;
  };

  // Takes the next task worth running; false when there is none, and the calling thread then
  // gives up its slot.
  bool takeNext(Task& task);
  // Runs `task`, then those that wait, on a thread holding a slot.
  void work(Task task);

  const size_t slots_;
  const size_t waitingLimit_;
  const std::chrono::milliseconds longestWait_;
  std::mutex mutex_;
  std::deque<Waiting> waiting_;
  size_t running_ = 0;  // threads holding a slot
};

}  // namespace quillix
