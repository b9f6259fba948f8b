/*
 * Runs one nginx process that serves a folder as five origins and reads back what each origin was
 * asked. The constructor makes certificates for three loopback addresses, picks the ports, has
 * startNginx write the configuration and waits for both extra listeners; running() is false when
 * any of these steps fails. Every server block gets the same locations, and one access log uses a
 * '|'-separated format that received() splits back into fields by position, so the log_format and
 * the parser must change together. received() waits for the log to stop growing before it parses
 * it.
 */
#include "tests/peers/several_origins.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "tests/peers/http_peers.h"
#include "tests/peers/test_authority.h"

namespace quillix::peers {
namespace {

// Pairs each origin with the name its "/to-<name>" redirect path uses.
struct OriginName {
  Origin origin;
  const char* name;
};
constexpr OriginName OriginNames[] = {{Origin::A, "a"},
                                      {Origin::B, "b"},
                                      {Origin::C, "c"},
                                      {Origin::AOtherPort, "a-other-port"},
                                      {Origin::APlain, "a-plain"}};

// nginx logs "-" for a header that was not sent.
std::string headerValue(const std::string& logged) { return logged == "-" ? std::string() : logged; }

}  // namespace

SeveralOrigins::SeveralOrigins(const std::string& root, const std::string& serverLines) {
  // Without certificates nginx is never started, process_ stays empty and running() is false.
  if (!makeTestCertificates(work_, "IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3")) return;
  process_ = startNginx(
      work_,
      [&](int port) {
        // port_ must be stored and the other two ports chosen before configuration() runs, because
        // every listen line reads them.
        port_ = port;
        otherPort_ = freeLoopbackPort();
        plainPort_ = freeLoopbackPort();
        return configuration(root, serverLines);
      },
      port_);
  // The other two listeners are checked here, each for up to five seconds; if either is missing,
  // the process is dropped and running() reports failure.
  if (process_ &&
      !(waitForListener(otherPort_, std::chrono::seconds(5)) && waitForListener(plainPort_, std::chrono::seconds(5)))) {
    process_.reset();
  }
}

std::string SeveralOrigins::originUrl(Origin origin) const {
  switch (origin) {
    case Origin::A:
      return "https://127.0.0.1:" + std::to_string(port_);
    case Origin::B:
      return "https://127.0.0.2:" + std::to_string(port_);
    case Origin::C:
      return "https://127.0.0.3:" + std::to_string(port_);
    case Origin::AOtherPort:
      return "https://127.0.0.1:" + std::to_string(otherPort_);
    case Origin::APlain:
      return "http://127.0.0.1:" + std::to_string(plainPort_);
  }
  // Reached only for a value outside the five enumerators, and gives an empty URL.
  return {};
}

std::string SeveralOrigins::url(Origin origin, const std::string& path) const { return originUrl(origin) + path; }

std::string SeveralOrigins::configuration(const std::string& root, const std::string& serverLines) const {
  const std::string work = work_.path().string();
  std::ostringstream locations;
  // The root and the caller's lines come first, then one redirect location per origin; the whole
  // text is repeated in every server block.
  locations << "    root " << root << ";\n" << serverLines;
  for (const OriginName& target : OriginNames) {
    locations << "    location ~ ^/to-" << target.name << "(/.*)$ { return 302 " << originUrl(target.origin)
              << "$1$is_args$args; }\n";
  }
  const std::string tls =
      " ssl http2;\n    ssl_certificate " + work + "/cert.pem;\n    ssl_certificate_key " + work + "/key.pem;\n";
  std::ostringstream config;
  // daemon off and master_process off keep nginx as a single foreground process, and the pid, log
  // and temp paths all point into the work folder. The log_format writes the eight fields that
  // received() reads back by position.
  config << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << work << "/nginx.pid;\n"
         << "error_log " << work << "/error.log;\nevents { worker_connections 128; }\nhttp {\n"
         << "  log_format seen '$server_addr:$server_port|$scheme|$status|$request_uri|$http_cookie|"
         << "$http_authorization|$http_referer|$http_user_agent';\n"
         << "  access_log " << work << "/access.log seen;\n"
         << "  client_body_temp_path " << work << "/body;\n  proxy_temp_path " << work << "/proxy;\n"
         << "  fastcgi_temp_path " << work << "/fastcgi;\n  uwsgi_temp_path " << work << "/uwsgi;\n"
         << "  scgi_temp_path " << work << "/scgi;\n";
  // A, B and C share port_ and differ only by address, which is why the certificate names all
  // three addresses.
  for (const char* address : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
    config << "  server {\n    listen " << address << ":" << port_ << tls << locations.str() << "  }\n";
  }
  config << "  server {\n    listen 127.0.0.1:" << otherPort_ << tls << locations.str() << "  }\n";
  // Without " ssl http2" this listener speaks plain http.
  config << "  server {\n    listen 127.0.0.1:" << plainPort_ << ";\n" << locations.str() << "  }\n";
  config << "}\n";
  return config.str();
}

namespace {

// nginx logs a request once it has sent the last byte, so a client may have its answer a moment
// before the line is written: the log is read once it has stopped growing for a while.
std::string settledLog(const std::string& path) {
  std::string log = test::readFile(path);
  // At most 20 rounds of 150 ms, about three seconds, before the latest read is taken as it is.
  for (int round = 0; round < 20; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::string again = test::readFile(path);
    // Two equal reads 150 ms apart count as a settled log.
    if (again == log) break;
    log = std::move(again);
  }
  return log;
}

}  // namespace

std::vector<ReceivedRequest> SeveralOrigins::received() const {
  std::vector<ReceivedRequest> requests;
  std::istringstream log(settledLog(work_ / "access.log"));
  for (std::string line; std::getline(log, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
    // A line of any other shape, including one whose header values hold '|', is skipped.
    if (fields.size() != 8) continue;
    ReceivedRequest request;
    bool known = false;
    for (const OriginName& name : OriginNames) {
      if (originUrl(name.origin) != fields[1] + "://" + fields[0]) continue;
      request.origin = name.origin;
      known = true;
    }
    if (!known) continue;
    request.status = std::stoi(fields[2]);
    request.uri = fields[3];
    // Headers that nginx logged as "-" become empty strings.
    request.cookie = headerValue(fields[4]);
    request.authorization = headerValue(fields[5]);
    request.referer = headerValue(fields[6]);
    request.userAgent = headerValue(fields[7]);
    requests.push_back(std::move(request));
  }
  return requests;
}

}  // namespace quillix::peers
