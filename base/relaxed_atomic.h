#pragma once

#include <atomic>

namespace quillix {

// A number one thread writes while another only displays it: no ordering is needed, only
// freedom from torn reads. Reads and writes look like those of a plain value.
template <typename T>
class RelaxedAtomic {
 public:
  constexpr RelaxedAtomic(T value = T{}) noexcept : value_(value) {}
  RelaxedAtomic(const RelaxedAtomic&) = delete;
  RelaxedAtomic& operator=(const RelaxedAtomic&) = delete;

  operator T() const noexcept { return value_.load(std::memory_order_relaxed); }
  RelaxedAtomic& operator=(T value) noexcept {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }
  T operator+=(T delta) noexcept { return value_.fetch_add(delta, std::memory_order_relaxed) + delta; }
  T operator++() noexcept { return *this += 1; }

 private:
  std::atomic<T> value_;
};

}  // namespace quillix
