/*
 * Runs the proxy script and takes its listening port from the first stdout line, "PORT n".
 */
#include "tests/peers/delay_proxy.h"

#include <chrono>
#include <string>

namespace quillix::peers {

DelayProxy::DelayProxy(int targetPort, int delayMs)
    : process_(std::make_unique<ChildProcess>(
          ChildProcess::Options{{"python3", std::string(QUILLIX_SOURCE_DIR) + "/tests/peers/delay_proxy.py",
                                 std::to_string(targetPort), std::to_string(delayMs)},
                                {},
                                {},
                                false})) {
  const std::optional<std::string> line = process_->readLine(std::chrono::seconds(10));
  // If that line does not arrive within ten seconds, port_ stays 0 and running() is false.
  if (line && line->starts_with("PORT ")) port_ = std::stoi(line->substr(5));
}

}  // namespace quillix::peers
