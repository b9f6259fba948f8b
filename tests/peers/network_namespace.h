#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/support/files.h"

namespace quillix::peers {

// A network namespace with its loopback device up, deleted again when the object goes. Its name
// is `prefix` followed by the process id and a random number. Making one needs root.
class NetworkNamespace {
 public:
  explicit NetworkNamespace(const std::string& prefix);
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  [[nodiscard]] bool ready() const { return isReady_; }
  [[nodiscard]] const std::string& name() const { return name_; }

  // The command line that runs `argv` inside the namespace, with its own view of /sys.
  [[nodiscard]] std::vector<std::string> inside(std::vector<std::string> argv) const;

  // Waits until something inside the namespace accepts connections on the loopback port.
  [[nodiscard]] bool waitForListener(int port, std::chrono::milliseconds timeout) const;

 private:
  std::string name_;
  bool wasAdded_ = false;
  bool isReady_ = false;
};

// nginx inside a namespace, in the foreground as a child of the test: HTTP on the loopback port
// `httpPort` serving the files of `webRoot`, and, when `rtmpPort` is given, nginx's RTMP module on
// that port playing the recorded files of `rtmpMedia` in the applications "vod" and "archive".
class NamespaceNginx {
 public:
  struct Sites {
    int httpPort = 0;
    std::string webRoot;
    int rtmpPort = 0;
    std::string rtmpMedia;
  };
  NamespaceNginx(const NetworkNamespace& space, const Sites& sites);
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
