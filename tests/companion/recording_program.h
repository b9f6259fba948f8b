#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillix::test {

// Stands where the running program listens for the browser host and keeps every framed message
// that reaches it, answering each with `answer` (offered, unless told otherwise). The program
// itself refuses some messages in silence, so only a listener of this kind shows what the host and
// the extension hand over.
class RecordingProgram {
 public:
  explicit RecordingProgram(const std::string& socketPath, std::string answer = R"({"offered":true})");
  ~RecordingProgram();
  RecordingProgram(const RecordingProgram&) = delete;
  RecordingProgram& operator=(const RecordingProgram&) = delete;

  std::vector<std::string> received();

 private:
  void serve();

  int listener_;
  std::string answer_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> received_;
};

}  // namespace quillix::test
