#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/support/files.h"

namespace quillix::peers {

// The origins of a SeveralOrigins server: three hosts over https, and A's host once more at
// another https port and over plain http.
enum class Origin { A, B, C, AOtherPort, APlain };

// One request as an origin received it, with the headers that must not go astray ("" for none).
struct ReceivedRequest {
  Origin origin = Origin::A;
  std::string uri;
  int status = 0;
  std::string cookie;
  std::string authorization;
  std::string referer;
  std::string userAgent;
};

// nginx serving the files of one folder as several origins, as a stream spread over a site, its
// CDN and a key server is: A, B and C on 127.0.0.1, 127.0.0.2 and 127.0.0.3 at one https port (with
// HTTP/2), A's address at a second https port and at a plain http port. The certificate is signed
// by a test authority that libcurl trusts through CURL_CA_BUNDLE. On every origin,
// "/to-<name>/<path>" answers with a redirect to "/<path>" on the origin named (a, b, c,
// a-other-port, a-plain), and `serverLines` go into every server block. Every request is logged.
class SeveralOrigins {
 public:
  explicit SeveralOrigins(const std::string& root, const std::string& serverLines = "");
  bool running() const { return process_ != nullptr; }
  std::string url(Origin origin, const std::string& path) const;
  // The certificate of the test authority.
  std::string authority() const { return work_ / "ca.pem"; }
  std::vector<ReceivedRequest> received() const;

 private:
  std::string configuration(const std::string& root, const std::string& serverLines) const;
  std::string originUrl(Origin origin) const;

  test::TempFolder work_;
  int port_ = 0;
  int otherPort_ = 0;
  int plainPort_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace quillix::peers
