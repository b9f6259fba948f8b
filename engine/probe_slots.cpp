/*
 * Runs probe tasks on detached threads, each holding one of a fixed number of slots; a thread
 * keeps taking waiting tasks until none is fit to run, then frees its slot.
 */
#include "engine/probe_slots.h"

#include <pthread.h>

#include <thread>

namespace quillix {

ProbeSlots::ProbeSlots(size_t slots, size_t waitingLimit, std::chrono::milliseconds longestWait)
    : slots_(slots), waitingLimit_(waitingLimit), longestWait_(longestWait) {}

void ProbeSlots::submit(Task task) {
  const std::lock_guard lock(mutex_);
  if (running_ < slots_) {
    ++running_;
    std::thread([this, first = std::move(task)]() mutable { work(std::move(first)); }).detach();
    return;
  }
  waiting_.push_back({std::move(task), Clock::now()});
  if (waiting_.size() > waitingLimit_) waiting_.pop_front();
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
  // The slot is freed under the same lock submit checks, so a task submitted afterwards gets a new
  // thread rather than waiting with none to take it.
  --running_;
  return false;
}

void ProbeSlots::work(Task task) {
  pthread_setname_np(pthread_self(), ThreadName);
  do {
    task.run();
    // Drops the finished task's functions and what they captured before the next wait for the
    // lock.
    task = {};
  } while (takeNext(task));
}

}  // namespace quillix
