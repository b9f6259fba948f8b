/*
 * Starts nginx inside a PrivateNetwork, one process for HTTP and, when asked, a second for RTMP,
 * each with its own temporary work folder. startNginxInside writes the configuration into that
 * folder and wraps the nginx command with the network's inside(), so nginx sees only the
 * namespace's loopback device. NamespaceNginx then probes each port from inside the namespace,
 * since a listener there cannot be reached from the test's own network. running() is true only
 * after every started port has answered a probe.
 */
#include "tests/peers/namespace_nginx.h"

#include <thread>
#include <vector>

#include "platform/sys/processes.h"
#include "tests/peers/http_peers.h"
#include "tests/peers/nginx_rtmp_server.h"

namespace quillix::peers {
namespace {

constexpr auto ListenerTimeout = std::chrono::seconds(10);

std::unique_ptr<ChildProcess> startNginxInside(const PrivateNetwork& network, const test::TempFolder& workDir,
                                               const std::string& configuration) {
  // nginx reads its configuration from this file, so it must be written before the process starts.
  const std::string config = workDir / "nginx.conf";
  test::writeFile(config, configuration);
  // -p sets nginx's prefix to the work folder, -c names the configuration and -e sends early
  // errors to a log there.
  return std::make_unique<ChildProcess>(ChildProcess::Options{
      network.inside({"/usr/sbin/nginx", "-p", workDir.path().string(), "-c", config, "-e", workDir / "error.log"}),
      {},
      {},
      false});
}

}  // namespace

bool waitForListenerInside(const PrivateNetwork& network, int port, std::chrono::milliseconds timeout) {
  // bash opens a TCP connection through /dev/tcp; the exit status is 0 only when the connect
  // succeeds, and 2>/dev/null hides bash's message about a refused connection.
  const std::string probe = "exec 2>/dev/null 3<>/dev/tcp/127.0.0.1/" + std::to_string(port);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (sys::runProcess(network.inside({"bash", "-c", probe})) == 0) return true;
    // With 50 ms between probes, a 10 s timeout allows at most about 200 tries, fewer when each
    // probe itself takes time.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

NamespaceNginx::NamespaceNginx(const PrivateNetwork& network, const Sites& sites) {
  http_ = startNginxInside(
      network, httpWork_,
      nginxConfiguration(
          httpWork_.path().string(), sites.webRoot, sites.httpPort, sites.httpBytesPerSecond,
          (sites.accessLog.empty() ? "" : "    access_log " + sites.accessLog + " " + RangeLogFormat + ";\n") +
              sites.serverLines));
  // The RTMP server is still started when HTTP did not come up, but running_ stays false.
  running_ = waitForListenerInside(network, sites.httpPort, ListenerTimeout);
  if (sites.rtmpPort == 0) return;
  rtmp_ = startNginxInside(network, rtmpWork_,
                           nginxRtmpConfiguration(rtmpWork_.path().string(), sites.rtmpMedia, sites.rtmpPort));
  // running_ holds only if both the HTTP port and the RTMP port answered.
  running_ = running_ && waitForListenerInside(network, sites.rtmpPort, ListenerTimeout);
}

}  // namespace quillix::peers
