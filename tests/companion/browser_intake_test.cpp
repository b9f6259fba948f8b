/*
 * Tests how the companion takes in what the browser extension forwards. Messages are parsed into a
 * BrowserRequest. Its URL is split into scheme, authority and target. offerBrowserRequest then
 * decides whether the request becomes a row of the shared DetectionTable, and the page title
 * becomes the name the offer gets. The fixture's tests share that table and the known-stream
 * memory with capture. SetUp empties both, so each test's rows start at index 0 in the order its
 * offers were made.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/detection_table.h"
#include "capture/known_streams.h"
#include "capture/url_classifier.h"
#include "companion/browser_detection.h"
#include "companion/browser_message.h"
#include "engine/job_naming.h"
#include "engine/offer_facts.h"

namespace quillix::companion {
namespace {

// Builds a plain GET answered 200 with the page title "Watch". A length of -1 is what the cases
// below use for a response whose length the browser did not see.
BrowserRequest request(const std::string& url, const std::string& type = "", int64_t length = -1) {
  BrowserRequest r;
  r.url = url;
  r.method = "GET";
  r.status = 200;
  r.contentType = type;
  r.contentLength = length;
  r.pageTitle = "Watch";
  return r;
}

class BrowserIntakeTest : public ::testing::Test {
 protected:
  // Both stores are cleared: a stream remembered by one test would otherwise decide whether
  // another test's playlists and segments are offered.
  void SetUp() override {
    clearDetections();
    forgetKnownStreams();
  }
};

// The parser lowercases the content type and takes totalLength from the total after the slash in
// Content-Range. It keeps only the five headers listed in expected, with their names in canonical
// case, so Accept and Range are dropped.
TEST(BrowserMessageTest, KeepsTheForwardedHeadersAndReadsTheResponse) {
  const BrowserMessage parsed = parseBrowserMessage(
      R"({"type":"media","url":"HTTPS://v.test/a.mp4#t=3","method":"GET","status":206,"contentType":"Video/MP4",)"
      R"("contentLength":1000,"contentRange":"bytes 0-999/7340032","pageTitle":"T",)"
      R"("headers":{"referer":"https://v.test/","COOKIE":"a=1","User-Agent":"UA","Origin":"https://v.test",)"
      R"("Authorization":"Bearer x","Accept":"*/*","Range":"bytes=0-"}})");
  const auto* r = std::get_if<BrowserRequest>(&parsed);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->contentType, "video/mp4");
  EXPECT_EQ(r->contentLength, 1000);
  EXPECT_EQ(r->totalLength, 7340032);
  const std::vector<std::pair<std::string, std::string>> expected = {{"Authorization", "Bearer x"},
                                                                     {"Cookie", "a=1"},
                                                                     {"Origin", "https://v.test"},
                                                                     {"Referer", "https://v.test/"},
                                                                     {"User-Agent", "UA"}};
  std::vector<std::pair<std::string, std::string>> headers;
  for (const HeaderField& h : r->headers) headers.emplace_back(h.name, h.value);
  // Sorted so the check is on which headers were kept and how they are spelled, not on the order
  // the parser stores them in.
  std::sort(headers.begin(), headers.end());
  EXPECT_EQ(headers, expected);
  const std::optional<UrlParts> url = splitHttpUrl(r->url);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme + "|" + url->authority + "|" + url->target, "https|v.test|/a.mp4");
}

TEST(BrowserMessageTest, SplitsOnlyHttpUrls) {
  // An empty path becomes "/", and a query with no path gets one. Schemes other than http and
  // https, an empty host, and user info before the host all give no parts, shown as "".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://h:8080", "http|h:8080|/"},
      {"https://h?q=1", "https|h|/?q=1"},
      {"http://h/p?a#f", "http|h|/p?a"},
      {"ftp://h/a.mp4", ""},
      {"data:video/mp4;base64,AA", ""},
      {"blob:https://h/1", ""},
      {"http:///a.mp4", ""},
      {"http://user:pw@h/a.mp4", ""},
  };
  for (const auto& [url, expected] : cases) {
    const std::optional<UrlParts> parts = splitHttpUrl(url);
    // Joining the three parts with "|" checks them in one comparison, and a failed split maps to
    // the empty expectation.
    EXPECT_EQ(parts ? parts->scheme + "|" + parts->authority + "|" + parts->target : "", expected) << url;
  }
}

