/*
 * Creates a named network namespace with "ip netns", brings its loopback up and deletes it again
 * on destruction. inside() prefixes any command with "ip netns exec NAME", and waitForListener
 * runs a bash probe that way until a port answers. NamespaceNginx uses both: it writes an nginx
 * configuration into a temporary folder, starts nginx within the namespace, then waits for the
 * HTTP port and, when one is given, the RTMP port. The namespace must be ready before it is used,
 * and it has to outlive any NamespaceNginx built on it.
 */
#include "tests/peers/network_namespace.h"

#include <unistd.h>

#include <random>
#include <thread>

#include "platform/sys/processes.h"
#include "tests/peers/http_peers.h"
#include "tests/peers/nginx_rtmp_server.h"

namespace quillix::peers {
namespace {

constexpr auto ListenerTimeout = std::chrono::seconds(10);

std::unique_ptr<ChildProcess> startNginxInside(const NetworkNamespace& space, const test::TempFolder& workDir,
                                               const std::string& configuration) {
  const std::string config = workDir / "nginx.conf";
  test::writeFile(config, configuration);
  return std::make_unique<ChildProcess>(ChildProcess::Options{
      space.inside({"/usr/sbin/nginx", "-p", workDir.path().string(), "-c", config, "-e", workDir / "error.log"}),
      {},
      {},
      false});
}

}  // namespace

NetworkNamespace::NetworkNamespace(const std::string& prefix)
    : name_(prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}())) {
  // wasAdded_ records whether this object created the namespace, so the destructor deletes only
  // one it made.
  wasAdded_ = sys::runProcess({"ip", "netns", "add", name_}) == 0;
  // Bringing lo up is the first command run inside; it is tried only after a successful add.
  isReady_ = wasAdded_ && sys::runProcess(inside({"ip", "link", "set", "lo", "up"})) == 0;
}

NetworkNamespace::~NetworkNamespace() {
  // The exit status is not checked; the destructor cannot report a failure.
  if (wasAdded_) sys::runProcess({"ip", "netns", "delete", name_});
}

std::vector<std::string> NetworkNamespace::inside(std::vector<std::string> argv) const {
  // The argv is taken by value, so the prefix goes in front of the caller's copy without touching
  // the original.
  argv.insert(argv.begin(), {"ip", "netns", "exec", name_});
  return argv;
}

bool NetworkNamespace::waitForListener(int port, std::chrono::milliseconds timeout) const {
  // The probe succeeds only when bash can connect to the port inside the namespace.
  const std::string probe = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (sys::runProcess(inside({"bash", "-c", probe})) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

NamespaceNginx::NamespaceNginx(const NetworkNamespace& space, const Sites& sites) {
  http_ = startNginxInside(space, httpWork_,
                           nginxConfiguration(httpWork_.path().string(), sites.webRoot, sites.httpPort));
  // The RTMP server is started even if HTTP failed, but running_ then stays false.
  running_ = space.waitForListener(sites.httpPort, ListenerTimeout);
  if (sites.rtmpPort == 0) return;
  rtmp_ = startNginxInside(space, rtmpWork_,
                           nginxRtmpConfiguration(rtmpWork_.path().string(), sites.rtmpMedia, sites.rtmpPort));
  // running_ is true only when both ports answered within their own 10 s timeouts.
  running_ = running_ && space.waitForListener(sites.rtmpPort, ListenerTimeout);
}

}  // namespace quillix::peers
