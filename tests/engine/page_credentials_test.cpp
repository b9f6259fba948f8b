#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/folders.h"
#include "engine/http_download_thread.h"
#include "engine/job_naming.h"
#include "engine/job_table.h"
#include "engine/stream_download_thread.h"
#include "platform/sys/time_service.h"
#include "tests/engine/stream_support.h"
#include "tests/peers/several_origins.h"
#include "tests/support/files.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;
using peers::Origin;

constexpr const char* Cookie = "__Secure-session=42";
constexpr const char* Authorization = "Bearer t";
constexpr const char* PageUrl = "https://page.example/watch";
constexpr const char* Agent = "Browser/2.0";

// What the browser sent with the request on origin A that the job was made from.
const std::vector<HeaderField> PageHeaders = {{"Cookie", Cookie},
                                              {"Authorization", Authorization},
                                              {"Referer", PageUrl},
                                              {"User-Agent", Agent},
                                              {"Origin", "https://page.example"}};

// What one origin must have received for one URI.
struct Expected {
  Origin origin;
  std::string uri;
  bool credentials;
  bool referer;
};

// Every expected request arrived as expected, and no other request carried the credentials.
void expectReceived(const std::vector<peers::ReceivedRequest>& received, const std::vector<Expected>& expected) {
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.uri);
    int arrived = 0;
    for (const peers::ReceivedRequest& request : received) {
      if (request.origin != e.origin || request.uri != e.uri) continue;
      arrived += 1;
      EXPECT_EQ(request.cookie, e.credentials ? Cookie : "");
      EXPECT_EQ(request.authorization, e.credentials ? Authorization : "");
      EXPECT_EQ(request.referer, e.referer ? PageUrl : "");
      EXPECT_EQ(request.userAgent, Agent);
    }
    EXPECT_GE(arrived, 1);
  }
  for (const peers::ReceivedRequest& request : received) {
    if (request.origin != Origin::A) {
      EXPECT_EQ(request.cookie + request.authorization, "") << request.uri;
    }
  }
}

// A site on origin A whose media come from origins B and C and from plain http, as test::
// SeveralOrigins serves them; the jobs run on the test's thread, with the product's pauses sped up.
class PageCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(origins_.running());
    setenv("CURL_CA_BUNDLE", origins_.authority().c_str(), 1);
    clearTables();
    ProgramFolder = program_.withSlash();
    VideoFolder = ProgramFolder + "video/";
    fs::create_directories(program_ / "video");
    sys::setTimeSpeedUp(100);
  }
  void TearDown() override {
    sys::setTimeSpeedUp(1);
    unsetenv("CURL_CA_BUNDLE");
  }

  DownloadJob& prepareJob(const std::string& url, std::vector<HeaderField> headers) {
    DownloadJob& job = JobTable[0];
    const size_t pathStart = url.find('/', url.find("//") + 2);
    job.host = url.substr(0, pathStart);
    job.path = url.substr(pathStart);
    job.pageHeaders = std::move(headers);
    return job;
  }

  JobState runStream(const std::string& url) {
    DownloadJob& job = prepareJob(url, PageHeaders);
    job.stream = StreamKind::Hls;
    job.downloadPath = claimPartsFolder(program_ / "video/QX0.parts");
    job.handOver(JobState::StreamDownloading);
    StreamDownloadThread(0);
    return job.currentState();
  }

  JobState runFileDownload(const std::string& url, std::vector<HeaderField> headers, bool fromBrowser) {
    DownloadJob& job = prepareJob(url, std::move(headers));
    job.fromBrowser = fromBrowser;
    job.downloadPath = program_ / "video/QX0.mp4";
    job.retryCount = 0;
    job.handOver(JobState::Downloading);
    HttpDownloadThread(0);
    return job.currentState();
  }

  test::TempFolder program_;
  test::TempFolder served_;
  // A sniffed request's server: refuses a request without a cookie, and sends one with it to B.
  peers::SeveralOrigins origins_{served_.path().string(),
                                 "    location /guarded/ {\n      if ($http_cookie = \"\") { return 403; }\n"
                                 "      rewrite ^/guarded(/.*)$ /to-b$1 last;\n    }\n"};
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The master playlist on A names a variant on B, whose key is on C; one segment is on B, one on
// plain http at A's own address and one on A, which sends it on to B.
TEST_F(PageCredentialsTest, AStreamSendsThePagesCredentialsOnlyToTheOriginOfItsPlaylist) {
  const test::StreamFixtures& fixtures = test::StreamFixtures::get();
  fixtures.copyStream("hls-aes-iv", served_ / "s");
  test::writeFile(served_ / "s/master.m3u8",
                  "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=500000\n" + origins_.url(Origin::B, "/s/variant.m3u8") + "\n");
  std::string variant = test::readFile(served_ / "s/index.m3u8");
  variant = replaced(variant, "URI=\"stream.key\"", "URI=\"" + origins_.url(Origin::C, "/s/stream.key") + "\"");
  variant = replaced(variant, "\nindex1.ts", "\n" + origins_.url(Origin::APlain, "/s/index1.ts"));
  variant = replaced(variant, "\nindex2.ts", "\n" + origins_.url(Origin::A, "/to-b/s/index2.ts"));
  test::writeFile(served_ / "s/variant.m3u8", variant);

  ASSERT_EQ(runStream(origins_.url(Origin::A, "/s/master.m3u8")), JobState::ConvertQueued);
  EXPECT_EQ(test::countPackets(JobTable[0].downloadPath), test::countPackets(fixtures / "source.mp4"));
  expectReceived(origins_.received(), {
                                          {Origin::A, "/s/master.m3u8", true, true},
                                          {Origin::B, "/s/variant.m3u8", false, true},
                                          {Origin::C, "/s/stream.key", false, true},
                                          {Origin::B, "/s/index0.ts", false, true},
                                          {Origin::APlain, "/s/index1.ts", false, false},
                                          {Origin::A, "/to-b/s/index2.ts", true, true},
                                          {Origin::B, "/s/index2.ts", false, true},
                                      });
}

