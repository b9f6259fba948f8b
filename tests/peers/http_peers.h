#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/support/files.h"

namespace quillix::peers {

// An access log format for the requests of resumed downloads, one line per request:
// "GET /path HTTP/1.1|Range|If-Range|status|body bytes sent" ("-" for a header not sent).
inline constexpr const char* RangeLogFormat = "ranges";
// An access log format for downloads over several connections, one line per request:
// "GET /path HTTP/1.1|Range|If-Range|status|body bytes sent|connection|end (s.ms)|duration (s.ms)",
// the connection being nginx's serial number of the one the request came over.
inline constexpr const char* ParallelLogFormat = "parallel";

// The configuration of an nginx that keeps its files in `workDir` and serves the files of `root`
// on the loopback port, each answer at most `bytesPerSecond` fast when that is given, with
// `serverLines` added to its server block. The zone "perclient" is there for `limit_conn perclient N;`.
std::string nginxConfiguration(const std::string& workDir, const std::string& root, int port, int bytesPerSecond = 0,
                               const std::string& serverLines = "");

// nginx serving the files of one folder on a loopback port, run in the foreground as a child of
// the test with a configuration of its own.
class NginxServer {
 public:
  // Each answer at most `bytesPerSecond` fast when that is given.
  explicit NginxServer(const std::string& rootFolder, const std::string& serverLines = "", int bytesPerSecond = 0);
  bool running() const { return process_ != nullptr; }
  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  test::TempFolder workDir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// One request as the fault-injecting server received it.
struct LoggedRequest {
  std::string requestLine;
  std::vector<std::string> headerLines;  // as sent, "Name: value"
  bool hasHeader(const std::string& line) const;
  // The value of the first header named `name` (case-insensitive), or empty.
  std::string header(const std::string& name) const;
};

// The project's fault-injecting HTTP server (tests/peers/fault_http_server.py) with a scenario
// given as JSON text.
class FaultHttpServer {
 public:
  explicit FaultHttpServer(const std::string& scenarioJson);
  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<LoggedRequest> requests() const;
  // How long each connection that has ended was open, in seconds, in the order they ended.
  std::vector<double> closedConnections() const;
  // Wait until the server has received `count` requests, or seen `count` connections end.
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  bool waitForClosed(size_t count, std::chrono::milliseconds timeout) const;

 private:
  test::TempFolder workDir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// nginx run in the foreground with the configuration `configurationFor` gives for a free loopback
// port, written into `workDir`. Sets `port` to the port it listens on; empty when nginx does not
// come up.
std::unique_ptr<ChildProcess> startNginx(const test::TempFolder& workDir,
                                         const std::function<std::string(int port)>& configurationFor, int& port);

// Waits until something accepts connections on the loopback port.
bool waitForListener(int port, std::chrono::milliseconds timeout);

}  // namespace quillix::peers
