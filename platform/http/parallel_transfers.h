#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

struct TransferOutcome {
  uint64_t id = 0;
  bool complete = false;  // a 2xx answer whose whole body (or whole range) reached the sink
  int status = 0;         // the final HTTP status, 0 when none came
  bool refused = false;   // the server's host refused the connection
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

  // Starts a transfer known by `id`. False, with nothing started, when the URL is not http or
  // https or a URL or header holds a control character.
  bool start(uint64_t id, const TransferRequest& request, BodySink sink);

  // Drives every running transfer for at most `waitMs` and returns those that ended meanwhile.
  std::vector<TransferOutcome> step(int waitMs);

  // Ends every running transfer without an outcome; their sinks are not called again.
  void cancelAll();

 private:
  struct Group;
  std::unique_ptr<Group> group_;
};

}  // namespace quillix::http
