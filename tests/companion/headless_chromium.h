#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/peers/private_network.h"

namespace quillix::test {

// Headless Chromium on a blank page (or a page of the test's), with the companion extension loaded
// from browser/ or without it. A page opened while the extension is still being loaded may never
// load, so a test that needs the extension to see every request opens the site's page through the
// DevTools endpoint once the extension's worker runs.
class HeadlessChromium {
 public:
  struct Options {
    std::string profile;
    // The base64 SHA-256 of the site's public key, whose certificate errors are ignored.
    std::string keyHash;
    std::vector<std::pair<std::string, std::string>> environment;
    bool withCompanion = true;
    // The private network the browser runs in, if any.
    const peers::PrivateNetwork* network = nullptr;
    // A program that starts the browser, put before its command line, such as the launcher's
    // `--with-tls-keys`.
    std::vector<std::string> starter{};
    // The page the browser opens as it starts, before its extensions run.
    std::string startPage = "about:blank";
    // Further switches, such as --origin-to-force-quic-on=HOST:PORT for a browser that speaks
    // QUIC to a site from its first request.
    std::vector<std::string> switches{};
  };

  explicit HeadlessChromium(const Options& options);

  // Opens `url` in a new tab once the extension's worker is there (at once without the extension);
  // false when it never comes.
  bool open(const std::string& url);
  // Waits until the extension's worker runs; false when it never comes.
  bool waitForCompanion();

 private:
  // `argv` run where the browser runs.
  std::vector<std::string> beside(std::vector<std::string> argv) const;
  std::vector<std::string> commandLine() const;
  // The DevTools endpoint once the extension's worker runs (at once without the extension); empty
  // when it never comes.
  std::string endpoint();

  Options options_;
  peers::ChildProcess process_;
};

}  // namespace quillix::test
