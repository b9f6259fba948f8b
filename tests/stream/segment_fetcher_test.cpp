// The segment fetcher against real nginx servers that limit what each connection may have: the
// number of transfers it runs side by side follows what the server gives, and every piece arrives
// whole. The server's log tells how many connections it served and which requests it refused.
#include "stream/segment_fetcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/http/connection_budget.h"
#include "platform/http/parallel_transfers.h"
#include "tests/peers/child_process.h"
#include "tests/peers/http_peers.h"
#include "tests/support/files.h"

namespace quillix::stream {
namespace {

using test::readFile;
using test::TempFolder;
using test::writeFile;

// nginx serving `root`, each answer at most `rate` fast after its first second's worth, logging
// each request's status and the connection it came on. `limits` goes into its server block.
class LimitingServer {
 public:
  LimitingServer(const TempFolder& root, const std::string& rate, const std::string& limits) {
    const std::string work = work_.path().string();
    process_ = peers::startNginx(
        work_,
        [&](int port) {
          std::ostringstream config;
          config << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << work << "/nginx.pid;\n"
                 << "error_log " << work << "/error.log;\nevents { worker_connections 128; }\nhttp {\n"
                 << "  log_format served '$status $connection';\n  access_log " << work << "/access.log served;\n"
                 << "  limit_conn_zone $binary_remote_addr zone=perclient:1m;\n"
                 << "  client_body_temp_path " << work << "/body;\n  proxy_temp_path " << work << "/proxy;\n"
                 << "  fastcgi_temp_path " << work << "/fastcgi;\n  uwsgi_temp_path " << work << "/uwsgi;\n"
                 << "  scgi_temp_path " << work << "/scgi;\n  server {\n    listen 127.0.0.1:" << port << ";\n"
                 << "    root " << root.path().string() << ";\n    limit_rate " << rate << ";\n"
                 << limits << "  }\n}\n";
          return config.str();
        },
        port_);
  }
  bool running() const { return process_ != nullptr; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  struct Served {
    int status;
    uint64_t connection;
  };
  std::vector<Served> log() const {
    std::istringstream text(readFile(work_ / "access.log"));
    std::vector<Served> served;
    Served request{};
    while (text >> request.status >> request.connection) served.push_back(request);
    return served;
  }

  // How many connections brought the server requests it answered with 200.
  size_t connectionsServed() const {
    std::set<uint64_t> connections;
    for (const Served& request : log()) {
      if (request.status == 200) connections.insert(request.connection);
    }
    return connections.size();
  }

  size_t answered(int status) const {
    const std::vector<Served> served = log();
    return std::count_if(served.begin(), served.end(), [status](const Served& s) { return s.status == status; });
  }

 private:
  TempFolder work_;
  int port_ = 0;
  std::unique_ptr<peers::ChildProcess> process_;
};

class SegmentFetcherTest : public testing::Test {
 protected:
  // `count` pieces of `size` bytes, each of its own content.
  void servePieces(size_t count, size_t size) {
    for (size_t i = 0; i < count; ++i) {
      std::string content(size, static_cast<char>('a' + i % 26));
      content.replace(0, std::to_string(i).size(), std::to_string(i));
      writeFile(served_ / ("piece-" + std::to_string(i)), content);
    }
    count_ = count;
  }

  FetchResult fetchAll(const LimitingServer& server) {
    std::vector<PartRequest> parts;
    for (size_t i = 0; i < count_; ++i) {
      const std::string name = "piece-" + std::to_string(i);
      Piece piece;
      piece.url = server.url("/" + name);
      parts.push_back({piece, "", parts_ / name});
    }
    SegmentFetcher fetcher({});
    return fetcher.fetch(
        parts, [](size_t) {}, [] { return false; });
  }

  void expectEveryPieceWhole() const {
    for (size_t i = 0; i < count_; ++i) {
      const std::string name = "piece-" + std::to_string(i);
      EXPECT_EQ(readFile(parts_ / name), readFile(served_ / name)) << name;
    }
  }

