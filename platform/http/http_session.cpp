#include "platform/http/http_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/http/curl_redirects.h"
#include "platform/http/curl_trust.h"
#include "platform/http/page_headers.h"
#include "platform/http/request_checks.h"
#include "platform/sys/time_service.h"

namespace quillix::http {
namespace {

using Clock = std::chrono::steady_clock;

// Body bytes kept ahead of the reader; beyond this the transfer pauses until the reader catches up.
constexpr size_t BodyBufferLimit = size_t{1024} * 1024;
constexpr long ReceiveBufferSize = 256L * 1024;
constexpr int PollSliceMs = 100;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The lines of a raw header block; nothing when a line holds a stray CR or LF.
std::optional<std::vector<std::string>> headerLines(std::string_view block) {
  std::vector<std::string> lines;
  while (!block.empty()) {
    const size_t end = block.find("\r\n");
    const std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    if (line.empty()) continue;
    if (hasControlCharacter(line)) return std::nullopt;
    lines.emplace_back(line);
  }
  return lines;
}

bool isConnectFailure(CURLcode code) {
  return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_OPERATION_TIMEDOUT;
}

void setFailure(std::string* failure, std::string reason) {
  if (failure != nullptr) *failure = std::move(reason);
}

}  // namespace

// A libcurl transfer driven step by step, so that the body can be read in blocking pieces.
struct Response::Transfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::vector<uint8_t> body;
  size_t readPosition = 0;
  bool paused = false;
  bool finished = false;
  bool timedOut = false;
  bool stopped = false;  // ended by the owner's `stopped`, not by the server
  std::function<bool()> stopRequested;
  CURLcode result = CURLE_OK;
  std::array<char, CURL_ERROR_SIZE> errorText{};  // libcurl's own words for the last failure
  int dataReceiveTimeoutMs = 0;
  ResponseHead head;
  PageHeaders requestHeaders;  // what the first request carried, chosen again for each redirect
  int redirects = 0;
  size_t redirectBytes = 0;  // of the body of the redirect being answered, which is dropped

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { release(); }

  void release() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (headers != nullptr) curl_slist_free_all(headers);
    multi = nullptr;
    easy = nullptr;
    headers = nullptr;
    finished = true;
  }

  size_t unread() const { return body.size() - readPosition; }

  // Points the handle at `url` with `lines` as its headers. Nothing between us and the server may
  // answer from a cache.
  void aim(const std::string& url, std::vector<std::string> lines) {
    lines.emplace_back("Cache-Control: no-cache");
    lines.emplace_back("Pragma: no-cache");
    curl_slist* const previous = headers;
    headers = headerList(lines);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_slist_free_all(previous);
  }

  static size_t onBody(char* data, size_t, size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    if (isRedirectStatus(transfer.head.statusCode())) {
      transfer.redirectBytes += count;
      return transfer.redirectBytes <= RedirectBodyLimit ? count : 0;
    }
    if (transfer.unread() > 0 && transfer.unread() + count > BodyBufferLimit) {
      transfer.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (transfer.unread() == 0) {
      transfer.body.clear();
      transfer.readPosition = 0;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    transfer.body.insert(transfer.body.end(), bytes, bytes + count);
    return count;
  }

  static size_t onHeaderLine(char* data, size_t, size_t count, void* self) {
    static_cast<Transfer*>(self)->head.addLine(std::string_view(data, count));
    return count;
  }

  void collectFinished() {
    int remaining = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &remaining)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        finished = true;
        result = message->data.result;
      }
    }
  }

  enum class Pump { Ready, Finished, TimedOut, Stopped };

  // Drives the transfer until `ready` holds, the transfer ends, or `timeoutMs` pass. Once the
  // owner asks it to stop, the transfer is released, which closes its connection.
  Pump pumpUntil(const std::function<bool()>& ready, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (stopRequested && stopRequested()) {
        stopped = true;
        release();
        return Pump::Stopped;
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      collectFinished();
      if (ready()) return Pump::Ready;
      if (finished) return Pump::Finished;
      if (Clock::now() >= deadline) return Pump::TimedOut;
      curl_multi_poll(multi, nullptr, 0, PollSliceMs, nullptr);
    }
  }

  // A connection that was cut before the announced length counts as the end of the body; the
  // caller compares what it got with what was announced.
  bool endedCleanly() const { return result == CURLE_OK || result == CURLE_PARTIAL_FILE; }

  // Why the transfer failed, as libcurl says it: with the host, port and the system's or the TLS
  // library's reason where it has them ("SSL certificate problem: ...").
  std::string failure() const {
    if (stopped) return "stopped";
    if (timedOut) return "no data in time";
    return errorText[0] != '\0' ? std::string(errorText.data()) : std::string(curl_easy_strerror(result));
  }

  void restart() {
    curl_multi_remove_handle(multi, easy);
    finished = false;
    result = CURLE_OK;
    errorText[0] = '\0';
    curl_multi_add_handle(multi, easy);
  }

  // Sends the request on to where a redirect points, with the headers that may go there.
  void follow(const std::string& target) {
    curl_multi_remove_handle(multi, easy);
    redirects += 1;
    redirectBytes = 0;
    aim(target, requestHeaders.linesFor(target));
    restart();
  }
};

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::~Response() = default;

