#include "platform/sys/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quillix::sys {
namespace {

// A real folder (not a link to one) that belongs to this user and that nobody else may write to;
// a folder another user made under /tmp first must not decide where the lock or the socket lies.
bool isPrivateFolder(const std::string& path) {
  struct stat info {};
  return !path.empty() && path.front() == '/' && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string privateRuntimeFolder(const char* runtimeVariable, const std::string& fallback) {
  if (runtimeVariable != nullptr && isPrivateFolder(runtimeVariable)) return runtimeVariable;
  if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return isPrivateFolder(fallback) ? fallback : std::string();
}

std::string privateRuntimeFolder() {
  return privateRuntimeFolder(std::getenv("XDG_RUNTIME_DIR"), "/tmp/quillix-dodar-" + std::to_string(geteuid()));
}

}  // namespace quillix::sys
