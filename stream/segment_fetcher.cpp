#include "stream/segment_fetcher.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

#include "platform/http/connection_budget.h"
#include "platform/http/http_status.h"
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

http::TransferRequest requestFor(const Piece& piece, const http::PageHeaders& pageHeaders) {
  http::TransferRequest request{.url = piece.url, .headerLines = pageHeaders.linesFor(piece.url)};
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

// The pause before attempt `attempt` (1 for the first retry): half a second more each time, at
// most five seconds.
int64_t retryPauseMs(int attempt) { return std::min<int64_t>(PauseStepMs * attempt, LongestPauseMs); }

}  // namespace

// A piece on its way: the file its bytes go to, decrypted on the way when the piece is encrypted.
struct SegmentFetcher::Running {
  size_t index = 0;
  PartFile file;
  std::unique_ptr<Aes128CbcDecryptor> decryptor;
  uint64_t limit = 0;  // 0: no bound
  uint64_t received = 0;
  bool tooLarge = false;

  bool take(std::span<const uint8_t> bytes) {
    received += bytes.size();
    if (limit != 0 && received > limit) {
      tooLarge = true;
      return false;
    }
    return decryptor ? decryptor->update(bytes, toFile()) : file.append(bytes);
  }

  // The padding is checked only once the whole body is in, before the part file takes its name,
  // so a piece that fails it leaves no part file behind. Nothing once the piece is whole in its
  // part file; else why it is not.
  std::optional<std::string> finish() {
    if (decryptor && !decryptor->finish(toFile())) return "it does not decrypt with its key";
    if (!file.commit()) return "its part file could not be saved";
    return std::nullopt;
  }

  PlainSink toFile() {
    return [this](std::span<const uint8_t> plain) { return file.append(plain); };
  }
};

SegmentFetcher::SegmentFetcher(FetchSettings settings) : settings_(std::move(settings)) {}

std::optional<std::string> SegmentFetcher::fetchText(const std::string& url, size_t limit,
                                                     const std::function<bool()>& stopped) {
  return fetchText(url, limit, stopped, settings_.retries);
}

std::optional<std::string> SegmentFetcher::fetchText(const std::string& url, size_t limit,
                                                     const std::function<bool()>& stopped, int retries) {
  const http::TransferRequest request{.url = url, .headerLines = settings_.pageHeaders.linesFor(url)};
  for (int attempt = 0; attempt <= retries; ++attempt) {
    if (attempt > 0 && !pauseUnlessStopped(retryPauseMs(attempt), stopped)) return std::nullopt;
    std::string text;
    bool tooLong = false;
    const uint64_t id = ++nextId_;
    const std::optional<http::TransferFailure> refused =
        transfers_.start(id, request, [&](std::span<const uint8_t> bytes) {
          const size_t room = limit + 1 - text.size();
          text.append(reinterpret_cast<const char*>(bytes.data()), std::min(room, bytes.size()));
          tooLong = text.size() > limit;
          return !tooLong;
        });
    if (refused) {
      failWith(*refused);
      return std::nullopt;
    }
    std::vector<http::TransferOutcome> ended;
    while (ended.empty()) {
      if (stopped()) {
        transfers_.cancelAll();
        return std::nullopt;
      }
      ended = transfers_.step(StepMs);
    }
    // A text beyond the limit stays beyond it: its first `limit` + 1 bytes tell the reader so.
    if (!ended.front().failure || tooLong) return text;
    failWith(*ended.front().failure);
  }
  return std::nullopt;
}

bool SegmentFetcher::keysReady(std::span<const PartRequest> parts, const std::function<bool()>& stopped) {
  for (const PartRequest& part : parts) {
    const std::string& uri = part.keyUri;
    if (uri.empty() || keyByUri_.contains(uri)) continue;
    const std::optional<std::string> key = fetchText(uri, KeySize, stopped);
    if (!key) return false;
    if (key->size() != KeySize) {
      failedTransfer_.reset();
      failure_ = "its key is not " + std::to_string(KeySize) + " bytes long";
      return false;
    }
    std::array<uint8_t, KeySize> bytes{};
    std::memcpy(bytes.data(), key->data(), KeySize);
    keyByUri_.emplace(uri, bytes);
  }
  return true;
}

// Which piece goes next: one whose retry pause is over first, then the next that never ran.
class SegmentFetcher::Schedule {
 public:
  Schedule(size_t count, int retries) : attempts_(count, 0), retries_(retries) {}

