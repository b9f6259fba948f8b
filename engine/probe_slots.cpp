#include "engine/probe_slots.h"

#include <pthread.h>

#include <thread>

namespace quillix {

ProbeSlots::ProbeSlots(size_t slots, size_t waitingLimit, std::chrono::milliseconds longestWait)
    : slots_(slots), waitingLimit_(waitingLimit), longestWait_(longestWait) {}

void ProbeSlots::submit(Task task) {
  const std::lock_guard lock(mutex_);
  waiting_.push_back({std::move(task), Clock::now()});
  if (waiting_.size() > waitingLimit_) waiting_.pop_front();
  if (running_ >= slots_) return;
  ++running_;
  std::thread([this] { work(); }).detach();
}

bool ProbeSlots::takeNext(Task& task) {
  const std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  while (!waiting_.empty()) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    if (now - next.since > longestWait_ || next.task.cancelled()) continue;
    task = std::move(next.task);
    return true;
  }
  --running_;
  return false;
}

void ProbeSlots::work() {
  pthread_setname_np(pthread_self(), ThreadName);
  Task task;
  while (takeNext(task)) {
    task.run();
    task = {};
  }
}

}  // namespace quillix
