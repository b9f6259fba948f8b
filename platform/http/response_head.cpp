/*
 * Parses an HTTP answer's head one raw line at a time, keeping the status code and the four
 * headers that decide whether a range can be fetched from the same version. It also parses
 * Content-Range values into first, last and an optional total. addLine clears everything at each
 * status line, so after redirects or interim answers only the last answer's headers remain, and
 * for each header only its first occurrence is kept. The accessors read the kept strings when
 * asked: a validator and a check against one, a scan of Accept-Ranges, and the parsed
 * Content-Range.
 */
#include "platform/http/response_head.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace quillix::http {
namespace {

// Upper bound takeNumber checks against, so a long run of digits gives nothing instead of
// overflowing.
constexpr int64_t Largest = std::numeric_limits<int64_t>::max();

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (isBlank(text.front()) || text.front() == '\r' || text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (isBlank(text.back()) || text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// Takes a run of decimal digits off the front of `text`; nothing when there is none or the
// number does not fit.
std::optional<int64_t> takeNumber(std::string_view& text) {
  if (text.empty() || !isDigit(text.front())) return std::nullopt;
  int64_t value = 0;
  while (!text.empty() && isDigit(text.front())) {
    const int digit = text.front() - '0';
    // Checked before multiplying: value * 10 + digit exceeds Largest exactly when value exceeds
    // (Largest - digit) / 10 under integer division.
    if (value > (Largest - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    text.remove_prefix(1);
  }
  return value;
}

bool takeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// "HTTP/1.1 206 Partial Content" or "HTTP/2 200": the three digits after the version.
int statusCodeOf(std::string_view line) {
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return 0;
  std::string_view rest = line.substr(blank + 1);
  const std::optional<int64_t> code = takeNumber(rest);
  // The code must end the line or be followed by a blank, so "200x" gives 0, and "20" or "2000"
  // fall outside 100..999 and give 0.
  return code && *code >= 100 && *code <= 999 && (rest.empty() || isBlank(rest.front())) ? static_cast<int>(*code) : 0;
}

}  // namespace

std::optional<ContentRange> parseContentRange(std::string_view value) {
  constexpr std::string_view Unit = "bytes";
  value = trimmed(value);
  // The value must be longer than "bytes", so value.front() below never reads empty text, and a
  // bare "bytes" is refused.
  if (value.size() <= Unit.size() || !equalsNoCase(value.substr(0, Unit.size()), Unit)) return std::nullopt;
  value.remove_prefix(Unit.size());
  // "bytes 0-499/1234" gives first 0, last 499, total 1234; "bytes=0-499/1234" is refused because
  // '=' is not a blank.
  if (!isBlank(value.front())) return std::nullopt;
  while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
  ContentRange range;
  const std::optional<int64_t> first = takeNumber(value);
  if (!first || !takeChar(value, '-')) return std::nullopt;
  const std::optional<int64_t> last = takeNumber(value);
  if (!last || !takeChar(value, '/')) return std::nullopt;
  range.first = *first;
  range.last = *last;
  // With "*" the total stays empty; otherwise it must exceed last, so "bytes 0-1234/1234" is
  // refused.
  if (!takeChar(value, '*')) {
    range.total = takeNumber(value);
    if (!range.total || range.last >= *range.total) return std::nullopt;
  }
  // Any trailing text, or first above last as in "bytes 9-3/20", makes the whole value unusable.
  if (!value.empty() || range.first > range.last) return std::nullopt;
  return range;
}

void ResponseHead::addLine(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    *this = ResponseHead();
    statusCode_ = statusCodeOf(trimmed(line));
    return;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = trimmed(line.substr(0, colon));
  const std::string_view value = trimmed(line.substr(colon + 1));
  // A field already set is left alone, so a repeated header keeps its first value.
  const auto takeFirst = [&](std::string_view wanted, std::optional<std::string>& field) {
    if (!field && equalsNoCase(name, wanted)) field = std::string(value);
  };
  takeFirst("Accept-Ranges", acceptRanges_);
  takeFirst("Content-Range", contentRange_);
  takeFirst("ETag", etag_);
  takeFirst("Last-Modified", lastModified_);
}

std::string ResponseHead::validator() const {
  // An ETag starting with "W/" is weak and is passed over for Last-Modified; with neither header
  // the result is empty.
  if (etag_ && !etag_->starts_with("W/")) return *etag_;
  return lastModified_.value_or("");
}

bool ResponseHead::hasValidator(std::string_view validator) const {
  // An ETag is a quoted string and a date never starts with a quote.
  const std::optional<std::string>& named = validator.starts_with('"') ? etag_ : lastModified_;
  // The empty check keeps an empty validator from matching a header that arrived with an empty
  // value.
  return !validator.empty() && named == validator;
}

bool ResponseHead::acceptsByteRanges() const {
  std::string_view units = acceptRanges_ ? std::string_view(*acceptRanges_) : std::string_view();
  while (!units.empty()) {
    const size_t comma = units.find(',');
    // For "none, bytes" the first item fails and the second, trimmed, matches; on the last item
    // find gives npos and substr takes the rest.
    if (equalsNoCase(trimmed(units.substr(0, comma)), "bytes")) return true;
    units = comma == std::string_view::npos ? std::string_view() : units.substr(comma + 1);
  }
  return false;
}

std::optional<ContentRange> ResponseHead::contentRange() const {
  // Parsed from the stored text on each call, so a malformed header yields nothing.
  if (!contentRange_) return std::nullopt;
  return parseContentRange(*contentRange_);
}

}  // namespace quillix::http
