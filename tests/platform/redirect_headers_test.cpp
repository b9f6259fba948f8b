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

using peers::FaultHttpServer;
using peers::LoggedRequest;
using peers::Origin;

// What a browser sent with a request on origin A of an https page.
const std::vector<std::string> PageLines = {"Cookie: __Secure-session=42", "Authorization: Bearer t",
                                            "Referer: https://page.example/watch", "User-Agent: Browser/2.0"};

// What a request brought: its body, or why it failed.
struct Fetched {
  std::string body;
  std::optional<TransferFailure> failure;
};

// `url` through a file download's session.
Fetched fetchBySession(const std::string& url) {
  const Opened opened = Session({"fixed agent"}).open(url, PageLines);
  if (!opened.response) return {"", opened.failure};
  Fetched fetched;
  std::vector<uint8_t> buffer(4096);
  while (const std::optional<size_t> count = opened.response->read(buffer)) {
    if (*count == 0) return fetched;
    fetched.body.append(buffer.begin(), buffer.begin() + static_cast<long>(*count));
  }
  fetched.failure = opened.response->failure();
  return fetched;
}

// `url` through the transfers a stream's pieces go by.
Fetched fetchByParallelTransfers(const std::string& url) {
  ParallelTransfers transfers;
  Fetched fetched;
  fetched.failure =
      transfers.start(1, {.url = url, .headerLines = PageLines}, [&fetched](std::span<const uint8_t> bytes) {
        fetched.body.append(bytes.begin(), bytes.end());
        return true;
      });
  if (fetched.failure) return fetched;
  for (;;) {
    const std::vector<TransferOutcome> ended = transfers.step(100);
    if (!ended.empty()) {
      fetched.failure = ended.front().failure;
      return fetched;
    }
  }
}

// The body a request brought; empty when it failed.
std::string bodyOf(const Fetched& fetched) { return fetched.failure ? "" : fetched.body; }

struct Transport {
  const char* name;
  Fetched (*fetch)(const std::string&);
};
const Transport Transports[] = {{"session", fetchBySession}, {"parallel transfers", fetchByParallelTransfers}};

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
          bodyOf(transport.fetch(origins.url(Origin::A, "/" + std::string(c.redirect) + "/clip.bin" + query)));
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
    EXPECT_EQ(bodyOf(transport.fetch(server.url("/clip.bin"))), clip) << transport.name;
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
    EXPECT_EQ(bodyOf(transport.fetch(origins.url(Origin::APlain, "/loop"))).size(), 0U);
    EXPECT_EQ(origins.received().size() - before, 11U);
  }
}

// A redirect goes nowhere but to http or https, and its body is dropped up to a limit: a redirect
// to another protocol, or one whose body goes on beyond the limit, ends the request refused,
// before its target is asked for and with none of its body handed on. A short body is no reason.
TEST(RedirectHeadersTest, ARedirectToAnotherProtocolOrWithALongBodyIsRefused) {
  test::TempFolder root;
  const std::string clip = test::writeFile(root / "clip.bin", test::randomBytes(1000, 9));
  FaultHttpServer server(R"({"/clip.bin": {"file": ")" + (root / "clip.bin") + R"(", "responses": [{}]},
    "/to-file": {"responses": [{"status": 302, "location": "file:///etc/passwd"}]},
    "/to-ftp": {"responses": [{"status": 301, "location": "ftp://127.0.0.1/clip.bin"}]},
    "/long-body": {"responses": [{"status": 302, "location": "/clip.bin", "redirect_body": 70000}]},
    "/short-body": {"responses": [{"status": 307, "location": "/clip.bin", "redirect_body": 60000}]}})");
  ASSERT_TRUE(server.running());
  struct Case {
    const char* path;
    bool followed;
  };
  const Case cases[] = {{"/to-file", false}, {"/to-ftp", false}, {"/long-body", false}, {"/short-body", true}};
  for (const Transport& transport : Transports) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(transport.name) + ", " + c.path);
      const size_t before = server.requests().size();
      const Fetched fetched = transport.fetch(server.url(c.path));
      const std::vector<LoggedRequest> requests = server.requests();
      const bool targetAsked =
          std::any_of(requests.begin() + static_cast<long>(before), requests.end(),
                      [](const LoggedRequest& request) { return request.requestLine.starts_with("GET /clip.bin "); });
      EXPECT_EQ(targetAsked, c.followed);
      if (c.followed) {
        EXPECT_FALSE(fetched.failure);
        EXPECT_TRUE(fetched.body == clip) << fetched.body.size() << " bytes";
      } else {
        ASSERT_TRUE(fetched.failure);
        EXPECT_EQ(fetched.failure->text(), TransferFailure{TransferFailure::Kind::RefusedRedirect}.text());
        EXPECT_EQ(fetched.body.size(), 0U);
      }
    }
  }
}

}  // namespace
}  // namespace quillix::http
