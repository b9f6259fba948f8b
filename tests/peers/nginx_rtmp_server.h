#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillix::test {

// Starts a program with its arguments (looked up in PATH) and returns its process id, or -1.
pid_t startProgram(const std::vector<std::string>& argv);
// Waits for a started program and returns its exit status (-1 when it did not exit normally).
int waitForProgram(pid_t pid);
// Runs a program to its end and returns its exit status.
int runProgram(const std::vector<std::string>& argv);
// Runs a shell command and returns what it printed on stdout.
std::string commandOutput(const std::string& command);

// nginx with its RTMP module on a free loopback port, as a child process of the test, stopped
// by the destructor. Application "vod" plays the recorded files of `mediaFolder`; application
// "live" relays what is published to it.
class NginxRtmpServer {
 public:
  NginxRtmpServer(const std::filesystem::path& workFolder, const std::filesystem::path& mediaFolder);
  ~NginxRtmpServer();
  NginxRtmpServer(const NginxRtmpServer&) = delete;
  NginxRtmpServer& operator=(const NginxRtmpServer&) = delete;

  // False when nginx could not be started or did not listen in time.
  bool running() const { return pid_ > 0; }
  uint16_t port() const { return port_; }
  void stop();

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace quillix::test
