/*
 * Gives a test a network namespace of its own without "ip netns": unshare starts a sleeping holder
 * process in a new network namespace, and commands join it through nsenter on the holder's pid.
 * The constructor waits until /proc shows that the holder's namespace differs from the test's own
 * before ready() turns true. When not running as root, unshare also maps the user to root in a new
 * user namespace, and nsenter enters that one too. Each command gets XDG_RUNTIME_DIR pointing to a
 * folder per user, and cableTo links two networks by a veth pair.
 */
#include "tests/peers/private_network.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/sys/processes.h"

namespace quillix::peers {
namespace {

using namespace std::chrono_literals;

// The link reads like "net:[INODE]" and differs between namespaces; on error the error_code is set
// and the result is empty.
std::string networkNamespaceOf(const std::string& pid) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + pid + "/ns/net", error).string();
}

}  // namespace

bool runningAsRoot() { return geteuid() == 0; }

PrivateNetwork::PrivateNetwork() {
  std::vector<std::string> argv = {"unshare", "--net", "--", "sleep", "infinity"};
  // Inserted just after "unshare" so that the option comes before "--" and the command.
  if (!runningAsRoot()) argv.insert(argv.begin() + 1, "--map-root-user");
  holder_ = std::make_unique<ChildProcess>(ChildProcess::Options{argv, {}, "", true});
  if (!holder_->started()) return;
  holderPid_ = std::to_string(holder_->pid());
  // unshare leaves our namespace before it turns into sleep; entering it earlier would enter ours.
  const std::string ours = networkNamespaceOf("self");
  // Up to 500 checks 10 ms apart, about 5 s; ready_ stays false if the holder never shows a
  // namespace of its own.
  for (int i = 0; i < 500 && !ready_; ++i) {
    const std::string theirs = networkNamespaceOf(holderPid_);
    // An empty link means the holder's /proc entry could not be read, e.g. because it has already
    // exited.
    ready_ = !theirs.empty() && theirs != ours;
    if (!ready_) std::this_thread::sleep_for(10ms);
  }
}

std::vector<std::string> PrivateNetwork::inside(std::vector<std::string> argv) const {
  std::vector<std::string> prefix = {"nsenter", "--target", holderPid_, "--net"};
  // Without root the network namespace belongs to the holder's user namespace, so it has to be
  // entered too; --preserve-credentials keeps the caller's uid and gid.
  if (!runningAsRoot()) prefix.insert(prefix.end(), {"--user", "--preserve-credentials"});
  // env sets XDG_RUNTIME_DIR after nsenter has switched namespaces, just before the command runs.
  prefix.insert(prefix.end(), {"--", "env", "XDG_RUNTIME_DIR=" + runtimeFolder_.path().string()});
  argv.insert(argv.begin(), prefix.begin(), prefix.end());
  return argv;
}

std::vector<std::string> PrivateNetwork::insideAsNobody(std::vector<std::string> argv) const {
  // 65534 is used as nobody's uid and gid; the folder is handed over on each call, and a failed
  // chown gives an empty command line.
  if (chown(nobodysRuntimeFolder_.path().c_str(), 65534, 65534) != 0) return {};
  // The resulting line is nsenter, env with the shared folder, setpriv, then env with nobody's
  // folder, so the inner XDG_RUNTIME_DIR wins.
  argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "env",
                             "XDG_RUNTIME_DIR=" + nobodysRuntimeFolder_.path().string()});
  return inside(std::move(argv));
}

bool PrivateNetwork::cableTo(const PrivateNetwork& other, const std::string& device, const std::string& address,
                             const std::string& otherDevice, const std::string& otherAddress) const {
  // "netns PID" puts the peer end into the namespace of the other network's holder; the steps run
  // in order and stop at the first failure, which makes the result false.
  return sys::runProcess(inside({"ip", "link", "add", device, "type", "veth", "peer", "name", otherDevice, "netns",
                                 other.holderPid_})) == 0 &&
         sys::runProcess(inside({"ip", "address", "add", address, "dev", device})) == 0 &&
         sys::runProcess(inside({"ip", "link", "set", device, "up"})) == 0 &&
         sys::runProcess(other.inside({"ip", "address", "add", otherAddress, "dev", otherDevice})) == 0 &&
         sys::runProcess(other.inside({"ip", "link", "set", otherDevice, "up"})) == 0;
}

bool PrivateNetwork::loopbackUp() const { return sys::runProcess(inside({"ip", "link", "set", "lo", "up"})) == 0; }

}  // namespace quillix::peers
