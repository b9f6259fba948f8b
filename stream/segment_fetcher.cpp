#include "stream/segment_fetcher.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

#include "platform/sys/files.h"
#include "platform/sys/time_service.h"
#include "stream/aes128.h"
#include "stream/part_file.h"

namespace quillix::stream {
namespace {

constexpr int StepMs = 100;
constexpr int64_t PauseStepMs = 500;
constexpr int64_t LongestPauseMs = 5000;
constexpr size_t KeySize = 16;
constexpr int RangeNotSatisfiable = 416;
// An encrypted segment is decrypted whole, so its size is bounded; no real segment comes near it.
constexpr size_t EncryptedSegmentLimit = size_t{256} * 1024 * 1024;

http::TransferRequest requestFor(const Piece& piece, const std::vector<std::string>& headerLines) {
  http::TransferRequest request{piece.url, headerLines, std::nullopt, 0};
  if (piece.range) {
    request.offset = piece.range->offset;
    request.length = piece.range->length;
  }
  return request;
}

// Waits for `pauseMs`, in short steps so that a stop is noticed; false when stopped meanwhile.
bool pauseUnlessStopped(int64_t pauseMs, const std::function<bool()>& stopped) {
  const int64_t until = sys::tickMs() + pauseMs;
  while (sys::tickMs() < until) {
    if (stopped()) return false;
    sys::sleepMs(std::min<int64_t>(StepMs, until - sys::tickMs()));
  }
  return !stopped();
}

}  // namespace

int64_t retryPauseMs(int attempt) { return std::min<int64_t>(PauseStepMs * attempt, LongestPauseMs); }

// A piece on its way: the file its bytes go to, or the ciphertext gathered for decryption.
struct SegmentFetcher::Running {
  size_t index = 0;
  PartFile file;
  std::vector<uint8_t> cipher;
  bool encrypted = false;

  bool take(std::span<const uint8_t> bytes) {
    if (!encrypted) return file.append(bytes);
    if (cipher.size() + bytes.size() > EncryptedSegmentLimit) return false;
    cipher.insert(cipher.end(), bytes.begin(), bytes.end());
    return true;
  }
};

SegmentFetcher::SegmentFetcher(FetchSettings settings) : settings_(std::move(settings)) {}

std::optional<std::string> SegmentFetcher::fetchText(const std::string& url, size_t limit,
                                                     const std::function<bool()>& stopped) {
  const http::TransferRequest request{url, settings_.headerLines, std::nullopt, 0};
  for (int attempt = 0; attempt <= settings_.retries; ++attempt) {
    if (attempt > 0 && !pauseUnlessStopped(retryPauseMs(attempt), stopped)) return std::nullopt;
    std::string text;
    bool tooLong = false;
    const uint64_t id = ++nextId_;
    const bool started = transfers_.start(id, request, [&](std::span<const uint8_t> bytes) {
      const size_t room = limit + 1 - text.size();
      text.append(reinterpret_cast<const char*>(bytes.data()), std::min(room, bytes.size()));
      tooLong = text.size() > limit;
      return !tooLong;
    });
    if (!started) return std::nullopt;
    std::vector<http::TransferOutcome> ended;
    while (ended.empty()) {
      if (stopped()) {
        transfers_.cancelAll();
        return std::nullopt;
      }
      ended = transfers_.step(StepMs);
    }
    // A text beyond the limit stays beyond it: its first `limit` + 1 bytes tell the reader so.
    if (ended.front().complete || tooLong) return text;
  }
  return std::nullopt;
}

bool SegmentFetcher::keysReady(std::span<const PartRequest> parts, const std::function<bool()>& stopped) {
  for (const PartRequest& part : parts) {
    const std::string& uri = part.keyUri;
    if (uri.empty() || keyByUri_.contains(uri)) continue;
    const std::optional<std::string> key = fetchText(uri, KeySize, stopped);
    if (!key || key->size() != KeySize) return false;
    std::array<uint8_t, KeySize> bytes{};
    std::memcpy(bytes.data(), key->data(), KeySize);
    keyByUri_.emplace(uri, bytes);
  }
  return true;
}

bool SegmentFetcher::finishPart(const PartRequest& part, Running& running) {
  if (running.encrypted) {
    const std::array<uint8_t, KeySize>& key = keyByUri_.at(part.keyUri);
    std::vector<uint8_t> plain;
    if (!decryptAes128Cbc(key, part.piece.iv, running.cipher, plain) || !running.file.append(plain)) return false;
  }
  return running.file.commit();
}

FetchResult SegmentFetcher::fetch(std::span<const PartRequest> parts, const std::function<void(size_t)>& partDone,
                                  const std::function<bool()>& stopped) {
  if (!keysReady(parts, stopped)) return stopped() ? FetchResult::Stopped : FetchResult::Failed;
  std::deque<size_t> waiting;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (sys::fileExists(parts[i].path)) {
      partDone(i);
    } else {
      waiting.push_back(i);
    }
  }
  std::vector<int> attempts(parts.size(), 0);
  std::multimap<int64_t, size_t> retryAt;
  std::map<uint64_t, std::unique_ptr<Running>> running;
  const auto fail = [this](FetchResult result) {
    transfers_.cancelAll();
    return result;
  };
  while (!waiting.empty() || !retryAt.empty() || !running.empty()) {
    if (stopped()) return fail(FetchResult::Stopped);
    while (running.size() < static_cast<size_t>(settings_.parallel)) {
      size_t next = 0;
      if (!retryAt.empty() && retryAt.begin()->first <= sys::tickMs()) {
        next = retryAt.begin()->second;
        retryAt.erase(retryAt.begin());
      } else if (!waiting.empty()) {
        next = waiting.front();
        waiting.pop_front();
      } else {
        break;
      }
      auto piece = std::make_unique<Running>();
      piece->index = next;
      piece->encrypted = !parts[next].keyUri.empty();
      Running* sink = piece.get();
      const uint64_t id = ++nextId_;
      if (!piece->file.open(parts[next].path) ||
          !transfers_.start(id, requestFor(parts[next].piece, settings_.headerLines),
                            [sink](std::span<const uint8_t> bytes) { return sink->take(bytes); })) {
        return fail(FetchResult::Failed);  // a refused URL or an unwritable folder never mends
      }
      running.emplace(id, std::move(piece));
    }
    if (running.empty()) {
      sys::sleepMs(StepMs);
      continue;
    }
    for (const http::TransferOutcome& outcome : transfers_.step(StepMs)) {
      auto node = running.extract(outcome.id);
      if (node.empty()) continue;
      Running& piece = *node.mapped();
      if (outcome.complete && finishPart(parts[piece.index], piece)) {
        partDone(piece.index);
        continue;
      }
      piece.file.discard();
      // A range outside the resource stays outside it however often it is asked for.
      if (outcome.status == RangeNotSatisfiable || ++attempts[piece.index] > settings_.retries) {
        return fail(FetchResult::Failed);
      }
      retryAt.emplace(sys::tickMs() + retryPauseMs(attempts[piece.index]), piece.index);
    }
  }
  return FetchResult::Complete;
}

}  // namespace quillix::stream
