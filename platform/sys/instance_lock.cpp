#include "platform/sys/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sys/runtime_folder.h"

namespace quillix::sys {

namespace {

// A copy that quits removes its lock file before it lets the lock go, so a lock taken on a file
// opened just before is taken on a file no longer there: it counts only while the path still
// names the locked file. Each try that finds it gone means another copy quit meanwhile.
constexpr int LockTries = 8;

bool namesFile(const std::string& path, int descriptor) {
  struct stat named {};
  struct stat open {};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(descriptor, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

}  // namespace

InstanceLock::InstanceLock(std::string name) : name_(std::move(name)) {}

InstanceLock::~InstanceLock() { release(); }

InstanceLock::Outcome InstanceLock::acquire() {
  if (descriptor_ >= 0) return Outcome::Acquired;
  const std::string folder = privateRuntimeFolder();
  path_ = folder.empty() ? std::string() : folder + "/" + name_;
  if (path_.empty()) return Outcome::Unavailable;
  for (int tries = 0; tries < LockTries; ++tries) {
    // Close-on-exec: a program started later (a browser, the encoder) must not keep the lock alive.
    const int descriptor = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return Outcome::Unavailable;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
      const bool held = errno == EWOULDBLOCK;
      ::close(descriptor);
      return held ? Outcome::HeldElsewhere : Outcome::Unavailable;
    }
    if (namesFile(path_, descriptor)) {
      descriptor_ = descriptor;
      return Outcome::Acquired;
    }
    ::close(descriptor);
  }
  return Outcome::Unavailable;
}

void InstanceLock::release() {
  if (descriptor_ < 0) return;
  // Only the file this copy locked goes: while the lock is held no other copy replaces it.
  if (namesFile(path_, descriptor_)) ::unlink(path_.c_str());
  ::close(descriptor_);
  descriptor_ = -1;
}

}  // namespace quillix::sys
