#include "platform/http/parallel_transfers.h"

#include <curl/curl.h>

#include <map>
#include <mutex>

#include "platform/http/curl_redirects.h"
#include "platform/http/curl_trust.h"
#include "platform/http/page_headers.h"
#include "platform/http/request_checks.h"

namespace quillix::http {
namespace {

constexpr long ConnectTimeoutMs = 10000;
// A transfer that brings less than a byte a second for this long has stalled and is given up.
constexpr long StallSeconds = 30;
// Each running transfer holds one receive buffer: sixteen of these take what six of 256 KiB took.
constexpr long ReceiveBufferSize = 96L * 1024;
constexpr int FirstSuccess = 200;
constexpr int FirstNonSuccess = 300;
constexpr int PartialContent = 206;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// One running transfer: its handle, its headers and where its body goes.
struct Transfer {
  uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  PageHeaders requestHeaders;  // what the first request carried, chosen again for each redirect
  int redirects = 0;
  BodySink sink;
  std::optional<uint64_t> offset;
  uint64_t length = 0;
  uint64_t seen = 0;       // body bytes received, skipped ones included
  uint64_t delivered = 0;  // body bytes handed to the sink
  int status = 0;
  bool rangeFilled = false;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headers != nullptr) curl_slist_free_all(headers);
  }

  // Points the handle at `url` with `lines` as its headers, with nothing of an earlier answer left.
  void aim(const std::string& url, const std::vector<std::string>& lines) {
    curl_slist* const previous = headers;
    headers = headerList(lines);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_slist_free_all(previous);
    status = 0;
    seen = 0;
    delivered = 0;
    rangeFilled = false;
  }

  // True when the answer that ended the transfer sends it on and the next hop has started.
  bool followRedirect(CURLM* multi) {
    const std::optional<std::string> target = redirectOf(easy);
    if (!target || !mayFollow(*target, redirects)) return false;
    redirects += 1;
    aim(*target, requestHeaders.linesFor(*target));
    return curl_multi_add_handle(multi, easy) == CURLM_OK;
  }

  // A server that ignores the range sends the whole resource: the bytes before the range are
  // skipped and the transfer ends once the range is filled.
  size_t take(const uint8_t* data, size_t count) {
    if (status == 0) {
      long code = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
      status = static_cast<int>(code);
    }
    if (isRedirectStatus(status)) {
      seen += count;
      return seen <= RedirectBodyLimit ? count : 0;
    }
    if (status < FirstSuccess || status >= FirstNonSuccess) return 0;
    const uint64_t skip = offset && status != PartialContent ? *offset : 0;
    const uint64_t start = seen < skip ? std::min<uint64_t>(skip - seen, count) : 0;
    seen += count;
    uint64_t usable = count - start;
    if (offset) {
      if (delivered + usable > length && status == PartialContent) return 0;
      usable = std::min(usable, length - delivered);
    }
    if (usable > 0 && !sink(std::span<const uint8_t>(data + start, usable))) return 0;
    delivered += usable;
    if (offset && delivered == length && status != PartialContent) {
      rangeFilled = true;
      return 0;
    }
    return count;
  }

  static size_t onBody(char* data, size_t, size_t count, void* self) {
    return static_cast<Transfer*>(self)->take(reinterpret_cast<const uint8_t*>(data), count);
  }

  bool complete(CURLcode result) const {
    if (result != CURLE_OK && !rangeFilled) return false;
    if (status < FirstSuccess || status >= FirstNonSuccess) return false;
    return !offset || delivered == length;
  }
};

struct ParallelTransfers::Group {
  CURLM* multi = nullptr;
  std::map<CURL*, std::unique_ptr<Transfer>> transfers;
};

ParallelTransfers::ParallelTransfers() : group_(std::make_unique<Group>()) {
  initialiseCurlOnce();
  group_->multi = curl_multi_init();
}

ParallelTransfers::~ParallelTransfers() {
  cancelAll();
  if (group_->multi != nullptr) curl_multi_cleanup(group_->multi);
}

bool ParallelTransfers::start(uint64_t id, const TransferRequest& request, BodySink sink) {
  if (group_->multi == nullptr || !isWebUrl(request.url) || hasControlCharacter(request.url)) return false;
  if (request.offset && request.length == 0) return false;
  for (const std::string& line : request.headerLines) {
    if (hasControlCharacter(line)) return false;
  }
  auto transfer = std::make_unique<Transfer>();
  Transfer& t = *transfer;
  t.id = id;
  t.sink = std::move(sink);
  t.offset = request.offset;
  t.length = request.length;
  t.easy = curl_easy_init();
  if (t.easy == nullptr) return false;
  t.requestHeaders = PageHeaders(request.url, request.headerLines);
  t.aim(request.url, t.requestHeaders.linesFor(request.url));
  curl_easy_setopt(t.easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Waiting for a connection that may carry several transfers pays only where HTTP/2 can be agreed
  // on, that is over TLS; over plain http every transfer but the first would wait for nothing.
  curl_easy_setopt(t.easy, CURLOPT_PIPEWAIT, startsWithNoCase(request.url, "https://") ? 1L : 0L);
  trustCertificatesOfEnvironment(t.easy);
  curl_easy_setopt(t.easy, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
  curl_easy_setopt(t.easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(t.easy, CURLOPT_LOW_SPEED_TIME, StallSeconds);
  curl_easy_setopt(t.easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.easy, CURLOPT_BUFFERSIZE, ReceiveBufferSize);
  curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
  const std::string range =
      request.offset ? std::to_string(*request.offset) + "-" + std::to_string(*request.offset + request.length - 1)
                     : "";
  if (request.offset) curl_easy_setopt(t.easy, CURLOPT_RANGE, range.c_str());
  if (curl_multi_add_handle(group_->multi, t.easy) != CURLM_OK) return false;
  group_->transfers.emplace(t.easy, std::move(transfer));
  return true;
}

std::vector<TransferOutcome> ParallelTransfers::step(int waitMs) {
  std::vector<TransferOutcome> ended;
  if (group_->multi == nullptr) return ended;
  int runningCount = 0;
  curl_multi_perform(group_->multi, &runningCount);
  if (runningCount > 0) {
    curl_multi_poll(group_->multi, nullptr, 0, waitMs, nullptr);
    curl_multi_perform(group_->multi, &runningCount);
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(group_->multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    const auto found = group_->transfers.find(message->easy_handle);
    if (found == group_->transfers.end()) continue;
    Transfer& t = *found->second;
    const CURLcode result = message->data.result;
    curl_multi_remove_handle(group_->multi, t.easy);
    if (result == CURLE_OK && t.followRedirect(group_->multi)) continue;
    if (t.status == 0) {
      long code = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
      t.status = static_cast<int>(code);
    }
    ended.push_back({t.id, t.complete(result), t.status, result == CURLE_COULDNT_CONNECT});
    group_->transfers.erase(found);
  }
  return ended;
}

void ParallelTransfers::cancelAll() {
  for (auto& [easy, transfer] : group_->transfers) curl_multi_remove_handle(group_->multi, easy);
  group_->transfers.clear();
}

}  // namespace quillix::http
