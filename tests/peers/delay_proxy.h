#pragma once

#include <memory>

#include "tests/peers/child_process.h"

namespace quillix::peers {

// A loopback TCP proxy (tests/peers/delay_proxy.py) in front of a local server that holds every
// byte back by `delayMs` in each direction, as a distant server's round trips would.
class DelayProxy {
 public:
  DelayProxy(int targetPort, int delayMs);
  bool running() const { return port_ > 0; }
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace quillix::peers
