#include "platform/http/http_session.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/peers/http_peers.h"
#include "tests/support/files.h"

namespace quillix::http {
namespace {

using peers::FaultHttpServer;

SessionOptions quickOptions() {
  SessionOptions options;
  options.agent = "test agent";
  options.receiveTimeoutMs = 5000;
  options.dataReceiveTimeoutMs = 1000;
  return options;
}

// Reads the whole body in pieces of `size`, recording each count.
std::vector<size_t> readCounts(Response& response, size_t size, std::string& body) {
  std::vector<uint8_t> buffer(size);
  std::vector<size_t> counts;
  for (;;) {
    const std::optional<size_t> count = response.read(buffer);
    if (!count) return counts;
    counts.push_back(*count);
    body.append(buffer.begin(), buffer.begin() + static_cast<long>(*count));
    if (*count == 0) return counts;
  }
}

TEST(HttpSessionTest, OnlyWebUrlsAndHeadersWithoutLineBreaksAreSent) {
  const Session session(quickOptions());
  const std::string refusedUrls[] = {
      "file:///etc/passwd",
      "ftp://127.0.0.1/a",
      "gopher://127.0.0.1/",
      "dict://127.0.0.1:1/",
      "127.0.0.1/a",
      "http://127.0.0.1:1/a\r\nX-Injected: 1",
      "http://127.0.0.1:1/a\nb",
      "http://127.0.0.1:1/\x01",
  };
  for (const std::string& url : refusedUrls) {
    const Opened opened = session.open(url, {});
    EXPECT_EQ(opened.response, nullptr) << url;
    EXPECT_EQ(opened.failure.kind, TransferFailure::Kind::RefusedUrl) << url;
    EXPECT_TRUE(opened.failure.text().starts_with("refused URL")) << url;
  }
  for (const char* line : {"Range: bytes=1-\nX: y", "A: b\rC: d", "Cookie: a=1\r\nX-Injected: 1"}) {
    const Opened opened = session.open("http://127.0.0.1:1/a", {"Accept: */*", line});
    EXPECT_EQ(opened.response, nullptr) << line;
    EXPECT_EQ(opened.failure.kind, TransferFailure::Kind::RefusedHeader) << line;
  }
}

TEST(HttpSessionTest, AnUnreachableServerIsAFailedOpenAfterTheConnectRetries) {
  SessionOptions options = quickOptions();
  options.connectRetries = 3;
  options.connectBackoffMs = 10;
  const Opened opened =
      Session(options).open("http://127.0.0.1:" + std::to_string(peers::freeLoopbackPort()) + "/", {});
  EXPECT_EQ(opened.response, nullptr);
  EXPECT_EQ(opened.failure.kind, TransferFailure::Kind::NoConnection);
  EXPECT_TRUE(opened.failure.text().starts_with("Failed to connect to 127.0.0.1 port ")) << opened.failure.text();
}

TEST(HttpSessionTest, ReadsFillTheBufferWhateverPiecesTheServerSends) {
  test::TempFolder dir;
  const std::string bytes = test::writeFile(dir / "b", test::randomBytes(10 * 1024 + 1, 3));
  FaultHttpServer server(R"({"/b": {"file": ")" + (dir / "b") + R"(", "responses": [{"chunk": 700}]}})");
  ASSERT_TRUE(server.running());
  const auto response = Session(quickOptions()).open(server.url("/b"), {}).response;
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->statusCode(), 200);
  EXPECT_EQ(response->contentLength(), 10 * 1024 + 1);
  std::string body;
  const std::vector<size_t> counts = readCounts(*response, 1024, body);
  EXPECT_EQ(counts, (std::vector<size_t>{1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1, 0}));
  EXPECT_EQ(body, bytes);
}

TEST(HttpSessionTest, RedirectsAreFollowedUpToTen) {
  std::string scenario = "{";
  for (int hop = 0; hop < 11; ++hop) {
    scenario += R"("/r)" + std::to_string(hop) + R"(": {"responses": [{"status": 302, "location": "/r)" +
                std::to_string(hop + 1) + R"("}]}, )";
  }
  scenario += R"("/r11": {"responses": [{"status": 200}]}})";
  FaultHttpServer server(scenario);
  const Session session(quickOptions());
  const auto tenHops = session.open(server.url("/r1"), {}).response;
  ASSERT_NE(tenHops, nullptr);
  EXPECT_EQ(tenHops->statusCode(), 200);
  const Opened elevenHops = session.open(server.url("/r0"), {});
  EXPECT_EQ(elevenHops.response, nullptr);
  EXPECT_EQ(elevenHops.failure.kind, TransferFailure::Kind::RefusedRedirect);
}

