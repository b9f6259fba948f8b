#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/http/response_head.h"
#include "platform/http/transfer_failure.h"

namespace quillix::http {

struct SessionOptions {
  std::string agent;  // the User-Agent value, unless the extra header lines bring their own
  int connectTimeoutMs = 10000;
  int receiveTimeoutMs = 60000;      // from the request until the response head
  int dataReceiveTimeoutMs = 60000;  // longest wait for the next body bytes
  int connectRetries = 1;            // connection attempts per request
  int connectBackoffMs = 0;          // pause between two connection attempts
  // Asked at least every 100 ms while a request or a read waits; once it says yes the transfer
  // ends at once and its connection is closed, whatever the server is still sending. A deadline
  // for the whole transfer goes here too.
  std::function<bool()> stopped{};
};

// One response being received. It owns its connection; reads block.
class Response {
 public:
  struct Transfer;
  explicit Response(std::unique_ptr<Transfer> transfer);
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();

  int statusCode() const;
  // The announced body length, or -1 when the response announces none.
  int64_t contentLength() const;
  // The byte range a partial answer says it carries; nothing when it names none that is usable.
  std::optional<ContentRange> contentRange() const;
  // The ETag or Last-Modified an If-Range can name; empty when the response has neither.
  std::string validator() const;
  // Whether the response says the server takes byte ranges (Accept-Ranges lists "bytes").
  bool acceptsByteRanges() const;
  // Waits until `buffer` is full or the body has ended and returns the count, 0 once the body has
  // ended. Nothing when the transfer failed or was stopped; bytes received before that are
  // returned first.
  std::optional<size_t> read(std::span<uint8_t> buffer);
  // After a read that returned nothing: why the transfer failed.
  TransferFailure failure() const;
  void close();

 private:
  std::unique_ptr<Transfer> transfer_;
};

// What Session::open gives: the response, or why there is none.
struct Opened {
  std::unique_ptr<Response> response;  // empty when the request failed
  TransferFailure failure;             // why, when there is no response
};

// Requests with fixed options. Each request gets a connection of its own, without any cache.
class Session {
 public:
  explicit Session(SessionOptions options);

  // Sends a GET for `url` with the extra header lines ("Name: value", each without its line end)
  // and waits for the response. Only http and https are spoken, also when following redirects (at
  // most 10), and every hop, the first too, carries the lines as PageHeaders lets them go to its
  // URL; a URL or a line with CR, LF or another control character is refused. A redirect is
  // followed only once its answer ended cleanly. An answer with an error status is a response too:
  // its owner decides what it means.
  Opened open(const std::string& url, std::vector<std::string> headerLines) const;

 private:
  SessionOptions options_;
};

}  // namespace quillix::http
