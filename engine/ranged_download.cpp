#include "engine/ranged_download.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "engine/failure_sentence.h"
#include "engine/host_connections.h"
#include "platform/http/connection_budget.h"
#include "platform/http/http_status.h"
#include "platform/http/page_headers.h"
#include "platform/http/parallel_transfers.h"
#include "platform/sys/time_service.h"

namespace quillix {
namespace {

using Kind = http::TransferFailure::Kind;
using Span = std::pair<uint64_t, uint64_t>;  // [first, end)

constexpr int StepMs = 100;
constexpr uint64_t SmallestRange = uint64_t{1} << 20;
constexpr uint64_t LargestRange = uint64_t{16} << 20;

// The bytes not yet asked for, in file order, and the rests of failed ranges. Each range takes a
// share of what is left, so that ranges shrink towards the end of the file and the last ones end
// close together. After a range failed no range starts until its pause is over, so that a server
// or a network that fails every range uses up the job's retries pause after pause, not at once.
class RangesToAsk {
 public:
  // With `rangeBytes` each range is that long; else a share of what is left for `connections`.
  RangesToAsk(std::vector<Span> holes, size_t connections, uint64_t rangeBytes)
      : holes_(std::move(holes)), share_(2 * connections), rangeBytes_(rangeBytes) {}

  bool empty() const { return holes_.empty() && again_.empty(); }

  std::optional<Span> next() {
    if (sys::tickMs() < pausedUntilMs_) return std::nullopt;
    if (!again_.empty()) {
      const Span rest = again_.front();
      again_.pop_front();
      return rest;
    }
    if (holes_.empty()) return std::nullopt;
    Span& hole = holes_.front();
    const uint64_t size = std::min(hole.second - hole.first, rangeSize());
    const Span range{hole.first, hole.first + size};
    hole.first += size;
    if (hole.first == hole.second) holes_.erase(holes_.begin());
    return range;
  }

  void askAgain(Span rest, int64_t pauseMs) {
    again_.push_back(rest);
    pausedUntilMs_ = sys::tickMs() + pauseMs;
  }

 private:
  uint64_t rangeSize() const {
    if (rangeBytes_ > 0) return rangeBytes_;
    uint64_t left = 0;
    for (const Span& hole : holes_) left += hole.second - hole.first;
    return std::clamp<uint64_t>(left / share_, SmallestRange, LargestRange);
  }

  std::vector<Span> holes_;
  std::deque<Span> again_;
  int64_t pausedUntilMs_ = 0;
  uint64_t share_;
  uint64_t rangeBytes_;
};

// One range on its way into the file.
struct Running {
  Running(Span range, RangeFile::Writer into, HostConnection held)
      : span(range), writer(std::move(into)), connection(std::move(held)) {}
  Span span;
  RangeFile::Writer writer;
  HostConnection connection;
};

class RangedFetch {
 public:
  RangedFetch(DownloadJob& job, RangeFile& file, const RangedSource& source, size_t maxConnections)
      : job_(job),
        file_(file),
        source_(source),
        origin_(http::originOf(source.urlOf(0, source.total))),
        budget_(maxConnections),
        toAsk_(file.ranges().holes(source.total), maxConnections, source.rangeBytes) {}

  RangedResult run() {
    while (!toAsk_.empty() || !running_.empty()) {
      if (const std::optional<RangedResult> stop = startRanges()) return stopAll(*stop);
      if (running_.empty()) {
        sys::sleepMs(StepMs);
        continue;
      }
      received_ = 0;
      const std::vector<http::TransferOutcome> ended = transfers_.step(StepMs);
      budget_.received(received_);
      budget_.tick(sys::tickMs(), running_.size());
      for (const http::TransferOutcome& outcome : ended) {
        if (const std::optional<RangedResult> stop = end(outcome)) return stopAll(*stop);
      }
      showProgress();
    }
    showProgress();
    return RangedResult::Complete;
  }

