#pragma once

#include <string>

namespace quillix {

// One connection a download in ranges holds to an origin ("scheme://host:port"). Together the
// downloads in ranges of this program never hold more than MostFileConnections to one origin,
// however many of them fetch from it at once; the connection is given back when its holder goes.
class HostConnection {
 public:
  // A connection to `origin`, or an empty holder when the origin has no more to give.
  static HostConnection take(const std::string& origin);

  HostConnection(HostConnection&& other) noexcept;
  HostConnection& operator=(HostConnection&&) = delete;
  HostConnection(const HostConnection&) = delete;
  ~HostConnection();

  explicit operator bool() const { return !origin_.empty(); }

 private:
  explicit HostConnection(std::string origin) : origin_(std::move(origin)) {}
  std::string origin_;  // empty once given back or moved from, or when none was taken
};

}  // namespace quillix
