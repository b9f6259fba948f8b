#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tls/key_log.h"

namespace quillix::tls {

// Reads a key log file as the programs that write it make it grow. Each call reads the lines
// completed since the previous one; a file that has become shorter (emptied or replaced) is read
// from its start again. A partial last line waits for its end. Once the file is there, the key
// log is in use (KeyLog::enable).
class KeyLogFollower {
 public:
  KeyLogFollower(std::string path, KeyLog& log) : path_(std::move(path)), log_(log) {}

  // The number of usable lines read by this call; nothing when the file cannot be read.
  size_t readNewLines();

 private:
  std::string path_;
  KeyLog& log_;
  uint64_t offset_ = 0;
  std::string partialLine_;
};

// Where the key log that the launcher turns on lies: a file in $XDG_RUNTIME_DIR when that folder
// is private by the runtime folder's rule (the user's own, not a link, no group or other write),
// in memory when it is a tmpfs. Never in the fallback folder on disk that holds the lock: without
// $XDG_RUNTIME_DIR (ssh, su) the desktop session's program would neither follow nor empty it there,
// and a folder others may write to lets them swap the file for one they read.
struct RuntimeKeyLog {
  std::string path;                    // empty when there is none
  std::optional<std::string> problem;  // why not, in words for the person, when path is empty
  bool inMemory = false;
};
RuntimeKeyLog runtimeKeyLog();

// Creates the key log with mode 0600 when missing and keeps what it holds; the reason when that
// fails or the path is not a regular file of this user's.
std::optional<std::string> makeKeyLogFile(const std::string& path);

// Empties the key log when it is there and makes its mode 0600; a missing one stays missing. The
// reason when the path is not a regular file of this user's or cannot be emptied.
std::optional<std::string> emptyKeyLogFile(const std::string& path);

// Removes the key log from wherever a launcher may have put it: the runtime folder, private or
// not, and the fallback folder in the user's cache folder, where an earlier version put it without
// $XDG_RUNTIME_DIR. The reason for a file that is there but could not be removed.
std::optional<std::string> removeKeyLogFiles();

// Reads the whole file into the program's key log and starts a thread that reads what is added as
// soon as it is written (it sleeps on a watch of the file's folder; where the folder cannot be
// watched, it looks every 200 ms) until the process ends.
void followKeyLogFile(const std::string& path);

// Takes SSLKEYLOGFILE out of the program's environment when it names a key log the launcher made
// (the session entry it writes), so that the program's own downloads do not log their
// secrets there. Call before any thread starts.
void keepOwnSecretsOutOfRuntimeKeyLog();

// Empties the runtime key log when it is there and follows it from then on. The file exists while
// the person has the key log turned on, and capture follows TLS connections only then. Call once
// capture has given up its capabilities, so that the reading thread never holds them.
void followRuntimeKeyLog();

// Empties the runtime key log at quit when this process followed it: what the programs wrote is
// of no use once no copy reads it, and nothing should lie there longer than needed.
void emptyFollowedRuntimeKeyLog();

}  // namespace quillix::tls