 private:
  // Starts ranges while the budget allows more and the file's server has connections left.
  std::optional<RangedResult> startRanges() {
    while (running_.size() < budget_.limit()) {
      HostConnection connection = HostConnection::take(origin_);
      if (!connection) return std::nullopt;
      const std::optional<Span> span = toAsk_.next();
      if (!span) return std::nullopt;
      if (!start(*span, std::move(connection))) return RangedResult::Failed;
    }
    return std::nullopt;
  }

  bool start(Span span, HostConnection connection) {
    auto running = std::make_unique<Running>(span, file_.writer(span.first), std::move(connection));
    http::TransferRequest request{.url = source_.urlOf(span.first, span.second),
                                  .headerLines = source_.headerLines,
                                  .offset = span.first,
                                  .length = span.second - span.first,
                                  .rangeInUrl = !source_.rangeHeader};
    if (source_.rangeHeader) request.version = http::SameVersion{source_.validator, source_.total};
    Running* sink = running.get();
    const uint64_t id = ++nextId_;
    const std::optional<http::TransferFailure> refused =
        transfers_.start(id, request, [this, sink](std::span<const uint8_t> bytes) {
          received_ += bytes.size();
          return sink->writer.write(bytes);
        });
    if (refused) {
      job_.setFailure(failureKindOf(*refused), refused->text(), refused->status);
      return false;
    }
    running_.emplace(id, std::move(running));
    return true;
  }

  // What the end of one range means for the whole file: nothing while the fetch goes on.
  std::optional<RangedResult> end(const http::TransferOutcome& outcome) {
    auto node = running_.extract(outcome.id);
    if (node.empty()) return std::nullopt;
    Running& range = *node.mapped();
    const bool written = range.writer.flush();
    if (file_.reserveReached()) return RangedResult::DiskFull;
    if (!written) {
      job_.setFailure(FailureKind::FileNotWritten, file_.failure());
      return RangedResult::Failed;
    }
    // A range whose every byte reached the file is whole, however its transfer ended after them.
    if (outcome.delivered == range.span.second - range.span.first) return std::nullopt;
    if (outcome.failure && changedOnServer(*outcome.failure)) return RangedResult::Changed;
    const http::TransferFailure failure =
        outcome.failure.value_or(http::TransferFailure{Kind::UnfitBody, http::status::Ok});
    job_.setFailure(failureKindOf(failure), failure.text(), failure.status);
    const Span rest{range.span.first + outcome.delivered, range.span.second};
    // A server that pushes back while it serves other ranges gets fewer at once, not a retry.
    if (http::isPushBack(failure) && !running_.empty()) {
      budget_.pushedBack(running_.size());
      toAsk_.askAgain(rest, DownloadRetryPauseMs);
      return std::nullopt;
    }
    job_.retryCount += 1;
    if (job_.retryCount > DownloadRetryLimit) return RangedResult::Failed;
    toAsk_.askAgain(rest, DownloadRetryPauseMs);
    return std::nullopt;
  }

  // A range answered by the whole file, by another version of it, or refused as beyond its end.
  static bool changedOnServer(const http::TransferFailure& failure) {
    return failure.kind == Kind::OtherVersion || failure.status == http::status::RangeNotSatisfiable;
  }

  RangedResult stopAll(RangedResult result) {
    transfers_.cancelAll();
    for (auto& [id, range] : running_) range->writer.flush();
    running_.clear();
    showProgress();
    return result;
  }

  void showProgress() { job_.doneBytes = listNumber(file_.wholeBytes()); }

  DownloadJob& job_;
  RangeFile& file_;
  const RangedSource& source_;
  const std::string origin_;
  http::ConnectionBudget budget_;
  RangesToAsk toAsk_;
  http::ParallelTransfers transfers_;
  std::map<uint64_t, std::unique_ptr<Running>> running_;
  uint64_t nextId_ = 0;
  uint64_t received_ = 0;
};

}  // namespace

RangedResult fetchRanges(DownloadJob& job, RangeFile& file, const RangedSource& source, size_t maxConnections) {
  return RangedFetch(job, file, source, maxConnections).run();
}

}  // namespace quillix
