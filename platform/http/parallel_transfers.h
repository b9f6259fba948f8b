#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/http/transfer_failure.h"

namespace quillix::http {

// The version of a resource that a range must come from, as its first answer named it: its
// validator (ResponseHead::validator: the strong ETag, else the Last-Modified date) and its length.
struct SameVersion {
  std::string validator;
  uint64_t total = 0;
};

// One GET of a transfer group: a whole resource, or `length` bytes from `offset`. A partial answer
// must name exactly that range in its Content-Range, else the transfer fails as UnfitBody; a whole
// answer to a range has its bytes before the range skipped.
struct TransferRequest {
  std::string url;
  std::vector<std::string> headerLines;  // "Name: value", each without CR or LF
  std::optional<uint64_t> offset{};
  uint64_t length = 0;  // with `offset` only
  // With `offset` only: the range is asked for with If-Range, and only a partial answer of exactly
  // that range of `total` bytes with the same validator is taken. Any other answer, a whole one
  // too, fails as OtherVersion: the bytes would not fit those taken from the first answer.
  std::optional<SameVersion> version{};
  // With `offset` only: the URL itself names the range (a player's piece in its query), so no
  // Range header is sent; the answer, whatever its status, must still name exactly that range in
  // its Content-Range, and may bring no byte beyond it.
  bool rangeInUrl = false;
};

// Takes the body as it arrives; false stops the transfer as failed (a full disk, a body too long).
using BodySink = std::function<bool(std::span<const uint8_t> bytes)>;

// How a transfer ended: complete (a 2xx answer whose whole body, or whole range, reached the
// sink), or with the reason it is not. An answer refused for its head handed nothing to the sink.
struct TransferOutcome {
  uint64_t id = 0;
  std::optional<TransferFailure> failure;
  uint64_t delivered = 0;  // body bytes handed to the sink, so that a failed range can go on from there
};

// Transfers that run side by side over one shared pool of kept-alive connections (HTTP/2 streams
// where an https server offers them). Only http and https are spoken, also on redirects, and every
// hop, the first too, carries the request's header lines as PageHeaders lets them go to its URL. Bodies are
// handed to their sinks as they arrive and never kept here, so memory does not grow with the size
// of what is fetched.
class ParallelTransfers {
 public:
  ParallelTransfers();
  ParallelTransfers(const ParallelTransfers&) = delete;
  ParallelTransfers& operator=(const ParallelTransfers&) = delete;
  ~ParallelTransfers();

  // Starts a transfer known by `id`. Nothing when it started; else why not (a URL that is not
  // http or https, a control character in the URL or a header, a range of no bytes), and nothing
  // was started.
  std::optional<TransferFailure> start(uint64_t id, const TransferRequest& request, BodySink sink);

  // Drives every running transfer for at most `waitMs` and returns those that ended meanwhile.
  std::vector<TransferOutcome> step(int waitMs);

  // Ends every running transfer without an outcome; their sinks are not called again.
  void cancelAll();

 private:
  struct Group;
  std::unique_ptr<Group> group_;
};

}  // namespace quillix::http
