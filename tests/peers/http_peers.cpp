/*
 * Builds nginx configurations and starts nginx on a freshly chosen loopback port, retrying with
 * new ports when startup fails, for NginxServer. FaultHttpServer runs a Python script that logs
 * each request, its headers and each closed connection to requests.log. The accessors parse that
 * log again on every call, and the wait methods poll them until enough entries have appeared.
 */
#include "tests/peers/http_peers.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "capture/text_util.h"

namespace quillix::peers {
namespace {

// How many ports startNginx tries before it gives up.
constexpr int NginxStartAttempts = 5;

}  // namespace

// Runs nginx in the foreground as a single process, so the ChildProcess pid is the server itself.
// The pid file, logs and temp paths all lie in workDir. serverLines can use the two '|'-separated
// log formats and the perclient zone. limit_rate throttles each response to bytesPerSecond.
std::string nginxConfiguration(const std::string& workDir, const std::string& root, int port, int bytesPerSecond,
                               const std::string& serverLines) {
  std::ostringstream config;
  config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << workDir << "/nginx.pid;\nerror_log " << workDir << "/error.log;\n"
         << "events { worker_connections 128; }\n"
         << "http {\n  access_log off;\n  sendfile on;\n"
         << "  log_format " << RangeLogFormat << " '$request|$http_range|$http_if_range|$status|$body_bytes_sent';\n"
         << "  log_format " << ParallelLogFormat << " escape=none"
         << " '$request|$http_range|$http_if_range|$status|$body_bytes_sent|$connection|$msec|$request_time';\n"
         << "  limit_conn_zone $binary_remote_addr zone=perclient:1m;\n"
         << "  client_body_temp_path " << workDir << "/body;\n  proxy_temp_path " << workDir << "/proxy;\n"
         << "  fastcgi_temp_path " << workDir << "/fastcgi;\n  uwsgi_temp_path " << workDir << "/uwsgi;\n"
         << "  scgi_temp_path " << workDir << "/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root << ";\n"
         << "    limit_rate " << bytesPerSecond << ";\n"
         << serverLines << "  }\n}\n";
  return config.str();
}

// Each attempt opens a fresh socket and retries every 10 ms; returns true as soon as one
// connection is accepted.
bool waitForListener(int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::unique_ptr<ChildProcess> startNginx(const test::TempFolder& workDir,
                                         const std::function<std::string(int port)>& configurationFor, int& port) {
  // The port is free when chosen but may be taken before nginx binds it; then try another.
  for (int attempt = 0; attempt < NginxStartAttempts; ++attempt) {
    port = freeLoopbackPort();
    const std::string config = workDir / "nginx.conf";
    test::writeFile(config, configurationFor(port));
    // -e points nginx's early error log into workDir as well.
    auto process = std::make_unique<ChildProcess>(ChildProcess::Options{
        {"/usr/sbin/nginx", "-p", workDir.path().string(), "-c", config, "-e", workDir / "error.log"}, {}, {}, false});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // waitExit(0) ends this attempt as soon as nginx exits, for example when the port is taken;
    // otherwise the listener is probed in 50 ms slices for up to ten seconds. A failed attempt's
    // process is stopped when `process` goes out of scope.
    while (process->started() && !process->waitExit(std::chrono::milliseconds(0)) &&
           std::chrono::steady_clock::now() < deadline) {
      if (waitForListener(port, std::chrono::milliseconds(50))) return process;
    }
  }
  // After every attempt has failed, `port` still holds the last port tried.
  return nullptr;
}

// The lambda is called only inside startNginx during construction, and port_ is filled through the
// reference.
NginxServer::NginxServer(const std::string& rootFolder, const std::string& serverLines, int bytesPerSecond)
    : process_(startNginx(
          workDir_,
          [&](int port) {
            return nginxConfiguration(workDir_.path().string(), rootFolder, port, bytesPerSecond, serverLines);
          },
          port_)) {}

std::string NginxServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Matches the whole header line exactly, with case and spacing included.
bool LoggedRequest::hasHeader(const std::string& line) const {
  return std::find(headerLines.begin(), headerLines.end(), line) != headerLines.end();
}

// The name is compared case-insensitively and spaces after the colon are skipped, so "Range:
// bytes=0-99" gives "bytes=0-99". The first match wins; the result is empty when the header is
// absent or has no value.
std::string LoggedRequest::header(const std::string& name) const {
  for (const std::string& line : headerLines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || toLowerAscii(line.substr(0, colon)) != toLowerAscii(name)) continue;
    const size_t value = line.find_first_not_of(' ', colon + 1);
    return value == std::string::npos ? std::string() : line.substr(value);
  }
  return {};
}

FaultHttpServer::FaultHttpServer(const std::string& scenarioJson) {
  const std::string scenario = workDir_ / "scenario.json";
  test::writeFile(scenario, scenarioJson);
  process_ = std::make_unique<ChildProcess>(
      ChildProcess::Options{{"python3", std::string(QUILLIX_SOURCE_DIR) + "/tests/peers/fault_http_server.py", scenario,
                             workDir_ / "requests.log"},
                            {},
                            {},
                            false});
  const std::optional<std::string> line = process_->readLine(std::chrono::seconds(10));
  // port_ is set only if the script prints "PORT n" within ten seconds.
  if (line && line->starts_with("PORT ")) port_ = std::stoi(line->substr(5));
}

std::string FaultHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// HEADER lines attach to the latest REQUEST line; any that come before the first REQUEST are
// dropped.
std::vector<LoggedRequest> FaultHttpServer::requests() const {
  std::vector<LoggedRequest> requests;
  std::istringstream log(test::readFile(workDir_ / "requests.log"));
  for (std::string line; std::getline(log, line);) {
    if (line.starts_with("REQUEST ")) requests.push_back({line.substr(8), {}});
    if (line.starts_with("HEADER ") && !requests.empty()) requests.back().headerLines.push_back(line.substr(7));
  }
  return requests;
}

std::vector<double> FaultHttpServer::closedConnections() const {
  std::vector<double> seconds;
  std::istringstream log(test::readFile(workDir_ / "requests.log"));
  for (std::string line; std::getline(log, line);) {
    // std::stod throws if the text after "CLOSED " does not start with a number.
    if (line.starts_with("CLOSED ")) seconds.push_back(std::stod(line.substr(7)));
  }
  return seconds;
}

namespace {

// The condition is checked before the deadline, so one that already holds returns true even with a
// zero timeout; checks repeat every 20 ms.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

// Each check reads and parses the whole log again.
bool FaultHttpServer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  return pollUntil([&] { return requests().size() >= count; }, timeout);
}

bool FaultHttpServer::waitForClosed(size_t count, std::chrono::milliseconds timeout) const {
  return pollUntil([&] { return closedConnections().size() >= count; }, timeout);
}

}  // namespace quillix::peers
