#include "tls/key_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/sys/file_watch.h"
#include "platform/sys/runtime_folder.h"
#include "platform/sys/threads.h"
#include "platform/sys/time_service.h"

namespace quillix::tls {
namespace {

constexpr size_t MaxLineBytes = 512;  // a key log line is at most about 250 bytes
// How often a key log is looked at when its folder cannot be watched.
constexpr int64_t FollowPeriodMs = 200;
constexpr const char* KeyLogFileName = "quillix-dodar-tls-keys.log";

// The follower of the program's key log file and the watch of its folder; set once before its
// thread starts, never destroyed.
KeyLogFollower* Followed = nullptr;
sys::FileWatch* FollowedWatch = nullptr;
// The runtime key log this process follows, which it empties at quit; empty when it follows none.
std::string FollowedRuntimeKeyLog;

enum class WhenMissing { Create, LeaveMissing };
enum class Contents { Keep, Empty };

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Opens the key log for writing without following a link (and without waiting on a pipe planted in
// its place), checks that it is a regular file of this user's with no other name (a hard link
// would have another file of the user's emptied or its mode changed) and gives it mode 0600,
// emptying it when asked. A missing file left missing is no failure.
std::optional<std::string> prepareKeyLogFile(const std::string& path, WhenMissing missing, Contents contents) {
  const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (missing == WhenMissing::Create ? O_CREAT : 0);
  const int file = open(path.c_str(), flags, 0600);
  if (file < 0) {
    if (errno == ENOENT && missing == WhenMissing::LeaveMissing) return std::nullopt;
    return systemError(path);
  }
  struct stat status {};
  std::optional<std::string> problem;
  if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    problem = path + " is not a regular file";
  } else if (status.st_nlink != 1) {
    problem = path + " is a hard link to another file";
  } else if (status.st_uid != geteuid()) {
    problem = path + " is another user's file";
  } else if (fchmod(file, 0600) != 0 || (contents == Contents::Empty && ftruncate(file, 0) != 0)) {
    problem = systemError(path);
  }
  close(file);
  return problem;
}

// No runtime key log, because of `whatIsWrong`, with what the person can do about it.
RuntimeKeyLog refused(const std::string& whatIsWrong) {
  return {{},
          "the TLS key log needs a private runtime folder, and " + whatIsWrong +
              "; log in to a desktop session, or set XDG_RUNTIME_DIR to a folder of your own with mode 0700"};
}

// Every file a launcher may have made as the key log.
std::vector<std::string> keyLogPlaces() {
  std::vector<std::string> places;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') places.push_back(std::string(runtime) + "/" + KeyLogFileName);
  const std::string cache = sys::userCacheFolder();
  if (!cache.empty()) places.push_back(sys::fallbackRuntimeFolder(cache) + "/" + KeyLogFileName);
  return places;
}

int followKeyLog(int) {
  for (;;) {
    if (FollowedWatch->watching()) {
      FollowedWatch->waitForChange(-1);
    } else {
      sys::sleepMs(FollowPeriodMs);
    }
    Followed->readNewLines();
  }
}

}  // namespace

size_t KeyLogFollower::readNewLines() {
  const int file = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (file < 0) return 0;
  struct stat status {};
  if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(file);
    return 0;
  }
  log_.enable();
  if (static_cast<uint64_t>(status.st_size) < offset_) {
    offset_ = 0;
    partialLine_.clear();
  }
  size_t added = 0;
  std::array<char, 16384> buffer{};
  ssize_t got = 0;
  while ((got = pread(file, buffer.data(), buffer.size(), static_cast<off_t>(offset_))) > 0) {
    offset_ += static_cast<uint64_t>(got);
    partialLine_.append(buffer.data(), static_cast<size_t>(got));
    const size_t lastEnd = partialLine_.rfind('\n');
    if (lastEnd != std::string::npos) {
      added += log_.addText(std::string_view(partialLine_).substr(0, lastEnd + 1));
      partialLine_.erase(0, lastEnd + 1);
    }
    // A line that never ends is not a key log line: it is dropped rather than kept growing.
    if (partialLine_.size() > MaxLineBytes) partialLine_.clear();
  }
  close(file);
  return added;
}

RuntimeKeyLog runtimeKeyLog() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') return refused("XDG_RUNTIME_DIR is not set");
  if (const std::optional<std::string> problem = sys::privateFolderProblem(runtime)) {
    return refused("XDG_RUNTIME_DIR (" + std::string(runtime) + ") is " + *problem);
  }
  return {std::string(runtime) + "/" + KeyLogFileName, std::nullopt, sys::isInMemory(runtime)};
}

std::optional<std::string> makeKeyLogFile(const std::string& path) {
  return prepareKeyLogFile(path, WhenMissing::Create, Contents::Keep);
}

std::optional<std::string> emptyKeyLogFile(const std::string& path) {
  return prepareKeyLogFile(path, WhenMissing::LeaveMissing, Contents::Empty);
}

std::optional<std::string> removeKeyLogFiles() {
  std::optional<std::string> problem;
  for (const std::string& place : keyLogPlaces()) {
    if (unlink(place.c_str()) != 0 && errno != ENOENT && !problem) problem = systemError(place);
  }
  return problem;
}

void followKeyLogFile(const std::string& path) {
  static std::once_flag started;
  std::call_once(started, [&path] {
    Followed = new KeyLogFollower(path, sharedKeyLog());
    // Watched before the first read, so that no line written in between waits for the next one.
    FollowedWatch = new sys::FileWatch(path);
    Followed->readNewLines();
    sys::startDetachedThread(followKeyLog, 0);
  });
}

void keepOwnSecretsOutOfRuntimeKeyLog() {
  const char* variable = std::getenv("SSLKEYLOGFILE");
  const std::vector<std::string> places = keyLogPlaces();
  if (variable != nullptr && std::ranges::find(places, std::string(variable)) != places.end()) {
    unsetenv("SSLKEYLOGFILE");
  }
}

void followRuntimeKeyLog() {
  const std::string path = runtimeKeyLog().path;
  if (path.empty()) return;
  emptyKeyLogFile(path);
  FollowedRuntimeKeyLog = path;
  followKeyLogFile(path);
}

void emptyFollowedRuntimeKeyLog() {
  if (!FollowedRuntimeKeyLog.empty()) emptyKeyLogFile(FollowedRuntimeKeyLog);
}

}  // namespace quillix::tls
