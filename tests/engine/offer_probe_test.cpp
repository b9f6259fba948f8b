// What an offer learns from real servers: nginx for a file and an HLS master of three variants,
// nginx's RTMP module for a recorded stream, ffmpeg for the stills.
#include "engine/offer_probe.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/peers/http_peers.h"
#include "tests/peers/nginx_rtmp_server.h"
#include "tests/support/offer_media.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;
constexpr const char* Dot = " \u00B7 ";

// A still of the test picture: as large as the picture, and not one flat colour.
void expectStill(const OfferFacts& facts, int width, int height) {
  ASSERT_TRUE(facts.still) << offerLine(facts);
  EXPECT_EQ(facts.still->width, width);
  EXPECT_EQ(facts.still->height, height);
  const std::vector<uint8_t>& rgb = facts.still->rgb;
  EXPECT_NE(std::count(rgb.begin(), rgb.end(), rgb[0]), static_cast<ptrdiff_t>(rgb.size()));
}

TEST(OfferProbe, AFileGivesItsSizeAndAStillFromItsFirstMegabyte) {
  const test::OfferMedia& media = test::OfferMedia::get();
  peers::NginxServer nginx(media.root());
  OfferedRequest request;
  request.client = RequestClient::ofThisMachine();
  test::setHttpRequest(request, nginx.url(""), test::OfferMedia::File);
  const OfferFacts facts = probeOffer(request);
  EXPECT_EQ(facts.sizeBytes, static_cast<int64_t>(fs::file_size(media / "clip.mp4")));
  expectStill(facts, 640, 360);
  const std::string line = offerLine(facts);
  EXPECT_TRUE(line.starts_with("127.0.0.1:" + std::to_string(nginx.port()) + Dot + "clip.mp4" + Dot + "file" + Dot))
      << line;
  EXPECT_TRUE(line.ends_with(" KB")) << line;
}

TEST(OfferProbe, AnHlsMasterGivesItsVariantsTheBestChosenItsLengthAndAStillOfTheBest) {
  const test::OfferMedia& media = test::OfferMedia::get();
  peers::NginxServer nginx(media.root());
  OfferedRequest request;
  request.client = RequestClient::ofThisMachine();
  test::setHttpRequest(request, nginx.url(""), test::OfferMedia::Master);
  const OfferFacts facts = probeOffer(request);
  ASSERT_EQ(facts.variants.size(), 3u);
  EXPECT_EQ(facts.chosenVariant, 0u);
  EXPECT_EQ(facts.variants[2].height, 180u);
  EXPECT_FALSE(facts.sizeBytes);
  expectStill(facts, 640, 360);
  EXPECT_EQ(offerLine(facts), "127.0.0.1:" + std::to_string(nginx.port()) + Dot + "master.m3u8" + Dot + "HLS" + Dot +
                                  "0:04" + Dot + "640x360");
  EXPECT_EQ(qualityChoices(facts).size(), 3u);
}

TEST(OfferProbe, AnRtmpStreamGivesItsAnnouncedLengthAndAStillFromItsFirstSecond) {
  const test::OfferMedia& media = test::OfferMedia::get();
  peers::NginxRtmpServer server(media.root());
  ASSERT_TRUE(server.running());
  OfferedRequest request;
  request.client = RequestClient::ofThisMachine();
  test::setRtmpRequest(request, server.port(), test::OfferMedia::Flv);
  const OfferFacts facts = probeOffer(request);
  expectStill(facts, 640, 360);
  EXPECT_EQ(offerLine(facts), "127.0.0.1:" + std::to_string(server.port()) + Dot + "clip.flv" + Dot + "RTMP" + Dot +
                                  "0:04" + Dot + "640x360");
}

size_t lineCount(const std::string& path) {
  const std::string text = std::filesystem::exists(path) ? test::readFile(path) : "";
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A request heard from another host may name a server on this machine's loopback: nothing reaches
// it before the person answers, and the offer says whose request it was. The same request sent by
// this machine is probed. An RTMP server keeps no log: there the stream's facts tell.
TEST(OfferProbe, OnlyThisMachinesRequestsAreFetchedBeforeTheAnswer) {
  const test::OfferMedia& media = test::OfferMedia::get();
  test::TempFolder logs;
  const std::string accessLog = logs / "access.log";
  peers::NginxServer nginx(media.root(), "    access_log " + accessLog + " " + peers::RangeLogFormat + ";\n");
  peers::NginxRtmpServer rtmpServer(media.root());
  ASSERT_TRUE(rtmpServer.running());
  const RequestClient otherHost{false, "10.0.0.5"};
  for (const char* path : {test::OfferMedia::File, test::OfferMedia::Master, test::OfferMedia::Flv}) {
    for (const RequestClient& client : {otherHost, RequestClient::ofThisMachine()}) {
      SCOPED_TRACE(std::string(path) + (client.thisMachine ? " of this machine" : " of another host"));
      const bool rtmp = std::string_view(path) == test::OfferMedia::Flv;
      OfferedRequest request;
      request.client = client;
      if (rtmp) {
        test::setRtmpRequest(request, rtmpServer.port(), path);
      } else {
        test::setHttpRequest(request, nginx.url(""), path);
      }
      const size_t loggedBefore = lineCount(accessLog);
      const OfferFacts facts = probeOffer(request);
      EXPECT_EQ(facts.still.has_value(), client.thisMachine) << offerLine(facts);
      EXPECT_EQ(offerLine(facts).ends_with(Dot + std::string("heard from 10.0.0.5")), !client.thisMachine)
          << offerLine(facts);
      if (!rtmp) {
        EXPECT_EQ(lineCount(accessLog) > loggedBefore, client.thisMachine);
      }
    }
  }
}

TEST(OfferProbe, WhatTheServerRefusesOrCannotTellLeavesTheRequestsOwnFacts) {
  test::TempFolder served;
  test::writeFile(served / "not-media.mp4", std::string(4096, 'x'));
  test::writeFile(served / "list.m3u8", "#EXTM3U\n#EXTINF:2,\n/etc/passwd\n#EXT-X-ENDLIST\n");
  peers::NginxServer nginx(served.path());
  for (const char* path : {"/missing.mp4", "/not-media.mp4", "/list.m3u8"}) {
    SCOPED_TRACE(path);
    OfferedRequest request;
    request.client = RequestClient::ofThisMachine();
    test::setHttpRequest(request, nginx.url(""), path);
    const OfferFacts facts = probeOffer(request);
    EXPECT_FALSE(facts.still);
    EXPECT_EQ(facts.sizeBytes.has_value(), std::string(path) == "/not-media.mp4");
  }
}

}  // namespace
}  // namespace quillix