TEST_F(BrowserIntakeTest, DecidesWhatIsOfferedInOnePlace) {
  struct Case {
    const char* name;
    BrowserRequest request;
    bool offered;
  };
  BrowserRequest post = request("https://v.test/up.mp4");
  post.method = "POST";
  BrowserRequest refused = request("https://v.test/denied.mp4");
  refused.status = 403;
  // Its body is only 2 bytes, but the whole is 5,000,000 bytes, so this first range counts as
  // large media and is offered.
  BrowserRequest rangeOfLarge = request("https://v.test/stream?id=9", "video/webm", 2);
  rangeOfLarge.totalLength = 5'000'000;
  // The cases run in order against one table, so the second clip.mp4 request arrives after the
  // first was already offered from its extension alone.
  const std::vector<Case> cases = {
      {"designed rule by extension", request("https://v.test/clip.mp4"), true},
      {"byte range of the same file", request("https://v.test/clip.mp4", "video/mp4", 1000), false},
      {"large media without extension", request("https://v.test/media?id=1", "video/webm", 3'000'000), true},
      {"small sound", request("https://v.test/ping", "audio/mpeg", 20'000), false},
      {"unknown length", request("https://v.test/unknown", "audio/ogg"), false},
      {"first range of a large file", rangeOfLarge, true},
      {"not media", request("https://v.test/page.html", "text/html", 9'000'000), false},
      {"excluded picture", request("https://v.test/poster.jpg", "image/jpeg", 300'000), false},
      {"POST", post, false},
      {"error status", refused, false},
  };
  for (const Case& c : cases) EXPECT_EQ(offerBrowserRequest(c.request), c.offered) << c.name;
}

TEST_F(BrowserIntakeTest, ARequestCaptureSawIsNotOfferedAgain) {
  {
    // classifyRequest runs with detectionLock held, and the guard's scope ends before
    // offerBrowserRequest is called.
    const std::lock_guard lock(detectionLock());
    classifyRequest("GET /v/clip.flv HTTP/1.1\r\nHost: plain.test:8080\r\nUser-Agent: UA\r\n\r\n",
                    RequestClient::ofThisMachine());
  }
  ASSERT_EQ(DetectionCount, 1);
  // The browser's copy of a request that capture already recorded, at the same http URL with host
  // and port, is not offered a second time.
  EXPECT_FALSE(offerBrowserRequest(request("http://plain.test:8080/v/clip.flv")));
  {
    const std::lock_guard lock(detectionLock());
    classifyRequest("GET /v/next.flv HTTP/1.1\r\nHost: plain.test:8080\r\n\r\n", RequestClient::ofThisMachine());
  }
  ASSERT_EQ(DetectionCount, 2);
  EXPECT_FALSE(DetectionTable[1].fromBrowser) << "a captured row keeps nothing of a browser candidate";
  EXPECT_EQ(DetectionTable[1].pageTitle, "");
  // The same host and port over https is a different URL from the captured http one, so it is
  // offered.
  EXPECT_TRUE(offerBrowserRequest(request("https://plain.test:8080/v/clip.flv")));
}

TEST_F(BrowserIntakeTest, AStreamIsOneOfferAndItsPlaylistsAndSegmentsNone) {
  // Only the master playlist is offered. The variant playlist and the .ts and .mp4 segments under
  // the same stream add no rows, which is why the count below is 2.
  EXPECT_TRUE(offerBrowserRequest(request("https://cdn.test/live/master.m3u8", "application/vnd.apple.mpegurl", 500)));
  EXPECT_FALSE(offerBrowserRequest(request("https://cdn.test/live/v0/index.m3u8")));
  EXPECT_FALSE(offerBrowserRequest(request("https://cdn.test/live/v0/seg1.ts", "video/mp2t", 900'000)));
  EXPECT_FALSE(offerBrowserRequest(request("https://cdn.test/live/v0/seg2.mp4", "video/mp4", 900'000)));
  // A manifest whose path does not say what it is: its response type does.
  EXPECT_TRUE(offerBrowserRequest(request("https://cdn.test/dash/manifest?id=4", "application/dash+xml", 900)));
  ASSERT_EQ(DetectionCount, 2);
  EXPECT_EQ(DetectionTable[0].stream, StreamKind::Hls);
  EXPECT_EQ(DetectionTable[1].stream, StreamKind::Dash);
}

TEST_F(BrowserIntakeTest, TheDetectionCarriesThePageHeadersAndTitle) {
  BrowserRequest r = request("https://v.test/a/clip.mp4?sig=1");
  r.headers = {{"Referer", "https://site.test/watch"}, {"Cookie", "s=1"}, {"Origin", "https://site.test"}};
  r.pageTitle = "My clip: part 1/2 \"final\"";
  ASSERT_TRUE(offerBrowserRequest(r));
  const Detection& d = DetectionTable[0];
  // The host keeps the scheme with the authority, and the path keeps its query. The user agent
  // stays empty because no User-Agent header was forwarded, while all three forwarded headers are
  // kept.
  EXPECT_EQ(d.host, "https://v.test");
  EXPECT_EQ(d.path, "/a/clip.mp4?sig=1");
  EXPECT_EQ(d.referer, "https://site.test/watch");
  EXPECT_EQ(d.cookie, "s=1");
  EXPECT_EQ(d.userAgent, "");
  EXPECT_EQ(d.pageHeaders.size(), 3U);
  EXPECT_TRUE(d.fromBrowser);
  EXPECT_TRUE(d.client.thisMachine) << "the companion speaks for this machine's browser";
  // The title's slash and quotes are dropped and its colon kept: "My clip: part 1/2 \"final\""
  // becomes "My clip: part 12 final".
  EXPECT_EQ(defaultDisplayName(d, 4), "My clip: part 12 final");
}

// The offer shows the file's size the browser saw announced until the server tells it: the length
// of a whole answer, or the total of a partial one's Content-Range; a part alone tells none, nor
// does a piece named in the query whatever its status.
TEST_F(BrowserIntakeTest, TheOfferTellsTheSizeTheBrowserSawAnnounced) {
  BrowserRequest part = request("https://v.test/part.mp4", "video/mp4", 1000);
  part.status = 206;
  part.totalLength = 7'340'032;
  BrowserRequest partOfUnknownWhole = request("https://v.test/open.mp4", "video/mp4", 1000);
  partOfUnknownWhole.status = 206;
  BrowserRequest queryPieceOfTold = request("https://v.test/told.mp4?bytestart=0&byteend=249999", "video/mp4", 250'000);
  queryPieceOfTold.totalLength = 4'500'000;
  // Each URL is distinct and the table starts empty, so the case at index row is the detection at
  // DetectionTable[row].
  const std::pair<BrowserRequest, std::optional<int64_t>> cases[] = {
      {request("https://v.test/whole.mp4", "video/mp4", 3'000'000), 3'000'000},
      {part, 7'340'032},
      {partOfUnknownWhole, std::nullopt},
      // A piece named in the query, answered 200 as if it were the file.
      {request("https://v.test/piece.mp4?bytestart=0&byteend=249999", "video/mp4", 250'000), std::nullopt},
      {queryPieceOfTold, 4'500'000},
      {request("https://v.test/untold.mp4"), std::nullopt},
  };
  for (size_t row = 0; row < std::size(cases); ++row) {
    const auto& [forwarded, size] = cases[row];
    ASSERT_TRUE(offerBrowserRequest(forwarded)) << forwarded.url;
    // The size is read the way an offer shows it, through copyRequest and then describeRequest.
    EXPECT_EQ(describeRequest(copyRequest(DetectionTable[row])).sizeBytes, size) << forwarded.url;
  }
}

// A title as the extension sends it, JSON escapes and all: the name the offer gets shows no
// override and begins with no separator.
TEST_F(BrowserIntakeTest, ATitleCannotDisguiseTheNameOfItsVideo) {
  // The titles hold JSON escapes, so the parser decodes them before naming. The right-to-left
  // override, the paragraph separator and the isolate marks are all removed, and no leading
  // separator is left behind.
  const std::pair<const char*, const char*> cases[] = {
      {R"(Holiday \u202egpj.exe)", "Holiday gpj.exe"},
      {R"(\u2029\u2066Trailer\u2069)", "Trailer"},
  };
  for (const auto& [title, name] : cases) {
    // Cleared for each case because the fixture clears only once per test, and every case reads
    // row 0.
    clearDetections();
    const BrowserMessage parsed = parseBrowserMessage(
        R"({"type":"media","url":"https://v.test/clip.mp4","method":"GET","status":200,"pageTitle":")" +
        std::string(title) + "\"}");
    const auto* r = std::get_if<BrowserRequest>(&parsed);
    ASSERT_NE(r, nullptr) << title;
    ASSERT_TRUE(offerBrowserRequest(*r)) << title;
    EXPECT_EQ(defaultDisplayName(DetectionTable[0], 1), name) << title;
  }
}

TEST(TitleFileNameTest, CleansAPageTitleForAFileName) {
  // Runs of whitespace collapse to one space and are trimmed. Slashes, leading dots and control
  // characters go. A name ends at 120 bytes without splitting a UTF-8 sequence: 119 x's plus the
  // 2-byte é make 121, so é is dropped, while 118 plus 2 make 120 and é is kept. Dots are removed
  // in pairs: "..." leaves ".", "...." leaves nothing, and "....." leaves ".".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Plain   title\t", "Plain title"},
      {"../../etc/passwd", "etcpasswd"},
      {"...hidden", "hidden"},
      {"a\r\nb", "ab"},
      {"", ""},
      {std::string(119, 'x') + "\xc3\xa9", std::string(119, 'x')},  // é would end past 120 bytes
      {std::string(118, 'x') + "\xc3\xa9", std::string(118, 'x') + "\xc3\xa9"},
      {"Holiday \u202Egpj.exe", "Holiday gpj.exe"},
      {"\u2029 \u200B Title \u2028part 2 \uFEFF", "Title part 2"},
      {"a...b....c.....", "a.bc."},
      // A megabyte of dots is cleaned in one pass, not one pass per pair of dots.
      {std::string(1 << 20, '.') + "x" + std::string((1 << 20) + 1, '.'), "x."},
  };
  for (const auto& [title, expected] : cases) EXPECT_EQ(titleFileName(title), expected) << title;
  Detection untitled;
  untitled.host = "https://www.site.test";
  untitled.fromBrowser = true;
  EXPECT_EQ(defaultDisplayName(untitled, 3), "site_video_3");
}

}  // namespace
}  // namespace quillix::companion
