/*
 * Builds one libcurl easy transfer. create() checks the URL, header lines and range before libcurl
 * is touched, then setOptions registers the callbacks with this object as their data, so it lives
 * on the heap and keeps its address. aim() builds the header list for the first URL and again for
 * each redirect target, which followRedirect chooses after an ended answer, up to MaxRedirects
 * hops. Body bytes reach the writer except while the answer is a redirect; header lines go to
 * head_. failure() turns a libcurl result into a TransferFailure.
 */
#include "platform/http/curl_transfer.h"

#include <algorithm>
#include <mutex>

#include "platform/http/curl_redirects.h"
#include "platform/http/curl_trust.h"
#include "platform/http/http_status.h"
#include "platform/http/request_checks.h"

namespace quillix::http {
namespace {

using Kind = TransferFailure::Kind;

// Nothing between us and the server may answer from a cache: a live playlist must be the latest.
const char* const NoCacheLines[] = {"Cache-Control: no-cache", "Pragma: no-cache"};

bool anyControlCharacter(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return hasControlCharacter(line); });
}

}  // namespace

void initialiseCurlOnce() {
  static std::once_flag once;
  // Global initialisation runs once per process, whichever transfer is created first.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlTransfer::CurlTransfer(PageHeaders requestHeaders, BodyWriter writer)
    : requestHeaders_(std::move(requestHeaders)), writer_(std::move(writer)) {}

CurlTransfer::~CurlTransfer() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (headers_ != nullptr) curl_slist_free_all(headers_);
}

std::variant<std::unique_ptr<CurlTransfer>, TransferFailure> CurlTransfer::create(const std::string& url,
                                                                                  std::vector<std::string> headerLines,
                                                                                  const TransferSettings& settings,
                                                                                  BodyWriter writer) {
  if (!isWebUrl(url) || hasControlCharacter(url)) return TransferFailure{Kind::RefusedUrl};
  if (anyControlCharacter(headerLines) || hasControlCharacter(settings.agent) ||
      hasControlCharacter(settings.ifRange)) {
    return TransferFailure{Kind::RefusedHeader};
  }
  // A zero length with an offset would make the range end one byte before it starts.
  if (settings.offset && settings.length == 0) return TransferFailure{Kind::RefusedRange};
  initialiseCurlOnce();
  std::unique_ptr<CurlTransfer> transfer(new CurlTransfer(PageHeaders(url, std::move(headerLines)), std::move(writer)));
  transfer->easy_ = curl_easy_init();
  // Returning here destroys the transfer, whose destructor skips the null handle.
  if (transfer->easy_ == nullptr) return TransferFailure{Kind::CannotStart};
  transfer->setOptions(url, settings);
  return transfer;
}

void CurlTransfer::setOptions(const std::string& url, const TransferSettings& settings) {
  // Kept in a member so that aim adds it to every hop's headers; it must be set before aim runs
  // below.
  if (settings.offset && !settings.ifRange.empty()) ifRangeLine_ = "If-Range: " + settings.ifRange;
  aim(url);
  // libcurl writes its detailed message into this member buffer, which failure() prefers.
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_.data());
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Waiting for a connection that may carry several transfers pays only where HTTP/2 can be agreed
  // on, that is over TLS; over plain http every transfer but the first would wait for nothing.
  curl_easy_setopt(easy_, CURLOPT_PIPEWAIT, startsWithNoCase(url, "https://") ? 1L : 0L);
  if (!settings.agent.empty()) curl_easy_setopt(easy_, CURLOPT_USERAGENT, settings.agent.c_str());
  trustCertificatesOfEnvironment(easy_);
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
  // Fewer than one byte per second over stallSeconds makes libcurl end the transfer as timed out.
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, settings.stallSeconds);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, settings.receiveBufferSize);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeaderLine);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  if (settings.offset) {
    // An offset of 1000 and a length of 500 give the range "1000-1499".
    const std::string range =
        std::to_string(*settings.offset) + "-" + std::to_string(*settings.offset + settings.length - 1);
    curl_easy_setopt(easy_, CURLOPT_RANGE, range.c_str());
  }
}

void CurlTransfer::aim(const std::string& url) {
  std::vector<std::string> lines = requestHeaders_.linesFor(url);
  lines.insert(lines.end(), std::begin(NoCacheLines), std::end(NoCacheLines));
  if (!ifRangeLine_.empty()) lines.push_back(ifRangeLine_);
  curl_slist* const previous = headers_;
  // The new list is installed before the old one is freed, so libcurl never holds a freed list.
  headers_ = headerList(lines);
  curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  curl_slist_free_all(previous);
}

int CurlTransfer::status() const {
  long code = 0;
  // Stays 0 while no answer has come.
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<int>(code);
}

bool CurlTransfer::followRedirect(CURLcode result) {
  // A redirect whose body went beyond the limit failed the write and is not followed; one cut short
  // is followed only where libcurl still names its target.
  if (result != CURLE_OK && result != CURLE_PARTIAL_FILE) return false;
  const std::optional<std::string> target = redirectOf(easy_);
  if (!target || !mayFollow(*target, redirects_)) return false;
  redirects_ += 1;
  // Each hop's redirect body gets its own limit.
  redirectBytes_ = 0;
  aim(*target);
  clearFailure();
  return true;
}

namespace {

Kind kindOf(CURLcode result) {
  switch (result) {
    case CURLE_COULDNT_CONNECT:
      // A refused connection becomes NoConnection, which isPushBack counts as the server pushing
      // back.
      return Kind::NoConnection;
    case CURLE_COULDNT_RESOLVE_HOST:
      return Kind::NoSuchHost;
    case CURLE_OPERATION_TIMEDOUT:
      return Kind::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
      return Kind::Untrusted;
    default:
      return Kind::Transport;
  }
}

}  // namespace

TransferFailure CurlTransfer::failure(CURLcode result) const {
  const Kind kind = kindOf(result);
  // libcurl's own message for this transfer is used where it wrote one, else the generic text for
  // the code.
  return {kind, status(), errorText_[0] != '\0' ? std::string(errorText_.data()) : curl_easy_strerror(result)};
}

size_t CurlTransfer::onBody(char* data, size_t, size_t count, void* self) {
  auto& transfer = *static_cast<CurlTransfer*>(self);
  // Returning fewer bytes than given makes libcurl end the transfer with a write error: a redirect
  // body of 60 KiB then 8 KiB reaches 68 KiB and gets 0.
  if (isRedirectStatus(transfer.status())) {
    transfer.redirectBytes_ += count;
    return transfer.redirectBytes_ <= RedirectBodyLimit ? count : 0;
  }
  // The writer's return value is passed on, so a writer that takes less stops the transfer the
  // same way.
  return transfer.writer_({reinterpret_cast<const uint8_t*>(data), count});
}

size_t CurlTransfer::onHeaderLine(char* data, size_t, size_t count, void* self) {
  // Every header line is accepted.
  static_cast<CurlTransfer*>(self)->head_.addLine(std::string_view(data, count));
  return count;
}

}  // namespace quillix::http