TEST_F(PageCredentialsTest, AFileDownloadRedirectedElsewhereLeavesThePagesCredentialsBehind) {
  const std::string clip = test::writeFile(served_ / "clip.mp4", test::randomBytes(300'000, 5));
  struct Case {
    const char* redirect;
    Origin target;
    bool referer;
  };
  const Case cases[] = {{"/to-b", Origin::B, true},
                        {"/to-a-other-port", Origin::AOtherPort, true},
                        {"/to-a-plain", Origin::APlain, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirect);
    const std::string query = std::string("?from=") + (c.redirect + 1);
    const std::string first = c.redirect + std::string("/clip.mp4") + query;
    ASSERT_EQ(runFileDownload(origins_.url(Origin::A, first), PageHeaders, true), JobState::ConvertQueued);
    EXPECT_TRUE(test::readFile(JobTable[0].downloadPath) == clip);
    expectReceived(origins_.received(),
                   {{Origin::A, first, true, true}, {c.target, "/clip.mp4" + query, false, c.referer}});
  }
}

// A sniffed request is plain http; refused without its cookie, it is tried again with it, and the
// server then sends it on to another origin.
TEST_F(PageCredentialsTest, TheRetryOfARefusedSniffedRequestKeepsItsCookieFromTheOriginItIsRedirectedTo) {
  const std::string clip = test::writeFile(served_ / "clip.mp4", test::randomBytes(300'000, 6));
  const std::vector<HeaderField> sniffed = {
      {"Referer", "http://page.example/watch"}, {"User-Agent", Agent}, {"Cookie", Cookie}};
  ASSERT_EQ(runFileDownload(origins_.url(Origin::APlain, "/guarded/clip.mp4"), sniffed, false),
            JobState::ConvertQueued);
  EXPECT_TRUE(test::readFile(JobTable[0].downloadPath) == clip);
  EXPECT_EQ(JobTable[0].retryCount, 1);
  std::vector<std::string> seen;
  for (const peers::ReceivedRequest& request : origins_.received()) {
    seen.push_back(std::to_string(request.status) + " " + request.uri + " cookie=" + request.cookie +
                   " referer=" + request.referer);
  }
  const std::vector<std::string> expected = {
      "403 /guarded/clip.mp4 cookie= referer=",
      std::string("302 /guarded/clip.mp4 cookie=") + Cookie + " referer=http://page.example/watch",
      "200 /clip.mp4 cookie= referer=http://page.example/watch",
  };
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace quillix
