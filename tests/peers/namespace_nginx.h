#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tests/peers/child_process.h"
#include "tests/peers/private_network.h"
#include "tests/support/files.h"

namespace quillix::peers {

// Waits until something inside the namespace accepts connections on the loopback port.
bool waitForListenerInside(const PrivateNetwork& network, int port, std::chrono::milliseconds timeout);

// nginx inside a private network, in the foreground as a child of the test: HTTP on the loopback
// port `httpPort` serving the files of `webRoot` (at most `httpBytesPerSecond` fast when given),
// and, when `rtmpPort` is given, nginx's RTMP module on that port playing the recorded files of
// `rtmpMedia` in the applications "vod" and "archive". The ports are the namespace's own, so
// fixed ones cannot clash with anything on the machine.
class NamespaceNginx {
 public:
  struct Sites {
    int httpPort = 0;
    std::string webRoot;
    int rtmpPort = 0;
    std::string rtmpMedia;
    int httpBytesPerSecond = 0;
    // When given, every HTTP request is logged there in RangeLogFormat.
    std::string accessLog{};
    // Added to the HTTP server block: more listeners, locations.
    std::string serverLines{};
  };
  NamespaceNginx(const PrivateNetwork& network, const Sites& sites);
  // True once every port of the sites accepts connections.
  [[nodiscard]] bool running() const { return running_; }

 private:
  test::TempFolder httpWork_;
  test::TempFolder rtmpWork_;
  std::unique_ptr<ChildProcess> http_;
  std::unique_ptr<ChildProcess> rtmp_;
  bool running_ = false;
};

}  // namespace quillix::peers
