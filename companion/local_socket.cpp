#include "companion/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/sys/runtime_folder.h"

namespace quillix::companion {
namespace {

constexpr int Backlog = 16;
constexpr mode_t OwnerOnly = 0600;
constexpr std::string_view BrowserSocketName = "quillix-dodar-browser.sock";
constexpr std::string_view ShowRequestSocketName = "quillix-dodar-show.sock";
// The socket is bound as "PATH.PID" before it is renamed into place; a pid has at most 7 digits.
constexpr size_t BindingSuffixBytes = 8;

bool fillAddress(const std::string& path, sockaddr_un& address) {
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The socket file must be this user's, a socket, and closed to everyone else.
bool isOwnPrivateSocket(const struct stat& info) {
  return S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// A socket file this process bound, known by its file so that a later copy's socket of the same
// name is never taken for it.
struct BoundSocket {
  std::string path;
  dev_t device;
  ino_t inode;
};

std::mutex& boundLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

// Guarded by boundLock; never destroyed, as listener threads run until the process ends.
std::vector<BoundSocket>& boundSockets() {
  static auto* bound = new std::vector<BoundSocket>();
  return *bound;
}

void rememberBound(const std::string& path, const struct stat& info) {
  const std::lock_guard guard(boundLock());
  boundSockets().push_back({path, info.st_dev, info.st_ino});
}

std::string privateSocketPath(std::string_view name) {
  const std::string folder = sys::privateRuntimeFolder();
  if (folder.empty()) return {};
  const std::string path = folder + "/" + std::string(name);
  // A socket's address holds at most 107 bytes of path: a longer one could be neither bound nor
  // reached, so the socket goes unused rather than failing on every connection.
  return path.size() + BindingSuffixBytes < sizeof(sockaddr_un::sun_path) ? path : std::string();
}

}  // namespace

std::string browserSocketPath() { return privateSocketPath(BrowserSocketName); }

std::string showRequestSocketPath() { return privateSocketPath(ShowRequestSocketName); }

int listenOnPrivateSocket(const std::string& path) {
  // Bound under a name of its own and renamed once private, so the socket is never reachable
  // with the mode the umask would give it.
  const std::string fresh = path + "." + std::to_string(::getpid());
  sockaddr_un address{};
  if (!fillAddress(fresh, address)) return -1;
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return -1;
  ::unlink(fresh.c_str());
  struct stat bound {};
  const bool ready = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::chmod(fresh.c_str(), OwnerOnly) == 0 && ::lstat(fresh.c_str(), &bound) == 0 &&
                     ::rename(fresh.c_str(), path.c_str()) == 0 && ::listen(descriptor, Backlog) == 0;
  if (ready) {
    rememberBound(path, bound);
    return descriptor;
  }
  ::unlink(fresh.c_str());
  ::close(descriptor);
  return -1;
}

void removeOwnSockets() {
  const std::lock_guard guard(boundLock());
  for (const BoundSocket& socket : boundSockets()) {
    struct stat info {};
    if (::lstat(socket.path.c_str(), &info) == 0 && info.st_dev == socket.device && info.st_ino == socket.inode) {
      ::unlink(socket.path.c_str());
    }
  }
  boundSockets().clear();
}

bool peerIsThisUser(int descriptor) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return length == sizeof(credentials) && credentials.uid == ::geteuid();
}

void limitWaits(int descriptor, int milliseconds) {
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

Connection connectToProgram(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return {};
  if (!isOwnPrivateSocket(info)) return {ConnectResult::ForeignSocket, -1};
  sockaddr_un address{};
  if (!fillAddress(path, address)) return {};
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return {};
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(descriptor);
    return {};
  }
  if (!peerIsThisUser(descriptor)) {
    ::close(descriptor);
    return {ConnectResult::ForeignSocket, -1};
  }
  return {ConnectResult::Connected, descriptor};
}

}  // namespace quillix::companion
