#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/http/page_headers.h"
#include "platform/http/parallel_transfers.h"
#include "stream/stream_plan.h"

namespace quillix::stream {

// A piece of a stream, the URI of its AES-128 key (empty when it comes in the clear) and the part
// file it goes to.
struct PartRequest {
  Piece piece;
  std::string keyUri;
  std::string path;
};

struct FetchSettings {
  http::PageHeaders pageHeaders;  // the page's own headers; each request takes those that may go to its URL
  int retries = 20;
  // The most bytes one piece may have (0: no bound). A larger piece fails at once, without
  // retries: it stays too large however often it is asked for.
  uint64_t pieceLimit = 0;
};

// DiskFull: a part would have left less than the disk reserve free.
enum class FetchResult { Complete, Failed, Stopped, DiskFull };

// Fetches the pieces of a stream side by side, as many at once as a ConnectionBudget allows, each
// into its own part file, over connections that stay open from one call to the next. A piece whose part file is already on the disk is
// kept as it is. Each key is fetched once per URI. A piece that fails is tried again after a pause that grows with each
// attempt; one that still fails after its retries fails the whole fetch, so that no stream ever has a gap. A piece
// stopped at the disk reserve ends the fetch at once: another try would meet the same disk.
class SegmentFetcher {
 public:
  explicit SegmentFetcher(FetchSettings settings);

  // `partDone(i)` is called once `parts[i]` is whole on the disk, in the order they finish.
  // `stopped` is asked between steps; once it says yes the fetch ends as Stopped.
  FetchResult fetch(std::span<const PartRequest> parts, const std::function<void(size_t)>& partDone,
                    const std::function<bool()>& stopped);

  // A small resource (playlist, manifest, key), with the same retries. One longer than `limit`
  // is not asked for again: its first `limit` + 1 bytes are returned.
  std::optional<std::string> fetchText(const std::string& url, size_t limit, const std::function<bool()>& stopped);
  // The same with fewer retries, for a text the stream does without when it fails.
  std::optional<std::string> fetchText(const std::string& url, size_t limit, const std::function<bool()>& stopped,
                                       int retries);

  // Why the last piece or text that failed did, in words: what the server or the connection said
  // of its last attempt ("the server answered 404 Not Found"), or what kept it from its part file.
  const std::string& failure() const { return failure_; }
  // The failed transfer behind that failure, when a transfer was the cause.
  const std::optional<http::TransferFailure>& failedTransfer() const { return failedTransfer_; }

 private:
  struct Running;
  class Schedule;
  using RunningParts = std::map<uint64_t, std::unique_ptr<Running>>;

  bool startPart(size_t index, const PartRequest& part, RunningParts& running);
  // Ends every transfer and gives `result`.
  FetchResult stopAll(FetchResult result);
  bool keysReady(std::span<const PartRequest> parts, const std::function<bool()>& stopped);
  void failWith(const http::TransferFailure& failure) {
    failure_ = failure.text();
    failedTransfer_ = failure;
  }

  FetchSettings settings_;
  http::ParallelTransfers transfers_;
  std::map<std::string, std::array<uint8_t, 16>> keyByUri_;
  uint64_t nextId_ = 0;
  uint64_t received_ = 0;  // body bytes of pieces, counted for the budget
  std::string failure_;
  std::optional<http::TransferFailure> failedTransfer_;
};

}  // namespace quillix::stream
