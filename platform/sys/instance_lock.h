#pragma once

#include <string>

namespace quillix::sys {

// A lock one process per machine can hold: a file named `name` in the runtime directory
// ($XDG_RUNTIME_DIR, or /tmp when unset), locked with flock. The kernel releases it when the
// process ends, however it ends.
class InstanceLock {
 public:
  explicit InstanceLock(std::string name);
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // False when another process holds the lock or the lock file cannot be opened.
  bool acquire();
  void release();

  std::string path() const;

 private:
  std::string name_;
  int descriptor_ = -1;
};

}  // namespace quillix::sys
