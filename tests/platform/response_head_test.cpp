/*
 * Checks `parseContentRange` on single header values and `ResponseHead`, which is fed a transfer's
 * raw header lines one at a time through `addLine`. Each status line starts a new answer, so a
 * redirect's or a 100 Continue's headers never reach what the head reports. The status code,
 * content range, validator and byte-range acceptance all come from the last answer only. The order
 * of `addLine` calls therefore decides the result.
 */
#include "platform/http/response_head.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillix::http {
namespace {

// The range must be "bytes", a space, then first-last/total, with first ≤ last < total. A total of
// "*" leaves the total empty.
TEST(ParseContentRange, TakesOnlyWellFormedByteRanges) {
  struct Case {
    std::string value;
    std::optional<ContentRange> range;
  };
  // The unit is matched without regard to case, and surrounding blanks and CRLF are ignored. The
  // bounds may reach the largest int64. Rejected are: an unsatisfied "*" range, last equal to
  // total, first above last, open ends, trailing text, "=", other units, overflow, a sign, and
  // empty input.
  const std::vector<Case> cases = {
      {"bytes 100-199/200", ContentRange{100, 199, 200}},
      {"  Bytes  0-0/*\r\n", ContentRange{0, 0, std::nullopt}},
      {"bytes 9223372036854775806-9223372036854775806/9223372036854775807",
       ContentRange{9223372036854775806, 9223372036854775806, 9223372036854775807}},
      {"bytes */200", std::nullopt},
      {"bytes 100-199/199", std::nullopt},
      {"bytes 200-199/300", std::nullopt},
      {"bytes 100-/200", std::nullopt},
      {"bytes -100/200", std::nullopt},
      {"bytes 1-2/3 extra", std::nullopt},
      {"bytes=1-2/3", std::nullopt},
      {"items 1-2/3", std::nullopt},
      {"bytes 99999999999999999999-1/2", std::nullopt},
      {"bytes +1-2/3", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseContentRange(c.value), c.range) << c.value;
}

TEST(ResponseHead, KeepsOnlyTheLastAnswerOfATransfer) {
  ResponseHead head;
  // A 302 with its own range, then a 100 Continue, then an HTTP/2 206 with an empty reason. Names
  // match without case, a missing space after the colon is accepted, and a second Content-Range in
  // the same answer is ignored.
  for (const char* line : {"HTTP/1.1 302 Found\r\n", "Content-Range: bytes 0-9/10\r\n", "Location: /v\r\n", "\r\n",
                           "HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/2 206 \r\n",
                           "content-range:bytes 500-999/1000\r\n", "Content-Range: bytes 0-999/1000\r\n", "\r\n"}) {
    head.addLine(line);
  }
  EXPECT_EQ(head.statusCode(), 206);
  EXPECT_EQ(head.contentRange(), (ContentRange{500, 999, 1000})) << "the first Content-Range of the last answer";

  // A new status line alone already clears the range, before any blank line ends the answer.
  head.addLine("HTTP/1.1 206 Partial Content\r\n");
  EXPECT_EQ(head.contentRange(), std::nullopt);
  // A status code that is not all digits is reported as 0.
  head.addLine("HTTP/1.1 2x6 Broken\r\n");
  EXPECT_EQ(head.statusCode(), 0);
}

// An If-Range can name only a strong ETag; a weak one gives way to the date, and a redirect's
// validator is not the file's.
TEST(ResponseHead, ValidatorIsTheStrongEtagElseTheDateOfTheLastAnswer) {
  // A strong ETag wins over the date, a weak one falls back to Last-Modified, and a weak one alone
  // gives "". An ETag from a redirect is dropped when the final answer has none.
  const struct {
    std::vector<const char*> lines;
    std::string validator;
  } cases[] = {
      {{"HTTP/1.1 200 OK\r\n", "ETag: \"5f3e-1e8480\"\r\n", "Last-Modified: Sun, 13 Dec 2026 10:00:00 GMT\r\n"},
       "\"5f3e-1e8480\""},
      {{"HTTP/1.1 200 OK\r\n", "etag: W/\"weak\"\r\n", "last-modified:Sun, 13 Dec 2026 10:00:00 GMT\r\n"},
       "Sun, 13 Dec 2026 10:00:00 GMT"},
      {{"HTTP/1.1 200 OK\r\n", "ETag: W/\"weak\"\r\n"}, ""},
      {{"HTTP/1.1 302 Found\r\n", "ETag: \"redirect\"\r\n", "\r\n", "HTTP/1.1 200 OK\r\n"}, ""},
  };
  for (const auto& c : cases) {
    ResponseHead head;
    for (const char* line : c.lines) head.addLine(line);
    EXPECT_EQ(head.validator(), c.validator) << c.lines.size();
  }
}

// The "bytes" token may appear anywhere in the comma list, in any case and with blanks. "none"
// next to it does not cancel it, and "bytesx" or "xbytes" does not count. A redirect's header is
// not carried over.
TEST(ResponseHead, AcceptsByteRangesOnlyWhenItsAcceptRangesListsBytes) {
  const struct {
    std::vector<const char*> lines;
    bool accepts;
  } cases[] = {
      {{"HTTP/1.1 200 OK\r\n", "Accept-Ranges: bytes\r\n"}, true},
      {{"HTTP/1.1 200 OK\r\n", "accept-ranges:  Bytes \r\n"}, true},
      {{"HTTP/1.1 200 OK\r\n", "Accept-Ranges: seconds, bytes\r\n"}, true},
      {{"HTTP/1.1 200 OK\r\n", "Accept-Ranges: none, seconds, frames, pages, bytes\r\n"}, true},
      {{"HTTP/1.1 200 OK\r\n", "Accept-Ranges: none\r\n"}, false},
      {{"HTTP/1.1 200 OK\r\n", "Accept-Ranges: bytesx, xbytes\r\n"}, false},
      {{"HTTP/1.1 200 OK\r\n"}, false},
      {{"HTTP/1.1 302 Found\r\n", "Accept-Ranges: bytes\r\n", "\r\n", "HTTP/1.1 200 OK\r\n"}, false},
  };
  for (const auto& c : cases) {
    ResponseHead head;
    for (const char* line : c.lines) head.addLine(line);
    EXPECT_EQ(head.acceptsByteRanges(), c.accepts) << c.lines.back();
  }
}

// A quoted validator is an ETag, any other a date: a date matches while the ETag is another.
TEST(ResponseHead, HasAValidatorWhenItsEtagOrItsDateIsThatValidator) {
  // `hasValidator` compares a quoted value with the ETag and any other value with Last-Modified.
  ResponseHead head;
  for (const char* line :
       {"HTTP/1.1 206 Partial Content\r\n", "ETag: \"v2\"\r\n", "Last-Modified: Sun, 13 Dec 2026 10:00:00 GMT\r\n"}) {
    head.addLine(line);
  }
  EXPECT_TRUE(head.hasValidator("\"v2\""));
  EXPECT_TRUE(head.hasValidator("Sun, 13 Dec 2026 10:00:00 GMT"));
  EXPECT_FALSE(head.hasValidator("\"v1\""));
  EXPECT_FALSE(head.hasValidator("Sat, 12 Dec 2026 10:00:00 GMT"));
  // Blank ETag and Last-Modified values give no validator, so even "" matches nothing.
  ResponseHead empty;
  empty.addLine("HTTP/1.1 206 Partial Content\r\n");
  empty.addLine("ETag: \r\n");
  empty.addLine("Last-Modified:\r\n");
  EXPECT_FALSE(empty.hasValidator("")) << "no validator names no version";
}

}  // namespace
}  // namespace quillix::http
