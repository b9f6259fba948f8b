#include "capture/query_piece.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "capture/detection_table.h"
#include "capture/url_classifier.h"
#include "tests/capture/capture_fixture.h"

namespace quillix::test {
namespace {

struct PieceCase {
  const char* target;
  std::optional<PieceForm> form;  // nothing: the target names no piece
  int64_t first;
  std::optional<int64_t> last;
  const char* whole;      // the target without its piece
  const char* nextPiece;  // the target asking for bytes 200-299 in its own form
};

class QueryPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(QueryPieces, ARangeInTheQueryIsAPieceOfTheFileWithoutIt) {
  const PieceCase& c = GetParam();
  const std::optional<QueryPiece> piece = queryPieceOf(c.target);
  ASSERT_EQ(piece.has_value(), c.form.has_value()) << c.target;
  if (piece) {
    EXPECT_EQ(piece->form, *c.form) << c.target;
    EXPECT_EQ(piece->first, c.first) << c.target;
    EXPECT_EQ(piece->last, c.last) << c.target;
  }
  EXPECT_EQ(withoutQueryPiece(c.target), c.whole);
  EXPECT_EQ(withQueryPiece(c.target, 200, 299), c.nextPiece);
}

constexpr std::nullopt_t None = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Table, QueryPieces,
    ::testing::Values(
        // One parameter "first-last", wherever it stands among the others, the end left open too.
        PieceCase{"/clip.mp4?range=0-99999", PieceForm::Range, 0, 99999, "/clip.mp4", "/clip.mp4?range=200-299"},
        PieceCase{"/v?id=7&range=100000-199999&sig=x", PieceForm::Range, 100000, 199999, "/v?id=7&sig=x",
                  "/v?id=7&range=200-299&sig=x"},
        PieceCase{"/clip.mp4?Range=0-0", PieceForm::Range, 0, 0, "/clip.mp4", "/clip.mp4?Range=200-299"},
        PieceCase{"/clip.mp4?range=500-", PieceForm::Range, 500, None, "/clip.mp4", "/clip.mp4?range=200-299"},
        PieceCase{"/seg.mp4?bytes=0-811", PieceForm::Bytes, 0, 811, "/seg.mp4", "/seg.mp4?bytes=200-299"},
        PieceCase{"/seg.mp4?byterange=10-20#t", PieceForm::ByteRange, 10, 20, "/seg.mp4#t",
                  "/seg.mp4?byterange=200-299#t"},
        // Two parameters, both byte counts.
        PieceCase{"/v.mp4?oh=1&bytestart=0&byteend=4095", PieceForm::ByteStartEnd, 0, 4095, "/v.mp4?oh=1",
                  "/v.mp4?oh=1&bytestart=200&byteend=299"},
        PieceCase{"/v.mp4?end=999&start=0&x", PieceForm::StartEnd, 0, 999, "/v.mp4?x", "/v.mp4?end=299&start=200&x"},
        // A piece named twice over is gone from the file's URL; the first form names the next piece.
        PieceCase{"/v.mp4?range=0-9&start=0&end=9", PieceForm::Range, 0, 9, "/v.mp4",
                  "/v.mp4?range=200-299&start=0&end=9"},
        // Not pieces: a time, a lone start, a range backwards, words, a huge number, no query at all.
        PieceCase{"/v.mp4?start=12.5&end=20", None, 0, None, "/v.mp4?start=12.5&end=20", "/v.mp4?start=12.5&end=20"},
        PieceCase{"/a.mp4?start=0", None, 0, None, "/a.mp4?start=0", "/a.mp4?start=0"},
        PieceCase{"/a.mp4?range=9-3", None, 0, None, "/a.mp4?range=9-3", "/a.mp4?range=9-3"},
        PieceCase{"/a.mp4?range=all", None, 0, None, "/a.mp4?range=all", "/a.mp4?range=all"},
        PieceCase{"/a.mp4?range=0-9999999999999999", None, 0, None, "/a.mp4?range=0-9999999999999999",
                  "/a.mp4?range=0-9999999999999999"},
        PieceCase{"/a/range=0-9/b.mp4", None, 0, None, "/a/range=0-9/b.mp4", "/a/range=0-9/b.mp4"}));

using PieceDetection = CaptureTest;

ParsedRequest pageRequest(const std::string& scheme, const std::string& target) {
  return {scheme, "media.example.org", target, {{"Referer", "http://example.org/watch"}}};
}

// A player's pieces, captured and forwarded by the browser alike, are one file: one offer. Other
// files, and the same file over https, are offers of their own.
TEST_F(PieceDetection, ThePiecesOfAFileGiveOneOfferFromCaptureAndCompanionTogether) {
  scan(getRequest("/v/clip.mp4?range=0-0", "media.example.org"));
  scan(getRequest("/v/clip.mp4?range=0-99999", "media.example.org"));
  EXPECT_FALSE(classifyParsedRequest(pageRequest("http", "/v/clip.mp4?range=100000-199999")));
  EXPECT_FALSE(classifyParsedRequest(pageRequest("http", "/v/clip.mp4")));
  ASSERT_EQ(DetectionCount, 1);
  EXPECT_EQ(row(0).path, "/v/clip.mp4?range=0-0") << "the download fetches in the page's own form";

  EXPECT_TRUE(classifyParsedRequest(pageRequest("http", "/v/other.mp4?bytestart=0&byteend=9")));
  EXPECT_FALSE(classifyParsedRequest(pageRequest("http", "/v/other.mp4?bytestart=10&byteend=19")));
  EXPECT_TRUE(classifyParsedRequest(pageRequest("https", "/v/clip.mp4?range=0-99999")));
  EXPECT_EQ(DetectionCount, 3);
}

}  // namespace
}  // namespace quillix::test
