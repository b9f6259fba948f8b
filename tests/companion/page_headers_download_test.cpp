/*
 * Checks that a download of a detected video carries the headers of the request it was detected
 * from. SetUp starts an nginx that serves a 700,000-byte random clip but answers 403 unless Cookie
 * and Referer equal the page's exactly, and it logs the status and five request headers per line.
 * Each test makes one detection, then accepts and downloads it on this thread. It then compares
 * the job's state, the downloaded file and the log line by line. A sniffed request's headers come
 * only on the retry after a refusal, while a browser detection's come from the first attempt.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "capture/detection_table.h"
#include "capture/url_classifier.h"
#include "companion/browser_detection.h"
#include "engine/folders.h"
#include "engine/http_download_thread.h"
#include "engine/job_naming.h"
#include "engine/job_table.h"
#include "engine/offer.h"
#include "engine/selection.h"
#include "platform/sys/time_service.h"
#include "tests/peers/http_peers.h"
#include "tests/support/files.h"

namespace quillix {
namespace {

// Must match both the Referer the guard demands and the page URL the tests send, or every request
// is refused.
constexpr const char* PageUrl = "http://page.test/watch";
constexpr const char* SessionCookie = "session=s3cret";
// The agent logged for attempts that send none of the sniffed headers, as the expected logs show.
constexpr const char* FixedAgent = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";

// nginx guarding its files as a hotlink-protected site does: 403 unless the page's cookie and
// referer come along. Every request is logged as "status|agent|referer|cookie|origin|authorization".
std::string guardedConfiguration(const std::string& work, const std::string& root, int port) {
  // The guard compares whole header values with !=, so a cookie such as "session=s3cret; x=1"
  // would also be refused. daemon off keeps nginx in the foreground, and every log, pid and temp
  // path lies under work.
  std::ostringstream config;
  config << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << work << "/nginx.pid;\n"
         << "error_log " << work << "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
         << "  log_format headers '$status|$http_user_agent|$http_referer|$http_cookie|$http_origin|"
         << "$http_authorization';\n  access_log " << work << "/access.log headers;\n"
         << "  client_body_temp_path " << work << "/body;\n  proxy_temp_path " << work << "/proxy;\n"
         << "  fastcgi_temp_path " << work << "/fastcgi;\n  uwsgi_temp_path " << work << "/uwsgi;\n"
         << "  scgi_temp_path " << work << "/scgi;\n  server {\n    listen 127.0.0.1:" << port << ";\n"
         << "    root " << root << ";\n    location / {\n"
         << "      if ($http_cookie != \"" << SessionCookie << "\") { return 403; }\n"
         << "      if ($http_referer != \"" << PageUrl << "\") { return 403; }\n    }\n  }\n}\n";
  return config.str();
}

// getline drops the final newline without yielding an empty line, so a log of two requests gives
// two entries and an empty file gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

class PageHeadersDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set back to 1 in TearDown so the speed-up does not carry into other tests.
    sys::setTimeSpeedUp(100);
    clearTables();
    std::filesystem::create_directories(program_ / "video");
    // ProgramFolder ends with a slash, so VideoFolder becomes "<program>/video/", the folder made
    // above; downloads are written there too.
    ProgramFolder = program_.withSlash();
    VideoFolder = ProgramFolder + "video/";
    OutputFolder = VideoFolder;
    // video_ keeps the clip's bytes so a download can be compared with them.
    video_ = test::writeFile(site_ / "clip.mp4", test::randomBytes(700'000, 16));
    // The lambda gets the listening port to write the configuration; host() reads port_, so
    // requests go where nginx listens.
    server_ = peers::startNginx(
        work_, [this](int port) { return guardedConfiguration(work_.path().string(), site_.path().string(), port); },
        port_);
  }
  void TearDown() override { sys::setTimeSpeedUp(1); }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Offers the one pending detection once the offer poll takes it (a page's video waits a moment
  // for the audio its page may play beside it), accepts it and runs its download as the
  // dispatcher would.
  DownloadJob& acceptAndDownload() {
    std::optional<int> offered;
    // Up to ten polls 500 ms apart; the sleep sits in the loop's increment, so it also follows the
    // poll that succeeds.
    for (int poll = 0; poll < 10 && !offered; ++poll, sys::sleepMs(500)) offered = TakeNextDetection();
    EXPECT_TRUE(offered);
    const std::optional<int> slot = AcceptOffer(std::string(UseDefaultName));
    EXPECT_TRUE(slot);
    // The job is moved to Downloading before HttpDownloadThread runs synchronously here, so the
    // download has ended when the job is returned.
    JobTable[*slot].handOver(JobState::Downloading);
    HttpDownloadThread(*slot);
    return JobTable[*slot];
  }

  std::vector<std::string> logged() const { return lines(test::readFile(work_ / "access.log")); }

  test::TempFolder work_, site_, program_;
  std::string video_;
  std::unique_ptr<peers::ChildProcess> server_;
  int port_ = 0;
};

TEST_F(PageHeadersDownloadTest, ASniffedRequestRefusedWithoutItsRefererAndCookieDownloadsWholeOnTheRetry) {
  ASSERT_TRUE(server_);
  {
    // classifyRequest runs with the detection lock held; the closing brace releases it before the
    // offer is polled.
    const std::lock_guard lock(detectionLock());
    classifyRequest("GET /clip.mp4 HTTP/1.1\r\nHost: " + host() + "\r\nReferer: " + PageUrl +
                        "\r\nUser-Agent: Sniffed/1.0\r\nCookie: " + SessionCookie + "\r\n\r\n",
                    RequestClient::ofThisMachine());
  }
  const DownloadJob& job = acceptAndDownload();
  EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
  EXPECT_EQ(test::readFile(job.downloadPath), video_);
  // One retry: the first attempt, without the page's headers, was refused.
  EXPECT_EQ(job.retryCount, 1);
  // "-" is nginx's value for an absent header. The first attempt sent only the fixed agent, and
  // the retry sent the sniffed agent, referer and cookie.
  const std::vector<std::string> expected = {
      std::string("403|") + FixedAgent + "|-|-|-|-",
      std::string("200|Sniffed/1.0|") + PageUrl + "|" + SessionCookie + "|-|-",
  };
  EXPECT_EQ(logged(), expected);
}

TEST_F(PageHeadersDownloadTest, OnlyHeadersTheSniffedRequestReallyCarriedAreSent) {
  ASSERT_TRUE(server_);
  {
    const std::lock_guard lock(detectionLock());
    classifyRequest("GET /clip.mp4 HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + SessionCookie + "\r\n\r\n",
                    RequestClient::ofThisMachine());
  }
  const DownloadJob& job = acceptAndDownload();
  // Without a Referer in the sniffed request no attempt can pass the guard, so the job ends failed
  // after 21 logged requests.
  EXPECT_EQ(job.currentState(), JobState::HttpFailed);
  const std::vector<std::string> log = logged();
  ASSERT_EQ(log.size(), 21U);
  // log[1], the first retry, carries the cookie but still the fixed agent, since the sniffed
  // request had no User-Agent.
  EXPECT_EQ(log[1], std::string("403|") + FixedAgent + "|-|" + SessionCookie + "|-|-")
      << "the recorded referer (the request line) is no header and is never sent";
}

TEST_F(PageHeadersDownloadTest, ABrowserDetectionSendsThePageHeadersFromTheFirstAttempt) {
  ASSERT_TRUE(server_);
  companion::BrowserRequest request;
  request.url = "http://" + host() + "/clip.mp4";
  request.method = "GET";
  request.status = 200;
  // Origin and Authorization are forwarded too, as the single logged line shows.
  request.headers = {{"Referer", PageUrl},
                     {"Cookie", SessionCookie},
                     {"User-Agent", "Browser/2.0"},
                     {"Origin", "http://page.test"},
                     {"Authorization", "Bearer t"}};
  request.pageTitle = "The clip";
  ASSERT_TRUE(companion::offerBrowserRequest(request));
  const DownloadJob& job = acceptAndDownload();
  EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
  EXPECT_EQ(test::readFile(job.downloadPath), video_);
  // The job's name comes from the page title given with the request.
  EXPECT_EQ(job.displayName, "The clip");
  const std::vector<std::string> expected = {std::string("200|Browser/2.0|") + PageUrl + "|" + SessionCookie +
                                             "|http://page.test|Bearer t"};
  // A single 200 line: the first attempt already carried every page header, so no refusal precedes
  // it.
  EXPECT_EQ(logged(), expected);
}

}  // namespace
}  // namespace quillix
