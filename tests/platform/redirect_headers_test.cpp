#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/http/http_session.h"
#include "platform/http/parallel_transfers.h"
#include "tests/peers/http_peers.h"
#include "tests/peers/several_origins.h"
#include "tests/support/files.h"

namespace quillix::http {
namespace {

using peers::Origin;

// What a browser sent with a request on origin A of an https page.
const std::vector<std::string> PageLines = {"Cookie: __Secure-session=42", "Authorization: Bearer t",
                                            "Referer: https://page.example/watch", "User-Agent: Browser/2.0"};

// The body of `url` through a file download's session, which sends the lines as its header block;
// empty when the request failed.
std::string bySession(const std::string& url) {
  std::string block;
  for (const std::string& line : PageLines) block += line + "\r\n";
  const std::unique_ptr<Response> response = Session({"fixed agent"}).open(url, block + "\r\n").response;
  if (!response) return "";
  std::string body;
  std::vector<uint8_t> buffer(4096);
  while (const std::optional<size_t> count = response->read(buffer)) {
    if (*count == 0) break;
    body.append(buffer.begin(), buffer.begin() + static_cast<long>(*count));
  }
  return body;
}

// The body of `url` through the transfers a stream's pieces go by; empty when the transfer failed.
std::string byParallelTransfers(const std::string& url) {
  ParallelTransfers transfers;
  std::string body;
  const std::optional<TransferFailure> refused =
      transfers.start(1, {url, PageLines, std::nullopt, 0}, [&body](std::span<const uint8_t> bytes) {
        body.append(bytes.begin(), bytes.end());
        return true;
      });
  if (refused) return "";
  for (;;) {
    const std::vector<TransferOutcome> ended = transfers.step(100);
    if (!ended.empty()) return ended.front().failure ? "" : body;
  }
}

struct Transport {
  const char* name;
  std::string (*fetch)(const std::string&);
};
const Transport Transports[] = {{"session", bySession}, {"parallel transfers", byParallelTransfers}};

// A request on origin A is redirected elsewhere: only A's own hops get its credentials, and no
// https page is named to plain http. libcurl's own following (7.88) keeps the credentials from
// other origins but carries the Referer to plain http.
TEST(RedirectHeadersTest, ARedirectCarriesOnlyTheHeadersItsTargetMayGet) {
  test::TempFolder root;
  const std::string clip = test::writeFile(root / "clip.bin", test::randomBytes(50'000, 7));
  peers::SeveralOrigins origins(root.path().string());
  ASSERT_TRUE(origins.running());
  setenv("CURL_CA_BUNDLE", origins.authority().c_str(), 1);

  struct Case {
    const char* redirect;
    Origin target;
    bool credentials;
    bool referer;
  };
  const Case cases[] = {
      {"to-a", Origin::A, true, true},
      {"to-b", Origin::B, false, true},
      {"to-a-other-port", Origin::AOtherPort, false, true},
      {"to-a-plain", Origin::APlain, false, false},
  };
  int number = 0;
  for (const Transport& transport : Transports) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(transport.name) + ", " + c.redirect);
      const std::string query = "?case=" + std::to_string(++number);
      const std::string body =
          transport.fetch(origins.url(Origin::A, "/" + std::string(c.redirect) + "/clip.bin" + query));
      EXPECT_TRUE(body == clip) << (body.size() < 200 ? body : std::to_string(body.size()) + " bytes");
      int arrived = 0;
      for (const peers::ReceivedRequest& request : origins.received()) {
        if (request.uri != "/clip.bin" + query) continue;
        arrived += 1;
        EXPECT_EQ(request.origin, c.target);
        EXPECT_EQ(request.cookie, c.credentials ? "__Secure-session=42" : "");
        EXPECT_EQ(request.authorization, c.credentials ? "Bearer t" : "");
        EXPECT_EQ(request.referer, c.referer ? "https://page.example/watch" : "");
        EXPECT_EQ(request.userAgent, "Browser/2.0");
      }
      EXPECT_EQ(arrived, 1);
    }
  }
  unsetenv("CURL_CA_BUNDLE");
}

// A file download and a stream's pieces make the same request of the same URL and lines: the
// page's lines, and nothing that lets a cache between us and the server answer.
TEST(TransportHeadersTest, EveryTransportSendsTheSameRequestForTheSameInputs) {
  test::TempFolder root;
  const std::string clip = test::writeFile(root / "clip.bin", test::randomBytes(1000, 8));
  peers::FaultHttpServer server(R"({"/clip.bin": {"file": ")" + (root / "clip.bin") + R"(", "responses": [{}]}})");
  ASSERT_TRUE(server.running());
  std::vector<std::vector<std::string>> sent;
  for (const Transport& transport : Transports) {
    EXPECT_EQ(transport.fetch(server.url("/clip.bin")), clip) << transport.name;
    std::vector<std::string> lines = server.requests().back().headerLines;
    std::sort(lines.begin(), lines.end());
    sent.push_back(std::move(lines));
  }
  EXPECT_EQ(sent.front(), sent.back());
  for (const char* line : {"Cache-Control: no-cache", "Pragma: no-cache", "User-Agent: Browser/2.0"}) {
    EXPECT_NE(std::find(sent.back().begin(), sent.back().end(), line), sent.back().end()) << line;
  }
}

TEST(RedirectHeadersTest, ARedirectLoopEndsAfterTenHops) {
  test::TempFolder root;
  peers::SeveralOrigins origins(root.path().string(), "    location = /loop { return 302 /loop; }\n");
  ASSERT_TRUE(origins.running());
  for (const Transport& transport : Transports) {
    SCOPED_TRACE(transport.name);
    const size_t before = origins.received().size();
    EXPECT_EQ(transport.fetch(origins.url(Origin::APlain, "/loop")).size(), 0U);
    EXPECT_EQ(origins.received().size() - before, 11U);
  }
}

}  // namespace
}  // namespace quillix::http
