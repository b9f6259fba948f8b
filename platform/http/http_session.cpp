#include "platform/http/http_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "platform/http/curl_transfer.h"
#include "platform/http/http_status.h"
#include "platform/sys/time_service.h"

namespace quillix::http {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = TransferFailure::Kind;

// Body bytes kept ahead of the reader; beyond this the transfer pauses until the reader catches up.
constexpr size_t BodyBufferLimit = size_t{1024} * 1024;
constexpr long ReceiveBufferSize = 256L * 1024;
constexpr int PollSliceMs = 100;
constexpr int MsPerSecond = 1000;

// The stall check gives a second more than the session waits for a head or for the next body
// bytes, so that the session's own deadlines still say when a transfer that brings nothing has
// failed; the check ends a body that trickles in a byte now and then, which they never would.
TransferSettings settingsOf(const SessionOptions& options) {
  const int longestWaitMs = std::max(options.receiveTimeoutMs, options.dataReceiveTimeoutMs);
  TransferSettings settings;
  settings.agent = options.agent;
  settings.connectTimeoutMs = options.connectTimeoutMs;
  settings.stallSeconds = (longestWaitMs + MsPerSecond - 1) / MsPerSecond + 1;
  settings.receiveBufferSize = ReceiveBufferSize;
  return settings;
}

bool isConnectFailure(CURLcode code) {
  return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_OPERATION_TIMEDOUT;
}

Opened failed(Kind kind) { return {nullptr, TransferFailure{kind}}; }

}  // namespace

// A libcurl transfer driven step by step, so that the body can be read in blocking pieces.
struct Response::Transfer {
  CURLM* multi = nullptr;
  std::unique_ptr<CurlTransfer> curl;
  std::vector<uint8_t> body;
  size_t readPosition = 0;
  bool paused = false;
  bool finished = false;
  bool timedOut = false;
  bool stopped = false;  // ended by the owner's `stopped`, not by the server
  std::function<bool()> stopRequested;
  CURLcode result = CURLE_OK;
  int dataReceiveTimeoutMs = 0;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { release(); }

  void release() {
    if (multi != nullptr && curl != nullptr) curl_multi_remove_handle(multi, curl->easy());
    curl.reset();
    if (multi != nullptr) curl_multi_cleanup(multi);
    multi = nullptr;
    finished = true;
  }

  size_t unread() const { return body.size() - readPosition; }

  size_t take(std::span<const uint8_t> bytes) {
    if (unread() > 0 && unread() + bytes.size() > BodyBufferLimit) {
      paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (unread() == 0) {
      body.clear();
      readPosition = 0;
    }
    body.insert(body.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }

  void collectFinished() {
    int remaining = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &remaining)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl->easy()) {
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

  TransferFailure failure() const {
    if (stopped) return {Kind::Stopped};
    if (timedOut) return {Kind::NoData};
    if (curl == nullptr) return {Kind::Transport, 0, curl_easy_strerror(result)};
    return curl->failure(result);
  }

  void restart() {
    curl_multi_remove_handle(multi, curl->easy());
    finished = false;
    result = CURLE_OK;
    curl->clearFailure();
    curl_multi_add_handle(multi, curl->easy());
  }

  // Sends the request on to where a redirect points; false when it may not go there.
  bool follow() {
    curl_multi_remove_handle(multi, curl->easy());
    if (!curl->followRedirect(result)) return false;
    restart();
    return true;
  }
};

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::~Response() = default;

int Response::statusCode() const { return transfer_->curl != nullptr ? transfer_->curl->status() : 0; }

int64_t Response::contentLength() const {
  curl_off_t length = -1;
  if (transfer_->curl != nullptr) {
    curl_easy_getinfo(transfer_->curl->easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  }
  return length;
}

std::optional<ContentRange> Response::contentRange() const {
  return transfer_->curl != nullptr ? transfer_->curl->head().contentRange() : std::nullopt;
}

std::string Response::validator() const {
  return transfer_->curl != nullptr ? transfer_->curl->head().validator() : std::string();
}

bool Response::acceptsByteRanges() const {
  return transfer_->curl != nullptr && transfer_->curl->head().acceptsByteRanges();
}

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
      curl_easy_pause(t.curl->easy(), CURLPAUSE_CONT);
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

TransferFailure Response::failure() const { return transfer_->failure(); }

void Response::close() { transfer_->release(); }

Session::Session(SessionOptions options) : options_(std::move(options)) {}

Opened Session::open(const std::string& url, std::vector<std::string> headerLines) const {
  auto transfer = std::make_unique<Response::Transfer>();
  Response::Transfer& t = *transfer;
  t.dataReceiveTimeoutMs = options_.dataReceiveTimeoutMs;
  t.stopRequested = options_.stopped;
  auto created = CurlTransfer::create(url, std::move(headerLines), settingsOf(options_),
                                      [&t](std::span<const uint8_t> bytes) { return t.take(bytes); });
  if (const auto* refused = std::get_if<TransferFailure>(&created)) return {nullptr, *refused};
  t.curl = std::move(std::get<std::unique_ptr<CurlTransfer>>(created));
  t.multi = curl_multi_init();
  if (t.multi == nullptr) return failed(Kind::CannotStart);
  curl_multi_add_handle(t.multi, t.curl->easy());

  for (int attempt = 1;; ++attempt) {
    const auto pump = t.pumpUntil([&t] { return t.unread() > 0 || t.paused; }, options_.receiveTimeoutMs);
    if (pump == Response::Transfer::Pump::TimedOut) return failed(Kind::NoResponse);
    if (pump == Response::Transfer::Pump::Stopped) return failed(Kind::Stopped);
    if (pump == Response::Transfer::Pump::Finished && isRedirectStatus(t.curl->status())) {
      if (!t.follow()) return failed(Kind::RefusedRedirect);
      attempt = 0;
      continue;
    }
    if (pump == Response::Transfer::Pump::Ready || t.endedCleanly()) break;
    if (!isConnectFailure(t.result) || attempt >= options_.connectRetries) return {nullptr, t.failure()};
    sys::sleepMs(options_.connectBackoffMs);
    t.restart();
  }
  return {std::make_unique<Response>(std::move(transfer)), {}};
}

}  // namespace quillix::http
