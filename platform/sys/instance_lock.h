#pragma once

#include <string>

namespace quillix::sys {

// A lock one process per machine can hold, as a named system mutex is: an abstract Unix socket
// bound to `name`. Abstract names have no owner or permissions, so a process of another user, or
// one started under sudo, finds the lock taken all the same; the kernel releases it when the
// process ends, however it ends. Abstract names belong to a network namespace: processes in
// another namespace (a container, a test's own namespace) hold locks of their own.
class InstanceLock {
 public:
  explicit InstanceLock(std::string name);
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // False when another process holds the lock or the socket cannot be made.
  bool acquire();
  void release();

  // The socket's address as tools such as ss print it: "@" and the name.
  std::string path() const;

 private:
  std::string name_;
  int descriptor_ = -1;
};

}  // namespace quillix::sys
