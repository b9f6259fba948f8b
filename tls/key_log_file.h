#pragma once

#include <cstdint>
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

// The key log that programs started with the program's help write into: a file in the user's
// private runtime folder. Empty when there is no such folder.
std::string runtimeKeyLogPath();

// Creates the file with mode 0600 when missing, or empties it; false when that fails or the path
// is not a regular file of this user's.
bool emptyKeyLogFile(const std::string& path);

// Reads the whole file into the program's key log and starts a thread that reads what is added
// every 200 ms until the process ends.
void followKeyLogFile(const std::string& path);

// Takes SSLKEYLOGFILE out of the program's environment when it names the runtime key log (the
// session entry the launcher writes), so that the program's own downloads do not log their
// secrets there. Call before any thread starts.
void keepOwnSecretsOutOfRuntimeKeyLog();

// Empties the runtime key log when it is there and follows it from then on. The file exists while
// the person has the key log turned on, and capture follows TLS connections only then. Call once
// capture has given up its capabilities, so that the reading thread never holds them.
void followRuntimeKeyLog();

}  // namespace quillix::tls
