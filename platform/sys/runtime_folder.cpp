#include "platform/sys/runtime_folder.h"

#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

// Why a file with this status is not a private folder; nothing when it is one.
std::optional<std::string> statusProblem(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return "a link";
  if (!S_ISDIR(info.st_mode)) return "not a folder";
  if (info.st_uid != geteuid()) return "another user's folder";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "a folder that its group or others may write to";
  return std::nullopt;
}

bool isPrivateFolder(const std::string& path) { return !privateFolderProblem(path); }

// The cache folder may be a link the user made (to another disk, say); where it leads must be
// private all the same.
bool isPrivateFolderOrLinkToOne(const std::string& path) {
  struct stat info {};
  return isAbsolute(path.c_str()) && stat(path.c_str(), &info) == 0 && !statusProblem(info);
}

bool makePrivateFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (isAbsolute(home)) return home;
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr && isAbsolute(entry->pw_dir) ? entry->pw_dir : std::string();
}

}  // namespace

std::optional<std::string> privateFolderProblem(const std::string& path) {
  if (!isAbsolute(path.c_str())) return "not an absolute path";
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return "not there";
  return statusProblem(info);
}

bool isInMemory(const std::string& folder) {
  struct statfs info {};
  return statfs(folder.c_str(), &info) == 0 && (info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC);
}

std::string userCacheFolder() {
  const char* variable = std::getenv("XDG_CACHE_HOME");
  if (isAbsolute(variable)) return variable;
  const std::string home = homeFolder();
  return home.empty() ? std::string() : home + "/.cache";
}

std::string fallbackRuntimeFolder(const std::string& cacheFolder) {
  std::string folder = cacheFolder;
  for (std::string_view level : FallbackLevels) folder.append("/").append(level);
  return folder;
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
