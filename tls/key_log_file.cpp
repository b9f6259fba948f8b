#include "tls/key_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "platform/sys/runtime_folder.h"
#include "platform/sys/threads.h"
#include "platform/sys/time_service.h"

namespace quillix::tls {
namespace {

constexpr size_t MaxLineBytes = 512;  // a key log line is at most about 250 bytes
constexpr int64_t FollowPeriodMs = 200;
constexpr const char* KeyLogFileName = "quillix-dodar-tls-keys.log";

// The follower of the program's key log file; set once before its thread starts, never destroyed.
KeyLogFollower* Followed = nullptr;

int followKeyLog(int) {
  for (;;) {
    sys::sleepMs(FollowPeriodMs);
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

std::string runtimeKeyLogPath() {
  const std::string folder = sys::privateRuntimeFolder();
  return folder.empty() ? std::string() : folder + "/" + KeyLogFileName;
}

bool emptyKeyLogFile(const std::string& path) {
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (file < 0) return false;
  struct stat status {};
  const bool usable = fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
                      fchmod(file, 0600) == 0 && ftruncate(file, 0) == 0;
  close(file);
  return usable;
}

void followKeyLogFile(const std::string& path) {
  static std::once_flag started;
  std::call_once(started, [&path] {
    Followed = new KeyLogFollower(path, sharedKeyLog());
    Followed->readNewLines();
    sys::startDetachedThread(followKeyLog, 0);
  });
}

void keepOwnSecretsOutOfRuntimeKeyLog() {
  const char* variable = std::getenv("SSLKEYLOGFILE");
  const std::string path = runtimeKeyLogPath();
  if (variable != nullptr && !path.empty() && path == variable) unsetenv("SSLKEYLOGFILE");
}

void followRuntimeKeyLog() {
  const std::string path = runtimeKeyLogPath();
  if (path.empty()) return;
  if (access(path.c_str(), F_OK) == 0) emptyKeyLogFile(path);
  followKeyLogFile(path);
}

}  // namespace quillix::tls