  void add(size_t index) { waiting_.push_back(index); }
  bool empty() const { return waiting_.empty() && retryAt_.empty(); }

  std::optional<size_t> next() {
    if (!retryAt_.empty() && retryAt_.begin()->first <= sys::tickMs()) {
      const size_t index = retryAt_.begin()->second;
      retryAt_.erase(retryAt_.begin());
      return index;
    }
    if (waiting_.empty()) return std::nullopt;
    const size_t index = waiting_.front();
    waiting_.pop_front();
    return index;
  }

  // False once the piece has used up its retries.
  bool retryLater(size_t index) {
    if (++attempts_[index] > retries_) return false;
    retryAt_.emplace(sys::tickMs() + retryPauseMs(attempts_[index]), index);
    return true;
  }

 private:
  std::deque<size_t> waiting_;
  std::multimap<int64_t, size_t> retryAt_;
  std::vector<int> attempts_;
  int retries_;
};

bool SegmentFetcher::startPart(size_t index, const PartRequest& part, RunningParts& running) {
  auto piece = std::make_unique<Running>();
  piece->index = index;
  piece->limit = settings_.pieceLimit;
  if (!part.keyUri.empty()) {
    piece->decryptor = std::make_unique<Aes128CbcDecryptor>(keyByUri_.at(part.keyUri), part.piece.iv);
  }
  Running* sink = piece.get();
  const uint64_t id = ++nextId_;
  if (!piece->file.open(part.path)) {
    failedTransfer_.reset();
    failure_ = "cannot create its part file " + part.path;
    return false;
  }
  const std::optional<http::TransferFailure> refused =
      transfers_.start(id, requestFor(part.piece, settings_.pageHeaders), [this, sink](std::span<const uint8_t> bytes) {
        received_ += bytes.size();
        return sink->take(bytes);
      });
  if (refused) {
    failWith(*refused);
    return false;
  }
  running.emplace(id, std::move(piece));
  return true;
}

FetchResult SegmentFetcher::stopAll(FetchResult result) {
  transfers_.cancelAll();
  return result;
}

FetchResult SegmentFetcher::fetch(std::span<const PartRequest> parts, const std::function<void(size_t)>& partDone,
                                  const std::function<bool()>& stopped) {
  if (!keysReady(parts, stopped)) return stopped() ? FetchResult::Stopped : FetchResult::Failed;
  Schedule schedule(parts.size(), settings_.retries);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (sys::fileExists(parts[i].path)) {
      partDone(i);
    } else {
      schedule.add(i);
    }
  }
  RunningParts running;
  http::ConnectionBudget budget;
  while (!schedule.empty() || !running.empty()) {
    if (stopped()) return stopAll(FetchResult::Stopped);
    while (running.size() < budget.limit()) {
      const std::optional<size_t> next = schedule.next();
      if (!next) break;
      // A refused URL or a folder that takes no file never mends.
      if (!startPart(*next, parts[*next], running)) return stopAll(FetchResult::Failed);
    }
    if (running.empty()) {
      sys::sleepMs(StepMs);
      continue;
    }
    received_ = 0;
    const std::vector<http::TransferOutcome> ended = transfers_.step(StepMs);
    budget.received(received_);
    budget.tick(sys::tickMs(), running.size());
    for (const http::TransferOutcome& outcome : ended) {
      auto node = running.extract(outcome.id);
      if (node.empty()) continue;
      Running& piece = *node.mapped();
      const std::optional<std::string> unfinished = outcome.failure ? outcome.failure->text() : piece.finish();
      if (!unfinished) {
        partDone(piece.index);
        continue;
      }
      if (piece.file.reserveReached()) return stopAll(FetchResult::DiskFull);
      piece.file.discard();
      if (piece.tooLarge) {
        failedTransfer_.reset();
        failure_ = "it is larger than " + std::to_string(settings_.pieceLimit) + " bytes";
        return stopAll(FetchResult::Failed);
      }
      failure_ = *unfinished;
      failedTransfer_ = outcome.failure;
      if (outcome.failure && http::isPushBack(*outcome.failure)) budget.pushedBack(running.size());
      // A range outside the resource stays outside it however often it is asked for.
      const bool outsideResource = outcome.failure && outcome.failure->status == http::status::RangeNotSatisfiable;
      if (outsideResource || !schedule.retryLater(piece.index)) return stopAll(FetchResult::Failed);
    }
  }
  return FetchResult::Complete;
}

}  // namespace quillix::stream
