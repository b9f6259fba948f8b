#pragma once

// Inside platform/http only: the other layers never see a libcurl type.
#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/http/page_headers.h"
#include "platform/http/response_head.h"
#include "platform/http/transfer_failure.h"

namespace quillix::http {

// What a request asks for besides its URL and header lines.
struct TransferSettings {
  std::string agent;  // the User-Agent unless the header lines bring one; empty for none
  long connectTimeoutMs = 10000;
  long stallSeconds = 30;  // less than a byte a second for this long ends the transfer
  // Each running transfer holds one receive buffer: sixteen of these take what six of 256 KiB took.
  long receiveBufferSize = 96L * 1024;
  std::optional<uint64_t> offset;  // with `length`: only these bytes of the resource
  uint64_t length = 0;
  // With `offset`, when not empty: sent as If-Range, so that a server whose resource no longer has
  // this validator answers with all of it rather than with a range of another version.
  std::string ifRange;
};

// Takes body bytes as they arrive and says how many it took: all of them, 0 to fail the transfer,
// or CURL_WRITEFUNC_PAUSE to have them offered again once the transfer is resumed.
using BodyWriter = std::function<size_t(std::span<const uint8_t> bytes)>;

void initialiseCurlOnce();

// One request as every transfer of this program makes it, a file download and a stream's pieces
// alike, so that the same inputs send the same request: only http and https; on every hop the
// header lines PageHeaders lets go to its URL, and no cache between us and the server; the
// certificates of the environment; the connect timeout and the stall check; the head of the
// answer; libcurl's own words for a failure. Redirects are followed here rather than by libcurl
// (see curl_redirects.h), and their bodies never reach the writer. The owner drives the handle in
// its multi handle.
class CurlTransfer {
 public:
  // The transfer, or why none was made: a URL that is not http or https, a control character in
  // the URL, a header line, the agent or the If-Range validator, a range of no bytes, or no libcurl.
  static std::variant<std::unique_ptr<CurlTransfer>, TransferFailure> create(const std::string& url,
                                                                             std::vector<std::string> headerLines,
                                                                             const TransferSettings& settings,
                                                                             BodyWriter writer);
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;
  ~CurlTransfer();

  CURL* easy() const { return easy_; }
  // The status of the answer under way, 0 before one came.
  int status() const;
  // The head of the last answer, as far as it has come.
  const ResponseHead& head() const { return head_; }

  // After an answer that ended with `result`, outside its multi handle: true when it was a
  // redirect whose body stayed within the limit, whose target libcurl names (an answer cut short
  // names none) and that may be followed; the handle then asks where it points.
  bool followRedirect(CURLcode result);
  // Clears libcurl's words for an earlier failure before the handle runs again.
  void clearFailure() { errorText_[0] = '\0'; }
  // Why the transfer ended with `result`, as libcurl says it.
  TransferFailure failure(CURLcode result) const;

 private:
  CurlTransfer(PageHeaders requestHeaders, BodyWriter writer);

  void setOptions(const std::string& url, const TransferSettings& settings);
  // Points the handle at `url` with the header lines that may go there.
  void aim(const std::string& url);
  static size_t onBody(char* data, size_t, size_t count, void* self);
  static size_t onHeaderLine(char* data, size_t, size_t count, void* self);

  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  PageHeaders requestHeaders_;  // what the first request carried, chosen again for each redirect
  std::string ifRangeLine_;     // goes with every hop, as the range does; empty for none
  BodyWriter writer_;
  ResponseHead head_;
  int redirects_ = 0;
  size_t redirectBytes_ = 0;  // of the body of the redirect being answered, which is dropped
  std::array<char, CURL_ERROR_SIZE> errorText_{};
};

}  // namespace quillix::http
