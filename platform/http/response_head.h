#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillix::http {

// The bytes a partial answer carries, from "Content-Range: bytes first-last/total" ("*" for an
// unknown total).
struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  std::optional<int64_t> total;
  bool operator==(const ContentRange&) const = default;
};

// A byte range as a Content-Range value gives it; nothing unless it is a well-formed range of
// bytes with first <= last < total.
std::optional<ContentRange> parseContentRange(std::string_view value);

// The head of the answer a transfer ends with, fed one raw line at a time as it arrives. Every
// status line starts a new head, so that redirects and interim answers leave nothing behind.
class ResponseHead {
 public:
  void addLine(std::string_view line);

  // The status code of the last status line; 0 before one arrived or when it has none.
  int statusCode() const { return statusCode_; }
  // The first Content-Range of the head, when it holds a usable byte range.
  std::optional<ContentRange> contentRange() const;
  // What names this version of the resource for an If-Range: the ETag unless it is weak (a weak
  // one never matches a range), else the Last-Modified date; empty when the head has neither.
  std::string validator() const;
  // Whether this answer comes from the version `validator` names: its ETag is `validator` when
  // that is an ETag (quoted), else its Last-Modified date is. Never for an empty validator.
  bool hasValidator(std::string_view validator) const;
  // Whether the Accept-Ranges header lists "bytes".
  bool acceptsByteRanges() const;

 private:
  int statusCode_ = 0;
  std::optional<std::string> acceptRanges_;
  std::optional<std::string> contentRange_;
  std::optional<std::string> etag_;
  std::optional<std::string> lastModified_;
};

}  // namespace quillix::http