TEST(HttpSessionTest, ABodyThatStallsIsAFailedReadAfterTheBytesThatCame) {
  test::TempFolder dir;
  test::writeFile(dir / "b", test::randomBytes(5000, 4));
  FaultHttpServer server(R"({"/b": {"file": ")" + (dir / "b") + R"(", "responses": [{"stall_after": 1500}]}})");
  const auto response = Session(quickOptions()).open(server.url("/b"), {}).response;
  ASSERT_NE(response, nullptr);
  std::string body;
  EXPECT_EQ(readCounts(*response, 1024, body), (std::vector<size_t>{1024, 476}));
  EXPECT_EQ(body.size(), 1500U);
  EXPECT_EQ(response->failure().text(), "no data in time");
}

// Each byte of this body comes before the session's wait for the next runs out, but at less than
// a byte a second: the stall check ends it with libcurl's words after the bytes that came.
TEST(HttpSessionTest, ABodyThatTricklesSlowerThanAByteASecondIsAFailedRead) {
  test::TempFolder dir;
  test::writeFile(dir / "b", test::randomBytes(20, 6));
  FaultHttpServer server(R"({"/b": {"file": ")" + (dir / "b") +
                         R"(", "responses": [{"chunk": 1, "chunk_pause": 1.5}]}})");
  SessionOptions options = quickOptions();
  options.receiveTimeoutMs = 2000;
  options.dataReceiveTimeoutMs = 2000;
  const auto response = Session(options).open(server.url("/b"), {}).response;
  ASSERT_NE(response, nullptr);
  std::string body;
  readCounts(*response, 20, body);
  EXPECT_LT(body.size(), 20U);
  EXPECT_TRUE(response->failure().text().starts_with("Operation too slow")) << response->failure().text();
}

// A body trickled one byte every tenth of a second ends when its owner says stop, however
// steadily bytes still come: the read gives those that came, then nothing, and the server sees
// the connection closed.
TEST(HttpSessionTest, ATransferStoppedByItsOwnerEndsWithItsConnection) {
  using Clock = std::chrono::steady_clock;
  test::TempFolder dir;
  test::writeFile(dir / "b", test::randomBytes(1000, 5));
  FaultHttpServer server(R"({"/b": {"file": ")" + (dir / "b") +
                         R"(", "responses": [{"chunk": 1, "chunk_pause": 0.1}]}})");
  SessionOptions options = quickOptions();
  const Clock::time_point stopAt = Clock::now() + std::chrono::milliseconds(500);
  options.stopped = [stopAt] { return Clock::now() >= stopAt; };
  const auto response = Session(options).open(server.url("/b"), {}).response;
  ASSERT_NE(response, nullptr);
  std::vector<uint8_t> buffer(1000);
  const std::optional<size_t> came = response->read(buffer);
  ASSERT_TRUE(came);
  EXPECT_GT(*came, 0U);
  EXPECT_LT(*came, buffer.size());
  EXPECT_FALSE(response->read(buffer));
  EXPECT_EQ(response->failure().kind, TransferFailure::Kind::Stopped);
  ASSERT_TRUE(server.waitForClosed(1, std::chrono::seconds(10)));
  EXPECT_LT(server.closedConnections().front(), 3.0);
}

}  // namespace
}  // namespace quillix::http
