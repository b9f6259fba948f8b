#include "platform/sys/runtime_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace quillix::sys {
namespace {

// The levels made below the cache folder; each one is checked before the next is made in it.
constexpr std::array<std::string_view, 2> FallbackLevels = {"quillix-dodar", "run"};

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

bool isPrivate(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A real folder (not a link to one) that belongs to this user and that nobody else may write to:
// a folder another user made first, or may rename or replace, must not decide where the lock or
// the socket lies.
bool isPrivateFolder(const std::string& path) {
  struct stat info {};
  return isAbsolute(path.c_str()) && lstat(path.c_str(), &info) == 0 && isPrivate(info);
}

// The cache folder may be a link the user made (to another disk, say); where it leads must be
// private all the same.
bool isPrivateFolderOrLinkToOne(const std::string& path) {
  struct stat info {};
  return isAbsolute(path.c_str()) && stat(path.c_str(), &info) == 0 && isPrivate(info);
}

bool makePrivateFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (isAbsolute(home)) return home;
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr && isAbsolute(entry->pw_dir) ? entry->pw_dir : std::string();
}

}  // namespace

std::string userCacheFolder() {
  const char* variable = std::getenv("XDG_CACHE_HOME");
  if (isAbsolute(variable)) return variable;
  const std::string home = homeFolder();
  return home.empty() ? std::string() : home + "/.cache";
}

std::string privateRuntimeFolder(const char* runtimeVariable, const std::string& cacheFolder) {
  if (runtimeVariable != nullptr && isPrivateFolder(runtimeVariable)) return runtimeVariable;
  if (!makePrivateFolder(cacheFolder) || !isPrivateFolderOrLinkToOne(cacheFolder)) return {};
  std::string folder = cacheFolder;
  for (std::string_view level : FallbackLevels) {
    folder.append("/").append(level);
    if (!makePrivateFolder(folder) || !isPrivateFolder(folder)) return {};
  }
  return folder;
}

std::string privateRuntimeFolder() { return privateRuntimeFolder(std::getenv("XDG_RUNTIME_DIR"), userCacheFolder()); }

}  // namespace quillix::sys
