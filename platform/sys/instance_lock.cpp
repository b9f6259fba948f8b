#include "platform/sys/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quillix::sys {
namespace {

// A real folder (not a link to one) that belongs to this user and that nobody else may write to;
// a folder another user made under /tmp first must not decide where the lock lies.
bool isPrivateFolder(const std::string& path) {
  struct stat info {};
  return !path.empty() && path.front() == '/' && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string fallbackFolder() {
  const std::string folder = "/tmp/quillix-dodar-" + std::to_string(geteuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return isPrivateFolder(folder) ? folder : std::string();
}

}  // namespace

std::string privateRuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && isPrivateFolder(runtime)) return runtime;
  return fallbackFolder();
}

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
