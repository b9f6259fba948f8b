#include "platform/sys/time_service.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace quillix::sys {
namespace {

std::atomic<double> speedUp{1.0};

const std::chrono::steady_clock::time_point& clockStart() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

}  // namespace

void sleepMs(int64_t milliseconds) {
  if (milliseconds <= 0) return;
  const double realMs = static_cast<double>(milliseconds) / speedUp.load(std::memory_order_relaxed);
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(realMs));
}

int64_t tickMs() {
  const auto elapsed = std::chrono::steady_clock::now() - clockStart();
  const double realMs = std::chrono::duration<double, std::milli>(elapsed).count();
  return static_cast<int64_t>(realMs * speedUp.load(std::memory_order_relaxed));
}

void setTimeSpeedUp(double factor) { speedUp.store(factor > 0 ? factor : 1.0, std::memory_order_relaxed); }

double timeSpeedUp() { return speedUp.load(std::memory_order_relaxed); }

}  // namespace quillix::sys
