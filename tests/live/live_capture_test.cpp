// Live capture on the loopback device of a network namespace of the test's own: nginx serves
// inside it, `quillix-cli detect --live` runs the real capture start there, and curl, also inside
// it, fetches videos. Needs root (CI runs as root) to make the namespace; skipped otherwise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/sys/processes.h"
#include "tests/peers/child_process.h"
#include "tests/support/files.h"

namespace quillix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::MatchesRegex;

// The server's own loopback is private to the namespace, so any port will do.
const std::string ServerBase = "http://127.0.0.1:18080";
const std::string UserAgent = "quillix-live-test";

// A network namespace with its loopback device up, deleted again when the object goes.
class NetworkNamespace {
 public:
  NetworkNamespace()
      : namespaceName("quillix-live-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}())) {
    wasAdded = sys::runProcess({"ip", "netns", "add", namespaceName}) == 0;
    isReady = wasAdded && sys::runProcess(inside({"ip", "link", "set", "lo", "up"})) == 0;
  }
  ~NetworkNamespace() {
    if (wasAdded) sys::runProcess({"ip", "netns", "delete", namespaceName});
  }
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  [[nodiscard]] bool ready() const { return isReady; }
  [[nodiscard]] const std::string& name() const { return namespaceName; }

  // The command line that runs `argv` inside the namespace, with its own view of /sys.
  [[nodiscard]] std::vector<std::string> inside(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"ip", "netns", "exec", namespaceName});
    return argv;
  }

 private:
  std::string namespaceName;
  bool wasAdded = false;
  bool isReady = false;
};

// Writes the configuration and files of an nginx that keeps everything in `folder`, and returns
// the command line that runs it in the foreground as one process.
std::vector<std::string> prepareNginx(const fs::path& folder) {
  const std::string dir = folder.string();
  std::string config = R"(daemon off;
master_process off;
error_log DIR/error.log;
pid DIR/nginx.pid;
events { worker_connections 16; }
http {
  access_log off;
  client_body_temp_path DIR/body;
  proxy_temp_path DIR/proxy;
  fastcgi_temp_path DIR/fastcgi;
  uwsgi_temp_path DIR/uwsgi;
  scgi_temp_path DIR/scgi;
  server { listen 127.0.0.1:18080; root DIR/www; }
}
)";
  for (size_t at = config.find("DIR"); at != std::string::npos; at = config.find("DIR", at + dir.size())) {
    config.replace(at, 3, dir);
  }
  writeFile(folder / "nginx.conf", config);
  fs::create_directories(folder / "www" / "media");
  for (const char* name : {"ready.flv", "clip.flv", "later.flv"}) {
    writeFile(folder / "www" / "media" / name, std::string("FLV\x01\x05\x00\x00\x00\x09", 9));
  }
  return {"nginx", "-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf"};
}

// The detection a curl request for `path` gives: no Referer or Cookie header, so both fields hold
// the request line.
std::string detectionLine(const std::string& path) {
  const std::string requestLine = "GET " + path + " HTTP/1.1";
  return R"({"host":"http://127.0.0.1:18080","path":")" + path + R"(","referer":")" + requestLine +
         R"(","userAgent":")" + UserAgent + R"(","cookie":")" + requestLine +
         R"(","rtmpServiceHost":"","rtmpApp":"","rtmpSwfUrl":"","rtmpPageUrl":"","rtmpTcUrl":"","rtmpHost":"",)"
         R"("rtmpPlayPath":"","rtmpPort":0})";
}

std::optional<int> fetch(const NetworkNamespace& space, const std::string& path) {
  return sys::runProcess(
      space.inside({"curl", "-sf", "-o", "/dev/null", "--max-time", "5", "-A", UserAgent, ServerBase + path}));
}

// The server and the capture come up in their own time: request a probe video until its
// detection arrives.
std::optional<std::string> firstDetectionOnceReady(const NetworkNamespace& space, peers::ChildProcess& detector) {
  const Clock::time_point deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    fetch(space, "/media/ready.flv");
    if (std::optional<std::string> line = detector.readLine(300ms)) return line;
  }
  return std::nullopt;
}

