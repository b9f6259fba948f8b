// Ranges through the parallel transfers: a partial answer must carry exactly the bytes asked for,
// and a range asked for from one version of a file must come from that version, else nothing of
// it reaches the sink.
#include "platform/http/parallel_transfers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/http/http_session.h"
#include "tests/peers/http_peers.h"
#include "tests/support/files.h"

namespace quillix::http {
namespace {

using Kind = TransferFailure::Kind;

constexpr uint64_t Offset = 1000;
constexpr uint64_t Length = 5000;
constexpr uint64_t Total = 65536;

// What a transfer brought: its outcome and the bytes its sink took.
struct Fetched {
  TransferOutcome outcome;
  std::string sink;
};

Fetched fetch(const TransferRequest& request) {
  ParallelTransfers transfers;
  Fetched fetched;
  const std::optional<TransferFailure> refused = transfers.start(7, request, [&](std::span<const uint8_t> bytes) {
    fetched.sink.append(bytes.begin(), bytes.end());
    return true;
  });
  if (refused) {
    fetched.outcome.failure = refused;
    return fetched;
  }
  std::vector<TransferOutcome> ended;
  while (ended.empty()) ended = transfers.step(100);
  fetched.outcome = ended.front();
  return fetched;
}

TransferRequest rangeOf(const std::string& url, std::optional<SameVersion> version = std::nullopt,
                        bool rangeInUrl = false) {
  return {.url = url,
          .headerLines = {},
          .offset = Offset,
          .length = Length,
          .version = std::move(version),
          .rangeInUrl = rangeInUrl};
}

// One scripted answer to the range and what must come of it.
struct RangeCase {
  const char* answer;
  const char* script;           // the fault server's response
  std::optional<Kind> failure;  // nothing for a range that arrives whole
  uint64_t delivered;           // the bytes the sink takes: always the range's first ones
};

class RangeAnswers : public testing::Test {
 protected:
  void expectEach(const std::vector<RangeCase>& cases, const std::optional<SameVersion>& version,
                  bool rangeInUrl = false) {
    std::string scenario = "{";
    for (size_t i = 0; i < cases.size(); ++i) {
      scenario += std::string(i == 0 ? "" : ",") + "\"/" + std::to_string(i) + "\": {\"file\": \"" + file_ +
                  "\", \"responses\": [" + cases[i].script + "]}";
    }
    const peers::FaultHttpServer server(scenario + "}");
    ASSERT_TRUE(server.running());
    for (size_t i = 0; i < cases.size(); ++i) {
      const RangeCase& c = cases[i];
      const Fetched fetched = fetch(rangeOf(server.url("/" + std::to_string(i)), version, rangeInUrl));
      EXPECT_EQ(fetched.outcome.failure ? std::optional(fetched.outcome.failure->kind) : std::nullopt, c.failure)
          << c.answer << ": " << (fetched.outcome.failure ? fetched.outcome.failure->text() : "");
      EXPECT_EQ(fetched.outcome.delivered, c.delivered) << c.answer;
      EXPECT_TRUE(fetched.sink == content_.substr(Offset, c.delivered))
          << c.answer << ": the sink took " << fetched.sink.size() << " other bytes";
    }
    for (const peers::LoggedRequest& request : server.requests()) {
      EXPECT_EQ(request.header("Range"), rangeInUrl ? "" : "bytes=1000-5999") << request.requestLine;
      EXPECT_EQ(request.header("If-Range"), version ? version->validator : "") << request.requestLine;
    }
  }

