#include "capture/detection_table.h"
#include "capture/url_classifier.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/capture/capture_fixture.h"

namespace quillix::test {
namespace {

struct RequestCase {
  const char* target;
  const char* host;
  bool detected;
};

class UrlRules : public CaptureTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(UrlRules, DecidesWhetherARequestFetchesAVideo) {
  const RequestCase& c = GetParam();
  scan(getRequest(c.target, c.host));
  EXPECT_EQ(DetectionCount, c.detected ? 1 : 0) << c.host << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlRules,
    ::testing::Values(
        // Exclusions win over every acceptance.
        RequestCase{"/v/clip.flv", "www.velvetverse.com", false},
        RequestCase{"/collect/clip.flv", "stats.webtally.net", false},
        RequestCase{"/undefined/clip.flv", "www.lurvo.com", false},
        RequestCase{"/v/clip_thumb.mp4", "www.lurvo.com", false},
        RequestCase{"/v/clip.jpg?x.flv", "cdn.nightclips.com", false},
        RequestCase{"/flv_thumbs/1.mp4", "www.hotreels.com", false},
        RequestCase{"/thumbs/1.mp4", "www.pinkflix.net", false},
        RequestCase{"/vid/thumb_01.flv", "example.org", false},
        RequestCase{"/a.flv", "img.hotreelscdn.com", false},
        RequestCase{"/a.flv", "www.flirtmatch.com", false},
        RequestCase{"/a.flv", "hotspotguard.net", false},
        RequestCase{"/a.flv", "pinkflixpics.net", false},
        RequestCase{"/movie.flv?frame.JPG", "example.org", false},
        RequestCase{"/movie.mp4/cover.gif", "example.org", false},
        RequestCase{"/movie.mp4/cover.png", "example.org", false},
        // Media types anywhere in the path, in any letter case.
        RequestCase{"/vid/01.flv", "example.org", true},
        RequestCase{"/clip.FLV?x=1", "example.org", true},
        RequestCase{"/a.mp3", "example.org", true},
        RequestCase{"/a.mp4?start=0", "example.org", true},
        RequestCase{"/a.wmv", "example.org", true},
        RequestCase{"/a.MOV", "example.org", true},
        RequestCase{"/a.avi", "example.org", true},
        RequestCase{"/a.mpg", "example.org", true},
        RequestCase{"/a.iflv", "example.org", true},
        RequestCase{"/x/.divx", "example.org", true},
        RequestCase{"/a.m4v", "example.org", true},
        // Video URL shapes of known sites, and the same shapes elsewhere.
        RequestCase{"/videoplayback?id=1", "www.youtube.com", true},
        RequestCase{"/videoplayback?id=1", "example.org", false},
        RequestCase{"/get_video?video_id=1", "v1.googlevideo.com", true},
        RequestCase{"/movie/42", "stream.regiotube.de", true},
        RequestCase{"/videodownload?docid=1", "video.google.com", true},
        RequestCase{"/user/files/7", "files.friendnest.com", true},
        RequestCase{"/files/7", "vids.sinstream.com", true},
        RequestCase{"/files/7", "www.vidshare.tv", true},
        RequestCase{"/files/7", "media.xclipz.net", true},
        RequestCase{"/v/1.fid", "www.redhotvid.com", true},
        RequestCase{"/files/7", "example.org", false},
        RequestCase{"/videoplayback?id=1", "v3.cache2.googlevideo.com", true},
        RequestCase{"/videoplayback?id=1", "rr1.googlevideo.com", false},
        RequestCase{"/index.html", "example.org", false}));

using HttpDetection = CaptureTest;

TEST_F(HttpDetection, RecordsTheRequestAsSent) {
  scan(getRequest("/Clip.FLV?x=1", "Media.Example.org",
                  "User-Agent: Mozilla/5.0 (X11)\r\nReferer: http://example.org/page\r\nCookie: a=1; b=2\r\n"));
  ASSERT_EQ(DetectionCount, 1);
  EXPECT_EQ(row(0).host, "http://Media.Example.org");
  EXPECT_EQ(row(0).path, "/Clip.FLV?x=1");
  EXPECT_EQ(row(0).userAgent, "Mozilla/5.0 (X11)");
  EXPECT_EQ(row(0).referer, "http://example.org/page");
  EXPECT_EQ(row(0).cookie, "a=1; b=2");
  EXPECT_EQ(row(0).rtmpTcUrl, "");
  EXPECT_EQ(row(0).offerPending.load(), 1);
  EXPECT_EQ(SeenKeys[0], "http://Media.Example.org/Clip.FLV?x=1");
}

TEST_F(HttpDetection, MissingHeadersRecordTheRequestLine) {
  scan(getRequest("/a.flv", "example.org"));
  ASSERT_EQ(DetectionCount, 1);
  EXPECT_EQ(row(0).referer, "GET /a.flv HTTP/1.1");
  EXPECT_EQ(row(0).userAgent, "GET /a.flv HTTP/1.1");
}

TEST_F(HttpDetection, AHostValueWithItsOwnSchemeIsKept) {
  scan(getRequest("/a.flv", "HTTP://example.org"));
  ASSERT_EQ(DetectionCount, 1);
  EXPECT_EQ(row(0).host, "HTTP://example.org");
}

TEST_F(HttpDetection, TheSameUrlIsDetectedOnceButLetterCaseMakesItNew) {
  scan(getRequest("/a.flv", "example.org"));
  scan(getRequest("/a.flv", "example.org"));
  scan(getRequest("/A.flv", "example.org"));
  EXPECT_EQ(DetectionCount, 2);
  EXPECT_EQ(row(1).path, "/A.flv");
}

TEST_F(HttpDetection, CacheUrlsOfOneVideoShareAKeyBuiltFromLowerCaseValues) {
  scan(getRequest("/videoplayback?ID=AbC&itag=5&signature=S1G&ip=1", "v5.cache3.googlevideo.com"));
  scan(getRequest("/videoplayback?signature=s1g&id=abc&range=0-", "v9.cache1.googlevideo.com"));
  ASSERT_EQ(DetectionCount, 1);
  EXPECT_EQ(SeenKeys[0], "http://youtube_video/id=abc&signature=s1g");
  EXPECT_EQ(row(0).host, "http://v5.cache3.googlevideo.com");
}

TEST_F(HttpDetection, RejectedAndPlainRequestsLeaveTheTablesUntouched) {
  scan(getRequest("/a.flv/x.jpg", "example.org"));
  scan(getRequest("/page.html", "example.org"));
  EXPECT_EQ(DetectionCount, 0);
  EXPECT_EQ(SeenKeyCount, 0);
}

TEST(Extractors, FollowTheirCuttingRules) {
  EXPECT_EQ(extractHostValue("GET / HTTP/1.1\r\nHost: a.b\r\nX: y"), "http://a.b");
  EXPECT_EQ(extractHostValue("GET / HTTP/1.1\r\nHost: a.b"), "http://a.b");
  EXPECT_EQ(extractHostValue("GET / HTTP/1.1\r\nhost: a.b\r\n"), "http://####");
  EXPECT_EQ(extractPath("GET /a b.flv HTTP/1.0\r\n"), "/a b.flv");
  EXPECT_EQ(extractPath("GET /a.flv\r\n"), "/a.flv\r\n");
  EXPECT_EQ(extractPath("GET /a.flv?q HTTP/1.1\r\n"), "/a.flv?q");
  EXPECT_EQ(extractHeaderValue("GET / HTTP/1.1\r\nCookie: k=v\r\n", "Cookie: "), "k=v");
  EXPECT_EQ(extractQueryValue("/v?id=7&x=1", "id="), "7");
  EXPECT_EQ(extractQueryValue("/v?vid=7", "id="), "7");
  EXPECT_EQ(extractQueryValue("/v?x=1&y", "id="), "/v?x=1");
}

TEST_F(HttpDetection, DeferredHostCompletesAHostlessFlvRequestOnce) {
  scan("GET /a.flv HTTP/1.1\r\nUser-Agent: x\r\n\r\n");
  EXPECT_EQ(PendingPath, "/a.flv");
  const std::string hostFrame = "lurvo session data\r\nHost: cdn7.lurvo.com\r\nAccept: */*\r\n\r\n";
  scan(hostFrame);
  ASSERT_EQ(DetectionCount, 1);
  EXPECT_EQ(row(0).host, "http://cdn7.lurvo.com");
  EXPECT_EQ(row(0).path, "/a.flv");
  EXPECT_EQ(row(0).referer, "");
  EXPECT_TRUE(PendingPath.empty());
  scan(hostFrame);
  EXPECT_EQ(DetectionCount, 1);
}

TEST_F(HttpDetection, DeferredHostDropsThumbnailsAndKeepsNonFlvPending) {
  PendingPath = "/x/Thumb.flv";
  scan("lurvo.com metadata\r\nHost: a.lurvo.com\r\n\r\n..........................................");
  EXPECT_EQ(DetectionCount, 0);
  EXPECT_TRUE(PendingPath.empty());
  EXPECT_TRUE(PendingHost.empty());

  PendingPath = "/x/clip.FLV";  // the stored path is tested as stored
  scan("lurvo.com metadata\r\nHost: a.lurvo.com\r\n\r\n..........................................");
  EXPECT_EQ(DetectionCount, 0);
  EXPECT_EQ(PendingPath, "/x/clip.FLV");
}

}  // namespace
}  // namespace quillix::test