  TempFolder served_, parts_;
  size_t count_ = 0;
};

// Each piece takes one to two seconds at the server's rate, so the fetcher sees what each added
// connection brings.
TEST_F(SegmentFetcherTest, AServerThatLimitsEachConnectionGetsMoreOfThemButNeverMoreThanSixteen) {
  servePieces(40, 64 * 1024);
  const LimitingServer server(served_, "32k", "");
  ASSERT_TRUE(server.running());
  ASSERT_EQ(fetchAll(server), FetchResult::Complete);
  expectEveryPieceWhole();
  std::printf("%zu connections\n", server.connectionsServed());
  EXPECT_GT(server.connectionsServed(), http::ConnectionBudget::Start);
  EXPECT_LE(server.connectionsServed(), http::ConnectionBudget::Most);
}

class RefusingServerTest : public SegmentFetcherTest, public testing::WithParamInterface<int> {};

// A server that answers only three requests at once refuses the rest with 503 or 429: the fetcher
// runs fewer at once instead of asking again and again, and still gets every piece.
TEST_P(RefusingServerTest, GetsFewerTransfersAtOnceAndEveryPiece) {
  constexpr size_t Allowed = 3;
  servePieces(9, 96 * 1024);
  const LimitingServer server(served_, "64k",
                              "    limit_conn perclient " + std::to_string(Allowed) + ";\n    limit_conn_status " +
                                  std::to_string(GetParam()) + ";\n");
  ASSERT_TRUE(server.running());
  ASSERT_EQ(fetchAll(server), FetchResult::Complete);
  expectEveryPieceWhole();
  EXPECT_GT(server.answered(GetParam()), 0u) << "the server never refused: the case shows nothing";
  EXPECT_LE(server.answered(GetParam()), 2 * (http::ConnectionBudget::Start - Allowed));
}

INSTANTIATE_TEST_SUITE_P(Statuses, RefusingServerTest, testing::Values(503, 429));

// A piece beyond the fetcher's bound fails the fetch at its first attempt, leaving no part file:
// it would stay too large however often it was asked for.
TEST_F(SegmentFetcherTest, APieceLargerThanTheBoundFailsAtOnce) {
  servePieces(3, 16 * 1024);
  writeFile(served_ / "piece-1", std::string(64 * 1024, 'x'));
  const LimitingServer server(served_, "10m", "");
  ASSERT_TRUE(server.running());
  std::vector<PartRequest> parts;
  for (size_t i = 0; i < 3; ++i) {
    Piece piece;
    piece.url = server.url("/piece-" + std::to_string(i));
    parts.push_back({piece, "", parts_ / ("piece-" + std::to_string(i))});
  }
  SegmentFetcher fetcher({.pageHeaders = {}, .retries = 20, .pieceLimit = 32 * 1024});
  EXPECT_EQ(fetcher.fetch(
                parts, [](size_t) {}, [] { return false; }),
            FetchResult::Failed);
  EXPECT_EQ(fetcher.failure(), "it is larger than 32768 bytes");
  EXPECT_FALSE(std::filesystem::exists(parts_ / "piece-1"));
  EXPECT_LE(server.log().size(), 3u) << "each piece asked for once at most";
}

TEST(ParallelTransfers, AConnectionNobodyAcceptsEndsRefused) {
  http::ParallelTransfers transfers;
  const std::string url = "http://127.0.0.1:" + std::to_string(peers::freeLoopbackPort()) + "/piece";
  ASSERT_EQ(transfers.start(1, {.url = url, .headerLines = {}}, [](std::span<const uint8_t>) { return true; }),
            std::nullopt);
  std::vector<http::TransferOutcome> ended;
  while (ended.empty()) ended = transfers.step(100);
  ASSERT_TRUE(ended.front().failure);
  EXPECT_EQ(ended.front().failure->kind, http::TransferFailure::Kind::NoConnection);
  EXPECT_TRUE(ended.front().failure->text().starts_with("Failed to connect to 127.0.0.1 port "))
      << ended.front().failure->text();
}

}  // namespace
}  // namespace quillix::stream
