// `quillix-cli fetch --quality` against an HLS master of three variants served by nginx.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/peers/http_peers.h"
#include "tests/support/offer_media.h"
#include "tests/tools/cli_fetch.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;

TEST(FetchQuality, TheQualityPicksTheVariantWhoseBytesAreDownloaded) {
  const test::OfferMedia& media = test::OfferMedia::get();
  peers::NginxServer nginx(media.root());
  const struct {
    const char* quality;
    int variant;  // 0: 640x360, 1: 480x270, 2: 320x180
  } cases[] = {
      {nullptr, 0}, {"best", 0}, {"worst", 2}, {"270", 1}, {"300", 1},  // not offered: the tallest below it
      {"100", 2},                                                       // below every variant: the worst
      {"1080", 0},                                                      // above every variant: the tallest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality == nullptr ? "none given" : c.quality);
    test::TempFolder program;
    const std::string out = program / "out";
    fs::create_directories(out);
    std::vector<std::string> args = {nginx.url(test::OfferMedia::Master), "--no-conversion", "--folder", out};
    if (c.quality != nullptr) args.insert(args.end(), {"--quality", c.quality});
    const test::CliRun run = test::runFetch(program.path(), args);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string joined = out + "/QX0.ts";
    ASSERT_TRUE(fs::exists(joined)) << run.output;
    EXPECT_EQ(fs::file_size(joined), media.variantBytes(c.variant));
  }
}

TEST(FetchQuality, AQualityIsBestWorstOrAHeightAndOnlyForAStream) {
  test::TempFolder program;
  test::expectUsageErrors(program.path(), {
                                              {"http://127.0.0.1/a.m3u8", "--quality", "high"},
                                              {"http://127.0.0.1/a.m3u8", "--quality", "0"},
                                              {"http://127.0.0.1/a.m3u8", "--quality", "-360"},
                                              {"http://127.0.0.1/a.m3u8", "--quality", "720p"},
                                              {"http://127.0.0.1/a.m3u8", "--quality"},
                                              {"http://127.0.0.1/clip.mp4", "--quality", "best"},
                                              {"rtmp://127.0.0.1/vod/clip.flv", "--quality", "best"},
                                          });
}

}  // namespace
}  // namespace quillix