TEST(LiveCapture, VideoRequestInItsOwnNamespaceIsDetectedOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "capturing inside a network namespace needs root";
  const NetworkNamespace space;
  ASSERT_TRUE(space.ready()) << "ip netns add failed";
  const TempFolder folder;
  peers::ChildProcess server({space.inside(prepareNginx(folder.path())), {}, {}, false});
  peers::ChildProcess detector(
      {space.inside({std::string(QUILLIX_BIN_DIR) + "/quillix-cli", "detect", "--live"}), {}, {}, false});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(detector.started());

  ASSERT_EQ(firstDetectionOnceReady(space, detector), detectionLine("/media/ready.flv"));
  EXPECT_EQ(fetch(space, "/media/clip.flv"), 0);
  EXPECT_EQ(fetch(space, "/media/clip.flv"), 0);
  // The loopback device is the namespace's only one and its frames are scanned in order: once the
  // later video is detected, the repeated request has been scanned as well.
  EXPECT_EQ(fetch(space, "/media/later.flv"), 0);
  std::vector<std::string> lines;
  const Clock::time_point deadline = Clock::now() + 10s;
  while (lines.empty() || lines.back() != detectionLine("/media/later.flv")) {
    const std::optional<std::string> line =
        detector.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!line) break;
    lines.push_back(*line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{detectionLine("/media/clip.flv"), detectionLine("/media/later.flv")}));
}

// The value of a line such as "CapEff:\t0000000000000000" of /proc/PID/status.
std::string statusField(const std::string& pid, const std::string& field) {
  std::ifstream status("/proc/" + pid + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return line.substr(line.find_first_not_of(" \t", field.size() + 1));
  }
  return "";
}

// The program runs as an ordinary user from a copy that carries only the two capture capabilities,
// beside a device that is down. It captures, and holds no capability once its devices are open.
TEST(LiveCapture, OrdinaryUserWithFileCapabilitiesCapturesAndThenHoldsNone) {
  if (geteuid() != 0) GTEST_SKIP() << "making a namespace and giving file capabilities needs root";
  const NetworkNamespace space;
  ASSERT_TRUE(space.ready()) << "ip netns add failed";
  ASSERT_EQ(
      sys::runProcess(space.inside({"ip", "link", "add", "qx-down0", "type", "veth", "peer", "name", "qx-down1"})), 0);
  const TempFolder folder;
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  const std::string program = folder / "quillix-cli";
  fs::copy_file(std::string(QUILLIX_BIN_DIR) + "/quillix-cli", program);
  ASSERT_EQ(sys::runProcess({"setcap", "cap_net_raw,cap_net_admin=ep", program}), 0);
  const std::string errors = folder / "stderr.txt";

  peers::ChildProcess server({space.inside(prepareNginx(folder.path())), {}, {}, false});
  // The shell prints its process id, which the program keeps through both execs.
  peers::ChildProcess detector(
      {space.inside({"sh", "-c", R"(echo $$; exec 2>"$0"; exec "$@")", errors, "setpriv", "--reuid=nobody",
                     "--regid=nogroup", "--clear-groups", program, "detect", "--live", "--stats"}),
       {},
       {},
       false});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(detector.started());
  const std::optional<std::string> pid = detector.readLine(5s);
  ASSERT_TRUE(pid.has_value());

  ASSERT_EQ(firstDetectionOnceReady(space, detector), detectionLine("/media/ready.flv"));
  EXPECT_EQ(statusField(*pid, "Uid").substr(0, 6), "65534\t");
  EXPECT_EQ(statusField(*pid, "CapEff"), "0000000000000000");
  EXPECT_EQ(statusField(*pid, "CapPrm"), "0000000000000000");
  EXPECT_EQ(statusField(*pid, "CapAmb"), "0000000000000000");
  EXPECT_EQ(fetch(space, "/media/clip.flv"), 0);
  EXPECT_EQ(detector.readLine(10s), detectionLine("/media/clip.flv"));
  // SIGTERM ends it cleanly with the loopback device's counts; the device that is down was never
  // tried.
  kill(std::stoi(*pid), SIGTERM);
  EXPECT_EQ(detector.waitExit(5s), 0);
  EXPECT_THAT(readFile(errors),
              MatchesRegex("quillix-cli: lo: [1-9][0-9]* frames received, 0 dropped, 0 dropped by the interface\n"));
}

}  // namespace
}  // namespace quillix::test
