#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/peers/private_network.h"
#include "tests/support/files.h"

namespace quillix::test {

// What a guarded page plays: a file or a stream's folder served under /media/ (or nothing, for a
// test that writes the media as it goes), the file the player starts from, and the script player
// that plays it (none for a plain <video> source).
struct SiteMedia {
  std::string source;
  std::string entry;
  std::string playerScript;
  std::string startPlayer;  // JavaScript that has the player play /media/<entry> in the video `v`
  // What else the site answers: nginx location blocks, and the files under its root they serve.
  // A location may pass requests on to the site's own files through the upstream "media_files",
  // which refuses /media/ as the site does and is reached on a socket that capture does not see.
  std::string locations{};
  std::vector<std::pair<std::string, std::string>> files{};
  // Whether the page, once its video plays, reloads itself once when playAgain() is called, so
  // that the browser plays the video a second time from its cache.
  bool playsTwice = false;
  // The markup inside the page's <video> element, such as its <track>s.
  std::string videoChildren{};
};

// A progressive file played by the <video> element itself.
SiteMedia progressiveMedia(const std::string& clip);
// A stream's folder played through hls.js or dash.js from tests/peers/web.
SiteMedia hlsMedia(const std::string& folder, const std::string& playlist);
SiteMedia dashMedia(const std::string& folder, const std::string& manifest);

// One line of the site's access log: when the answer ended, its status, the path, the
// connection it came on, how long it took from the first byte of the request (to the millisecond),
// the query ("-" for none) and what a browser asked for it as (its Sec-Fetch-Dest: "document",
// "video"; "-" from a client that does not say, such as the program's downloads).
struct SiteRequest {
  double endSeconds = 0;
  int status = 0;
  std::string uri;
  long connection = 0;
  double seconds = 0;
  std::string query;
  std::string destination;
};

// A local HTTPS site with a certificate of a test authority, guarded as video sites are: the page sets a
// session cookie, and everything under /media/ answers 403 unless that cookie and the page as referer
// come along; what it answers browsers may keep for an hour. The page reports to the server when its
// video starts playing.
class GuardedSite {
 public:
  GuardedSite(const std::string& title, const SiteMedia& media);
  // How the site inside a private network answers: plain HTTP/1.1, HTTP/2 over TLS, or HTTP/2
  // over TLS beside an HTTP/3 server that the test runs on the UDP port of the same number, serving
  // documentRoot() with the same certificate. That server sets no cookies, so the page sets its
  // own from script as well.
  enum class Protocol { PlainHttp, Http2OverTls, Http2OverTlsBesideHttp3 };
  // The same site on `port` of a private network's own loopback, where only capture (and, over
  // TLS, the key log) sees what the page fetches.
  GuardedSite(const std::string& title, const SiteMedia& media, const peers::PrivateNetwork& network, int port,
              Protocol protocol = Protocol::PlainHttp);
  bool running() const { return server_ != nullptr; }
  // The authority that signed the site's certificate, for clients that must trust it.
  std::string authority() const { return work_ / "ca.pem"; }
  // The folder of the site's certificate and its key (cert.pem, key.pem), for another server of
  // the same origin.
  std::string certificateFolder() const { return work_.path().string(); }
  // The folder of the files the site serves: its pages, and its media under media/.
  std::string documentRoot() const { return root_.path().string(); }
  // The base64 SHA-256 of the certificate's public key, which Chromium's
  // --ignore-certificate-errors-spki-list takes. Chromium's plain --ignore-certificate-errors does
  // not reach requests that an extension observes with webRequest: the page never loads.
  std::string publicKeyHash() const;
  std::string pageUrl() const { return origin() + "/watch.html"; }
  // A page that opens the video page once openGate() is called, for a test that knows when the
  // browser's extension is ready to see the page's requests.
  std::string gatedPageUrl() const { return origin() + "/gate.html"; }
  void openGate() const { writeFile(root_ / "gate", "open\n"); }
  // Has a page that plays twice reload itself.
  void playAgain() const { writeFile(root_ / "again", "once\n"); }
  // The URL the player starts from: the clip, the playlist or the manifest.
  std::string mediaUrl() const { return origin() + "/media/" + entry_; }
  // The folder the site serves under /media/.
  std::string mediaFolder() const { return root_ / "media"; }
  std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  // When the page reported that its video plays, from the server's log.
  std::optional<std::chrono::system_clock::time_point> playingSince() const;
  // How often the page reported that its video plays.
  int timesPlayed() const;
  // The requests under /media/ the server refused.
  int refusedMediaRequests() const;
  // The requests the server answered, in the order it finished them.
  std::vector<SiteRequest> requests() const;
  // The server's log, for failure messages.
  std::string log() const { return readFile(work_ / "access.log"); }

 private:
  TempFolder work_, root_;
  std::string entry_;
  int port_ = 0;
  std::string scheme_ = "https";
  std::unique_ptr<peers::ChildProcess> server_;
};

}  // namespace quillix::test
