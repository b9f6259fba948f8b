/*
 * Counts held connections per origin in one map behind a mutex: take adds one unless the origin is
 * at MostFileConnections, and a holder's destructor gives it back, erasing the origin at zero.
 */
#include "engine/host_connections.h"

#include <map>
#include <mutex>
#include <utility>

#include "engine/file_connections.h"

namespace quillix {
namespace {

struct Held {
  std::mutex lock;
  std::map<std::string, size_t> byOrigin;
};

Held& held() {
  static Held connections;
  return connections;
}

}  // namespace

HostConnection HostConnection::take(const std::string& origin) {
  if (origin.empty()) return HostConnection(std::string());
  Held& all = held();
  std::lock_guard guard(all.lock);
  // A new origin enters the map at zero.
  size_t& count = all.byOrigin[origin];
  if (count >= MostFileConnections) return HostConnection(std::string());
  count += 1;
  return HostConnection(origin);
}

// The moved-from holder is left empty, so only one destructor gives the connection back.
HostConnection::HostConnection(HostConnection&& other) noexcept : origin_(std::exchange(other.origin_, {})) {}

HostConnection::~HostConnection() {
  if (origin_.empty()) return;
  Held& all = held();
  std::lock_guard guard(all.lock);
  if (--all.byOrigin[origin_] == 0) all.byOrigin.erase(origin_);
}

}  // namespace quillix
