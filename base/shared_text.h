#pragma once

#include <mutex>
#include <string>

namespace quillix {

// Text the user-interface thread may rewrite while workers read it. Every read takes a whole
// copy, so a reader never sees half of an old and half of a new value.
class SharedText {
 public:
  SharedText() = default;
  SharedText(const SharedText&) = delete;
  SharedText& operator=(const SharedText&) = delete;

  std::string get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(std::string value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  operator std::string() const { return get(); }
  SharedText& operator=(std::string value) {
    set(std::move(value));
    return *this;
  }

 private:
  mutable std::mutex mutex_;
  std::string value_;
};

}  // namespace quillix
