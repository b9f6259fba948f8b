/*
 * Serves a local test website through nginx for browser-driven tests. It writes a gate page, a
 * watch page and the media into a temporary root. It then generates a configuration in which
 * /media/ answers 403 unless the request carries the session cookie that /watch.html sets and the
 * watch page as Referer. nginx runs either on a port it is started on, or inside a private network
 * with a fixed port and protocol. Afterwards the access log, written in one fixed format, is
 * parsed into SiteRequest rows. These tell when playback began, how often the video played, and
 * how many media requests were refused.
 */
#include "tests/companion/browser_site.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/sys/processes.h"
#include "tests/peers/http_peers.h"
#include "tests/peers/namespace_nginx.h"
#include "tests/peers/test_authority.h"

namespace quillix::test {
namespace {

// The guarded location matches this with a regular expression, so a Cookie header that contains it
// among other cookies still passes.
constexpr const char* Cookie = "session=s3cret";

// How the site listens: plain HTTP, TLS with HTTP/1.1, or TLS with HTTP/2 as well.
enum class Listening { Plain, Tls, TlsAndHttp2 };

std::string listenDirectives(const std::string& work, int port, Listening listening) {
  const std::string address = "    listen 127.0.0.1:" + std::to_string(port);
  if (listening == Listening::Plain) return address + ";\n";
  return address + (listening == Listening::TlsAndHttp2 ? " ssl http2" : " ssl") + ";\n    ssl_certificate " + work +
         "/cert.pem;\n    ssl_certificate_key " + work + "/key.pem;\n";
}

// The site answers with the types of Debian's stock nginx: those of its mime.types, and
// application/octet-stream for a name it does not know, such as .mpd and .m4s.
std::string configuration(const std::string& work, const std::string& root, const std::string& locations,
                          const std::string& origin, int port, Listening listening) {
  // The Referer must equal this string exactly, so origin() has to name the same scheme, host and
  // port the browser uses.
  const std::string page = origin + "/watch.html";
  const bool tls = listening != Listening::Plain;
  const std::string listen = listenDirectives(work, port, listening);
  // Each failed check returns 403 before the file is served. The same block guards the unix-socket
  // server too, so hops through media_files meet the same checks.
  const std::string guarded = "    location /media/ {\n      if ($http_cookie !~ \"" + std::string(Cookie) +
                              "\") { return 403; }\n      if ($http_referer != \"" + page +
                              "\") { return 403; }\n      expires 1h;\n    }\n";
  std::ostringstream config;
  // requests() reads the seven log_format fields in exactly this order. Because nginx writes "-"
  // for an empty variable, every line keeps seven fields. All temporary paths sit under work.
  config << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << work << "/nginx.pid;\n"
         << "error_log " << work << "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
         << "  include /etc/nginx/mime.types;\n  default_type application/octet-stream;\n"
         << "  log_format timed '$msec $status $uri $connection $request_time $args $http_sec_fetch_dest';\n"
         << "  access_log " << work << "/access.log timed;\n"
         << "  client_body_temp_path " << work << "/body;\n  proxy_temp_path " << work << "/proxy;\n"
         << "  fastcgi_temp_path " << work << "/fastcgi;\n  uwsgi_temp_path " << work << "/uwsgi;\n"
         << "  scgi_temp_path " << work << "/scgi;\n  server {\n"
         << listen << "    root " << root << ";\n"
         << "    location = /watch.html { add_header Set-Cookie \"" << Cookie << "; Path=/" << (tls ? "; Secure" : "")
         << "\"; }\n"
         << "    location = /played { return 204; }\n"
         << guarded << locations
         << "  }\n"
         // The same files for the site's own hops (the upstream "media_files"), on a socket that no
         // capture of the network sees.
         << "  upstream media_files { server unix:" << work << "/media.sock; }\n"
         << "  server {\n    listen unix:" << work << "/media.sock;\n    root " << root << ";\n"
         << guarded << "  }\n}\n";
  return config.str();
}

// QUILLIX_SOURCE_DIR must be defined at build time, and the player libraries are expected under
// node_modules there.
std::string playerFolder() { return std::string(QUILLIX_SOURCE_DIR) + "/tests/peers/web/node_modules"; }

// Once the video plays, waits for /again and reloads the page, once in the tab's session.
constexpr const char* ReloadOnce =
    "if (!sessionStorage.getItem('reloaded')) v.addEventListener('playing', async function poll() {\n"
    "  const again = await fetch('/again', {cache: 'no-store'}).catch(() => null);\n"
    "  if (!again?.ok) return setTimeout(poll, 200);\n"
    "  sessionStorage.setItem('reloaded', '1');\n  location.reload();\n}, {once: true});\n";

// A page that may come from a server that sets no cookies gives itself the cookie its video needs.
void writePages(const TempFolder& root, const std::string& title, const SiteMedia& media, bool cookieFromScript) {
  // The secure attribute means the browser keeps this cookie only on an https page.
  const std::string setCookie =
      cookieFromScript ? "document.cookie = '" + std::string(Cookie) + "; path=/; secure';\n" : "";
  // The gate page retries /gate every 100 ms and moves to /watch.html once it answers with a
  // success status.
  writeFile(root / "gate.html",
            "<!doctype html><title>Wait</title>\n<script>(async function poll() {\n"
            "  const gate = await fetch('/gate', {cache: 'no-store'}).catch(() => null);\n"
            "  if (gate?.ok) location = '/watch.html'; else setTimeout(poll, 100);\n})();</script>\n");
  const std::string player = media.playerScript.empty() ? "" : "<script src=\"/player.js\"></script>\n";
  // The title goes into the page as given. The first playing event fetches /played, which is what
  // playingSince and timesPlayed later find in the log.
  writeFile(root / "watch.html", "<!doctype html><title>" + title +
                                     "</title>\n<video id=\"v\" autoplay muted playsinline>" + media.videoChildren +
                                     "</video>\n" + player +
                                     "<script>" + setCookie +
                                     "v.addEventListener('playing', () => fetch('/played'), {once: true});\n" +
                                     (media.playsTwice ? ReloadOnce : "") + media.startPlayer + "</script>\n");
  // An empty player script, as in progressiveMedia, means there is neither a script tag nor a
  // player.js.
  if (!media.playerScript.empty()) std::filesystem::copy_file(media.playerScript, root / "player.js");
  for (const auto& [path, content] : media.files) {
    std::filesystem::create_directories(std::filesystem::path(root / path).parent_path());
    writeFile(root / path, content);
  }
}

void copyMedia(const TempFolder& root, const SiteMedia& media) {
  const std::filesystem::path folder = root / "media";
  // A folder source, such as an HLS or DASH tree, is copied whole as media. A file source is
  // copied as media/entry, and an empty source leaves media empty.
  if (std::filesystem::is_directory(media.source)) {
    std::filesystem::copy(media.source, folder, std::filesystem::copy_options::recursive);
    return;
  }
  std::filesystem::create_directories(folder);
  if (!media.source.empty()) std::filesystem::copy_file(media.source, folder / media.entry);
}

}  // namespace

SiteMedia progressiveMedia(const std::string& clip) { return {clip, "clip.mp4", "", "v.src = '/media/clip.mp4';\n"}; }

SiteMedia hlsMedia(const std::string& folder, const std::string& playlist) {
  return {folder, playlist, playerFolder() + "/hls.js/dist/hls.min.js",
          "const hls = new Hls();\nhls.loadSource('/media/" + playlist + "');\nhls.attachMedia(v);\n"};
}

SiteMedia dashMedia(const std::string& folder, const std::string& manifest) {
  return {folder, manifest, playerFolder() + "/dashjs/dist/modern/umd/dash.all.min.js",
          "dashjs.MediaPlayer().create().initialize(v, '/media/" + manifest + "', true);\n"};
}

// Served over TLS on the port startNginx chooses. If certificate making fails, server_ is never
// set.
GuardedSite::GuardedSite(const std::string& title, const SiteMedia& media) : entry_(media.entry) {
  copyMedia(root_, media);
  writePages(root_, title, media, false);
  if (!peers::makeTestCertificates(work_, "IP:127.0.0.1")) return;
  server_ = peers::startNginx(
      work_,
      // startNginx has set port_ to `port` already, so origin() names it.
      [&](int port) {
        return configuration(work_.path().string(), root_.path().string(), media.locations, origin(), port,
                             Listening::Tls);
      },
      port_);
}

// Served inside the private network on the given port. Only Http2OverTlsBesideHttp3 makes the page
// set its own cookie from script.
GuardedSite::GuardedSite(const std::string& title, const SiteMedia& media, const peers::PrivateNetwork& network,
                         int port, Protocol protocol)
    : entry_(media.entry), port_(port), scheme_(protocol == Protocol::PlainHttp ? "http" : "https") {
  copyMedia(root_, media);
  writePages(root_, title, media, protocol == Protocol::Http2OverTlsBesideHttp3);
  const bool tls = protocol != Protocol::PlainHttp;
  if (tls && !peers::makeTestCertificates(work_, "IP:127.0.0.1")) return;
  // nginx is started with this file as -c, work as its prefix with -p, and the error log with -e.
  const std::string config = work_ / "nginx.conf";
  writeFile(config, configuration(work_.path().string(), root_.path().string(), media.locations, origin(), port,
                                  tls ? Listening::TlsAndHttp2 : Listening::Plain));
  server_ = std::make_unique<peers::ChildProcess>(peers::ChildProcess::Options{
      network.inside({"/usr/sbin/nginx", "-p", work_.path().string(), "-c", config, "-e", work_ / "error.log"}),
      {},
      {},
      false});
  // The server is dropped unless something listens on the port inside the network within 10
  // seconds.
  if (!peers::waitForListenerInside(network, port, std::chrono::seconds(10))) server_.reset();
}

// Produces the base64 SHA-256 of the key's public part in DER form. Each openssl step runs only if
// the previous one succeeded, and any failure yields an empty string.
std::string GuardedSite::publicKeyHash() const {
  const std::string key = work_ / "key.der", hash = work_ / "key.sha256", text = work_ / "key.sha256.b64";
  const bool made =
      sys::runProcess({"openssl", "pkey", "-in", work_ / "key.pem", "-pubout", "-outform", "der", "-out", key}) == 0 &&
      sys::runProcess({"openssl", "dgst", "-sha256", "-binary", "-out", hash, key}) == 0 &&
      sys::runProcess({"openssl", "base64", "-A", "-in", hash, "-out", text}) == 0;
  return made ? readFile(text) : std::string();
}

// Log lines that do not yield all seven fields are skipped.
std::vector<SiteRequest> GuardedSite::requests() const {
  std::istringstream log(readFile(work_ / "access.log"));
  std::vector<SiteRequest> requests;
  for (std::string line; std::getline(log, line);) {
    std::istringstream fields(line);
    SiteRequest request;
    if (fields >> request.endSeconds >> request.status >> request.uri >> request.connection >> request.seconds >>
        request.query >> request.destination) {
      requests.push_back(std::move(request));
    }
  }
  return requests;
}

// Uses the first /played line in log order. Its $msec time, in seconds since the epoch with a
// millisecond fraction, becomes a system_clock time point.
std::optional<std::chrono::system_clock::time_point> GuardedSite::playingSince() const {
  for (const SiteRequest& request : requests()) {
    if (request.uri != "/played") continue;
    const auto since = std::chrono::duration<double>(request.endSeconds);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
  }
  return std::nullopt;
}

// Each playing page fetches /played once, so a page that reloads once shows 2.
int GuardedSite::timesPlayed() const {
  return static_cast<int>(std::ranges::count(requests(), "/played", &SiteRequest::uri));
}

// Counts only 403 answers under /media/, the ones the cookie and Referer checks refused.
int GuardedSite::refusedMediaRequests() const {
  return static_cast<int>(std::ranges::count_if(
      requests(), [](const SiteRequest& r) { return r.uri.starts_with("/media/") && r.status == 403; }));
}

}  // namespace quillix::test