int Response::statusCode() const {
  long code = 0;
  if (transfer_->easy != nullptr) curl_easy_getinfo(transfer_->easy, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<int>(code);
}

int64_t Response::contentLength() const {
  curl_off_t length = -1;
  if (transfer_->easy != nullptr) curl_easy_getinfo(transfer_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return length;
}

std::optional<ContentRange> Response::contentRange() const { return transfer_->head.contentRange(); }

std::string Response::validator() const { return transfer_->head.validator(); }

std::optional<size_t> Response::read(std::span<uint8_t> buffer) {
  Transfer& t = *transfer_;
  size_t filled = 0;
  while (filled < buffer.size()) {
    if (t.unread() > 0) {
      const size_t count = std::min(t.unread(), buffer.size() - filled);
      std::memcpy(buffer.data() + filled, t.body.data() + t.readPosition, count);
      t.readPosition += count;
      filled += count;
      continue;
    }
    if (t.finished || t.timedOut || t.stopped) break;
    if (t.paused) {
      t.paused = false;
      curl_easy_pause(t.easy, CURLPAUSE_CONT);
      continue;
    }
    if (t.pumpUntil([&t] { return t.unread() > 0; }, t.dataReceiveTimeoutMs) == Transfer::Pump::TimedOut) {
      t.timedOut = true;
    }
  }
  if (filled > 0) return filled;
  if (t.timedOut || t.stopped || !t.endedCleanly()) return std::nullopt;
  return 0;
}

std::string Response::failure() const { return transfer_->failure(); }

void Response::close() { transfer_->release(); }

Session::Session(SessionOptions options) : options_(std::move(options)) {}

std::unique_ptr<Response> Session::open(const std::string& url, std::string_view headerBlock,
                                        std::string* failure) const {
  if (!isWebUrl(url) || hasControlCharacter(url)) {
    setFailure(failure, "refused URL: only http and https without control characters");
    return nullptr;
  }
  const std::optional<std::vector<std::string>> lines = headerLines(headerBlock);
  if (!lines || hasControlCharacter(options_.agent)) {
    setFailure(failure, "refused header: CR or LF inside a header line");
    return nullptr;
  }
  initialiseCurlOnce();
  auto transfer = std::make_unique<Response::Transfer>();
  Response::Transfer& t = *transfer;
  t.dataReceiveTimeoutMs = options_.dataReceiveTimeoutMs;
  t.stopRequested = options_.stopped;
  t.multi = curl_multi_init();
  t.easy = curl_easy_init();
  if (t.multi == nullptr || t.easy == nullptr) {
    setFailure(failure, "cannot create a transfer");
    return nullptr;
  }
  t.requestHeaders = PageHeaders(url, *lines);
  t.aim(url, t.requestHeaders.linesFor(url));
  curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, t.errorText.data());
  curl_easy_setopt(t.easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.easy, CURLOPT_USERAGENT, options_.agent.c_str());
  trustCertificatesOfEnvironment(t.easy);
  curl_easy_setopt(t.easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeoutMs));
  curl_easy_setopt(t.easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.easy, CURLOPT_BUFFERSIZE, ReceiveBufferSize);
  curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &Response::Transfer::onBody);
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, &Response::Transfer::onHeaderLine);
  curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
  curl_multi_add_handle(t.multi, t.easy);

  for (int attempt = 1;; ++attempt) {
    const auto pump = t.pumpUntil([&t] { return t.unread() > 0 || t.paused; }, options_.receiveTimeoutMs);
    if (pump == Response::Transfer::Pump::TimedOut || pump == Response::Transfer::Pump::Stopped) {
      setFailure(failure, pump == Response::Transfer::Pump::Stopped ? "stopped" : "no response in time");
      return nullptr;
    }
    if (pump == Response::Transfer::Pump::Finished && isRedirectStatus(t.head.statusCode())) {
      const std::optional<std::string> target = redirectOf(t.easy);
      if (!target || !mayFollow(*target, t.redirects)) {
        setFailure(failure, "refused redirect: none named, more than ten, or not to http or https");
        return nullptr;
      }
      t.follow(*target);
      attempt = 0;
      continue;
    }
    if (pump == Response::Transfer::Pump::Ready || t.endedCleanly()) break;
    if (!isConnectFailure(t.result) || attempt >= options_.connectRetries) {
      setFailure(failure, t.failure());
      return nullptr;
    }
    sys::sleepMs(options_.connectBackoffMs);
    t.restart();
  }
  return std::make_unique<Response>(std::move(transfer));
}

}  // namespace quillix::http
