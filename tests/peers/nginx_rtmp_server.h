#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/support/files.h"

namespace quillix::peers {

// The configuration of an nginx that keeps its files in `workFolder` and, with its RTMP module on
// the loopback port, plays the recorded files of `mediaFolder` in the applications "vod" and
// "archive" and relays what is published to the application "live".
std::string nginxRtmpConfiguration(const std::string& workFolder, const std::string& mediaFolder, int port);

// nginx with its RTMP module on a loopback port, run in the foreground as a child of the test.
// Application "vod" plays the recorded files of `mediaFolder`; application "live" relays what is
// published to it.
class NginxRtmpServer {
 public:
  explicit NginxRtmpServer(const std::string& mediaFolder);
  bool running() const { return process_ != nullptr; }
  int port() const { return port_; }
  // "rtmp://127.0.0.1:PORT/" followed by `appAndStream`.
  std::string url(const std::string& appAndStream) const;
  void stop() { process_.reset(); }

 private:
  test::TempFolder workDir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// FLV clips made with ffmpeg from its test sources: 320x240 at 25 frames per second and a tone.
enum class FlvClip { H263Mp3, H264Aac };
bool makeFlvClip(const std::string& file, FlvClip codecs, int seconds);

// The command line of ffmpeg publishing a live clip of that many seconds to an RTMP URL, in real
// time, and that ffmpeg started.
std::vector<std::string> liveClipPublisher(const std::string& url, int seconds);
std::unique_ptr<ChildProcess> publishLiveClip(const std::string& url, int seconds);

}  // namespace quillix::peers
