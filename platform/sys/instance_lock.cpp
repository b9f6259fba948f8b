#include "platform/sys/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quillix::sys {
namespace {

constexpr mode_t LockFileMode = 0644;

std::string runtimeDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && runtime[0] == '/' ? std::string(runtime) : std::string("/tmp");
}

}  // namespace

InstanceLock::InstanceLock(std::string name) : name_(std::move(name)) {}

InstanceLock::~InstanceLock() { release(); }

std::string InstanceLock::path() const { return runtimeDirectory() + "/" + name_; }

bool InstanceLock::acquire() {
  if (descriptor_ >= 0) return true;
  // Open an existing file without O_CREAT: in a shared sticky folder such as /tmp the kernel may
  // refuse O_CREAT on a file another user created, although reading it is allowed.
  int descriptor = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0 && errno == ENOENT)
    descriptor = ::open(path().c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, LockFileMode);
  if (descriptor < 0) return false;
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    ::close(descriptor);
    return false;
  }
  descriptor_ = descriptor;
  return true;
}

void InstanceLock::release() {
  if (descriptor_ < 0) return;
  ::flock(descriptor_, LOCK_UN);
  ::close(descriptor_);
  descriptor_ = -1;
}

}  // namespace quillix::sys
