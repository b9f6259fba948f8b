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

// One GET of a transfer group: a whole resource, or `length` bytes from `offset`.
struct TransferRequest {
  std::string url;
  std::vector<std::string> headerLines;  // "Name: value", each without CR or LF
  std::optional<uint64_t> offset;
  uint64_t length = 0;  // with `offset` only
};

// Takes the body as it arrives; false stops the transfer as failed (a full disk, a body too long).
using BodySink = std::function<bool(std::span<const uint8_t> bytes)>;

// How a transfer ended: complete (a 2xx answer whose whole body, or whole range, reached the
// sink), or with the reason it is not.
struct TransferOutcome {
  uint64_t id = 0;
  std::optional<TransferFailure> failure;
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
