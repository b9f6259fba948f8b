#include "platform/sys/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sys/runtime_folder.h"

namespace quillix::sys {

InstanceLock::InstanceLock(std::string name) : name_(std::move(name)) {}

InstanceLock::~InstanceLock() { release(); }

InstanceLock::Outcome InstanceLock::acquire() {
  if (descriptor_ >= 0) return Outcome::Acquired;
  const std::string folder = privateRuntimeFolder();
  path_ = folder.empty() ? std::string() : folder + "/" + name_;
  if (path_.empty()) return Outcome::Unavailable;
  // Close-on-exec: a program started later (a browser, the encoder) must not keep the lock alive.
  const int descriptor = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) return Outcome::Unavailable;
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(descriptor);
    return held ? Outcome::HeldElsewhere : Outcome::Unavailable;
  }
  descriptor_ = descriptor;
  return Outcome::Acquired;
}

void InstanceLock::release() {
  if (descriptor_ < 0) return;
  ::close(descriptor_);
  descriptor_ = -1;
}

}  // namespace quillix::sys