  test::TempFolder folder_;
  const std::string file_ = folder_ / "video.mp4";
  const std::string content_ = test::writeFile(file_, test::randomBytes(Total, 30));
};

TEST_F(RangeAnswers, APartialAnswerMustNameTheRangeAskedFor) {
  expectEach(
      {
          {"the range asked for", "{}", std::nullopt, Length},
          {"the range of an unknown total", R"({"content_range": "bytes 1000-5999/*"})", std::nullopt, Length},
          {"the whole file, read up to the range", R"({"range": "ignore"})", std::nullopt, Length},
          {"a range that starts one byte later", R"({"content_range": "bytes 1001-6000/65536"})", Kind::UnfitBody, 0},
          {"a range that ends one byte sooner", R"({"content_range": "bytes 1000-5998/65536"})", Kind::UnfitBody, 0},
          {"a partial answer that names no range", R"({"content_range": ""})", Kind::UnfitBody, 0},
          {"an empty partial answer that names no range", R"({"content_range": "", "file": ""})", Kind::UnfitBody, 0},
          {"the range cut short", R"({"drop_after": 3000, "end": "close"})", Kind::Transport, 3000},
      },
      std::nullopt);
}

TEST_F(RangeAnswers, ARangeOfOneVersionComesOnlyFromThatVersion) {
  expectEach(
      {
          {"the range of that version", R"({"etag": "\"v1\""})", std::nullopt, Length},
          {"the whole file: changed, or no ranges", R"({"range": "ignore", "etag": "\"v1\""})", Kind::OtherVersion, 0},
          {"an empty whole file", R"({"range": "ignore", "etag": "\"v1\"", "file": ""})", Kind::OtherVersion, 0},
          {"another ETag", R"({"etag": "\"v2\""})", Kind::OtherVersion, 0},
          {"no ETag", "{}", Kind::OtherVersion, 0},
          {"another total", R"({"etag": "\"v1\"", "content_range": "bytes 1000-5999/70000"})", Kind::OtherVersion, 0},
          {"an unknown total", R"({"etag": "\"v1\"", "content_range": "bytes 1000-5999/*"})", Kind::OtherVersion, 0},
          {"another range", R"({"etag": "\"v1\"", "content_range": "bytes 1001-6000/65536"})", Kind::OtherVersion, 0},
          {"the range cut short", R"({"etag": "\"v1\"", "drop_after": 3000, "end": "close"})", Kind::Transport, 3000},
      },
      SameVersion{"\"v1\"", Total});
}

// A player's piece named in its URL: the server may answer with any status, but only the bytes of
// that very piece reach the sink, never those of another place in the file.
TEST_F(RangeAnswers, APieceItsUrlNamesMustBeAnsweredWithThatPiece) {
  expectEach(
      {
          {"the piece asked for", R"({"piece": [1000, 5999]})", std::nullopt, Length},
          {"the piece in a 200 answer naming it",
           R"({"piece": [1000, 5999], "status": 200, "headers": ["Content-Range: bytes 1000-5999/65536"]})",
           std::nullopt, Length},
          {"the piece that starts 4 KiB later", R"({"piece": [5096, 10095]})", Kind::UnfitBody, 0},
          {"the piece without a Content-Range", R"({"piece": [1000, 5999], "content_range": ""})", Kind::UnfitBody, 0},
          {"the whole file", "{}", Kind::UnfitBody, 0},
          {"the piece cut short", R"({"piece": [1000, 5999], "drop_after": 3000, "end": "close"})", Kind::Transport,
           3000},
      },
      std::nullopt, true);
}

// nginx names each answer's version by ETag and Last-Modified both, and answers a range whose
// If-Range names no longer its version with the whole file.
TEST(RangeVersions, ARealServerGivesTheRangeOnlyForItsOwnVersionByEtagOrDate) {
  test::TempFolder root;
  const std::string content = test::writeFile(root / "video.mp4", test::randomBytes(Total, 31));
  const timespec times[2] = {{1420070400, 0}, {1420070400, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (root / "video.mp4").c_str(), times, 0), 0);
  const peers::NginxServer nginx(root.path().string());
  ASSERT_TRUE(nginx.running());
  const std::string url = nginx.url("/video.mp4");
  const Opened first = Session({}).open(url, {});
  ASSERT_TRUE(first.response);
  ASSERT_TRUE(first.response->acceptsByteRanges());
  const std::string etag = first.response->validator();
  ASSERT_TRUE(etag.starts_with('"')) << etag;
  const struct {
    const char* version;
    SameVersion same;
    std::optional<Kind> failure;
  } cases[] = {
      {"its ETag", {etag, Total}, std::nullopt},
      {"its date", {"Thu, 01 Jan 2015 00:00:00 GMT", Total}, std::nullopt},
      {"another ETag", {"\"5f3e-1e8480\"", Total}, Kind::OtherVersion},
      {"another date", {"Fri, 02 Jan 2015 00:00:00 GMT", Total}, Kind::OtherVersion},
  };
  for (const auto& c : cases) {
    const Fetched fetched = fetch(rangeOf(url, c.same));
    EXPECT_EQ(fetched.outcome.failure ? std::optional(fetched.outcome.failure->kind) : std::nullopt, c.failure)
        << c.version;
    EXPECT_TRUE(fetched.sink == (c.failure ? "" : content.substr(Offset, Length)))
        << c.version << ": the sink took " << fetched.sink.size() << " other bytes";
  }
}

TEST(RangeVersions, AValidatorWithALineBreakIsNeverSent) {
  const Fetched fetched = fetch(rangeOf("http://127.0.0.1:1/v", SameVersion{"\"v1\"\r\nX-Injected: 1", Total}));
  ASSERT_TRUE(fetched.outcome.failure);
  EXPECT_EQ(fetched.outcome.failure->kind, Kind::RefusedHeader);
}

}  // namespace
}  // namespace quillix::http
