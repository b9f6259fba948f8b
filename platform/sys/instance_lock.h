#pragma once

#include <string>

namespace quillix::sys {

// A lock one process per user can hold, as a named mutex is one per session: `flock` on the file
// `name` in the user's runtime folder. The kernel releases it when the process ends, however it
// ends; release() also removes the file, so that a quit leaves nothing behind. Another user's
// process takes a lock of its own in that user's folder, so it can never keep this user's program
// from starting.
class InstanceLock {
 public:
  explicit InstanceLock(std::string name);
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  enum class Outcome { Acquired, HeldElsewhere, Unavailable };
  // HeldElsewhere when another process of this user holds the lock; Unavailable when no private
  // folder or lock file could be had (the program then runs without the lock).
  Outcome acquire();
  void release();

  // The lock file once acquire() has looked for it, empty when no private folder was found.
  const std::string& path() const { return path_; }

 private:
  std::string name_;
  std::string path_;
  int descriptor_ = -1;
};

}  // namespace quillix::sys
