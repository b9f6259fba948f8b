// What an offer learns from real servers: nginx for a file and an HLS master of three variants,
// nginx's RTMP module for a recorded stream, ffmpeg for the stills.
#include "engine/offer_probe.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/peers/http_peers.h"
#include "tests/peers/nginx_rtmp_server.h"
#include "tests/peers/scripted_rtmp_server.h"
#include "tests/support/offer_media.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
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

// The languages are listed from the master alone: none of their playlists is asked for before
// the person says which to keep.
TEST(OfferProbe, AnHlsMasterListsItsSubtitleLanguagesWithoutFetchingThem) {
  const test::OfferMedia& media = test::OfferMedia::get();
  const test::TempFolder logs;
  peers::NginxServer nginx(media.root(), "    access_log " + logs / "access.log" + ";\n");
  OfferedRequest request;
  request.client = RequestClient::ofThisMachine();
  test::setHttpRequest(request, nginx.url(""), test::writeSubtitledMaster(media));
  request.pageTextTracks = {{nginx.url("/page-de.vtt"), "de", "", false}};
  const OfferFacts facts = probeOffer(request);
  EXPECT_EQ(facts.subtitles,
            (std::vector<OfferedSubtitles>{{"en", "English", false}, {"fr", "French", false}, {"de", "", false}}));
  const std::string log = test::readFile(logs / "access.log");
  EXPECT_NE(log.find("GET /hls-three/v0.m3u8 "), std::string::npos) << log;
  EXPECT_EQ(log.find("subs-"), std::string::npos) << log;
  EXPECT_EQ(log.find("page-de"), std::string::npos) << log;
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

// A size the browser saw announced stands until the server tells the file's own; a playlist's
// size is not the stream's.
TEST(OfferProbe, WhatTheServerRefusesOrCannotTellLeavesTheRequestsOwnFacts) {
  test::TempFolder served;
  test::writeFile(served / "not-media.mp4", std::string(4096, 'x'));
  test::writeFile(served / "list.m3u8", "#EXTM3U\n#EXTINF:2,\n/etc/passwd\n#EXT-X-ENDLIST\n");
  peers::NginxServer nginx(served.path());
  const struct {
    const char* path;
    int64_t announcedBytes;
    std::optional<int64_t> size;
  } cases[] = {
      {"/missing.mp4", -1, std::nullopt}, {"/missing.mp4", 5000, 5000},       {"/not-media.mp4", -1, 4096},
      {"/not-media.mp4", 5000, 4096},     {"/list.m3u8", 5000, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " announced as " + std::to_string(c.announcedBytes));
    OfferedRequest request;
    request.client = RequestClient::ofThisMachine();
    request.announcedBytes = c.announcedBytes;
    test::setHttpRequest(request, nginx.url(""), c.path);
    const OfferFacts facts = probeOffer(request);
    EXPECT_FALSE(facts.still);
    EXPECT_EQ(facts.sizeBytes, c.size);
  }
}

// Points TMPDIR at a file for as long as it lives, so that no temporary folder can be made.
class TemporaryFolderGone {
 public:
  explicit TemporaryFolderGone(const std::string& file) {
    if (const char* value = std::getenv("TMPDIR")) saved_ = value;
    setenv("TMPDIR", file.c_str(), 1);
  }
  ~TemporaryFolderGone() {
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  TemporaryFolderGone(const TemporaryFolderGone&) = delete;
  TemporaryFolderGone& operator=(const TemporaryFolderGone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A probe that something thrown ends (here the folder for the file's first megabyte cannot be
// made) hands over what the request told, and what went wrong.
TEST(OfferProbe, AProbeThatFailsHandsOverTheRequestsOwnFactsAndWhy) {
  const test::OfferMedia& media = test::OfferMedia::get();
  peers::NginxServer nginx(media.root());
  OfferedRequest request;
  request.client = RequestClient::ofThisMachine();
  test::setHttpRequest(request, nginx.url(""), test::OfferMedia::File);
  test::TempFolder folder;
  const std::string notAFolder = folder / "not-a-folder";
  test::writeFile(notAFolder, "");
  auto handed = std::make_shared<std::promise<OfferFacts>>();
  std::future<OfferFacts> facts = handed->get_future();
  {
    const TemporaryFolderGone gone(notAFolder);
    const ProbeHandle probe = startOfferProbe(request, [handed](OfferFacts got) { handed->set_value(std::move(got)); });
    ASSERT_EQ(facts.wait_for(10s), std::future_status::ready);
  }
  const OfferFacts got = facts.get();
  EXPECT_FALSE(got.sizeBytes);
  EXPECT_EQ(offerLine(got), offerLine(describeRequest(request)));
  EXPECT_NE(got.probeFailure.find("temp_directory_path"), std::string::npos) << got.probeFailure;
}

// A server that sends its answer's head at once and then one byte every tenth of a second, as
// tried against the probe: the connection ends at the probe's deadline, as the server sees it,
// for the body of a file and for the first segment of a stream alike.
TEST(OfferProbe, ATricklingServerLosesItsConnectionAtTheProbesDeadline) {
  test::TempFolder served;
  test::writeFile(served / "slow.bin", std::string(100, 'x'));
  test::writeFile(served / "list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nslow.ts\n#EXT-X-ENDLIST\n");
  const std::string trickled =
      R"({"file": ")" + (served / "slow.bin") + R"(", "responses": [{"chunk": 1, "chunk_pause": 0.1}]})";
  peers::FaultHttpServer server(R"({"/slow.mp4": )" + trickled + R"(, "/slow.ts": )" + trickled +
                                R"(, "/list.m3u8": {"file": ")" + (served / "list.m3u8") + R"("}})");
  ASSERT_TRUE(server.running());
  for (const char* path : {"/slow.mp4", "/list.m3u8"}) {
    SCOPED_TRACE(path);
    const size_t before = server.closedConnections().size();
    OfferedRequest request;
    request.client = RequestClient::ofThisMachine();
    test::setHttpRequest(request, server.url(""), path);
    const OfferFacts facts = probeOffer(request);
    EXPECT_FALSE(facts.still);
    ASSERT_TRUE(server.waitForClosed(before + 1, 10s));
    const std::vector<double> closed = server.closedConnections();
    for (size_t i = before; i < closed.size(); ++i) EXPECT_LT(closed[i], StillBudgetMs / 1000.0 + 1.0);
  }
}

// A page header holding a line break would go out as a header of its own: the file is not fetched
// at all, as its download would refuse to start; the same request with a clean value is.
TEST(OfferProbe, AFileWhosePageHeaderHoldsALineBreakIsNotFetched) {
  test::TempFolder served;
  test::writeFile(served / "v.mp4", "not media");
  peers::FaultHttpServer server(R"({"/v.mp4": {"file": ")" + (served / "v.mp4") + R"(", "responses": [{}]}})");
  ASSERT_TRUE(server.running());
  const struct {
    const char* cookie;
    bool fetched;
  } cases[] = {{"a=1", true}, {"a=1\r\nX-Injected: 1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cookie);
    const size_t before = server.requests().size();
    OfferedRequest request;
    request.client = RequestClient::ofThisMachine();
    request.fromBrowser = true;
    request.pageHeaders = {{"Cookie", c.cookie}};
    test::setHttpRequest(request, server.url(""), "/v.mp4");
    const OfferFacts facts = probeOffer(request);
    EXPECT_EQ(server.requests().size(), before + (c.fetched ? 1 : 0));
    EXPECT_EQ(facts.sizeBytes.has_value(), c.fetched);
  }
}

// Redirects whose heads each come just within the time-out of one request, as tried against the
// probe: six hops of 1.5 s would hold it 9 s over six connections, but the head, redirects and
// all, ends at its one deadline.
TEST(OfferProbe, AChainOfSlowRedirectsEndsAtTheHeadsDeadline) {
  constexpr int Hops = 6;
  std::string scenario = "{";
  for (int hop = 1; hop <= Hops; ++hop) {
    scenario += R"("/r)" + std::to_string(hop) + R"(.mp4": {"responses": [{"status": 302, "location": "/r)" +
                std::to_string(hop + 1) + R"(.mp4", "head_pause": 1.5}]})" + (hop < Hops ? ", " : "}");
  }
  peers::FaultHttpServer server(scenario);
  ASSERT_TRUE(server.running());
  OfferedRequest request;
  request.client = RequestClient::ofThisMachine();
  test::setHttpRequest(request, server.url(""), "/r1.mp4");
  const auto start = std::chrono::steady_clock::now();
  const OfferFacts facts = probeOffer(request);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(HeadBudgetMs) + 1s);
  EXPECT_FALSE(facts.sizeBytes);
  EXPECT_LT(server.requests().size(), static_cast<size_t>(Hops)) << "the probe gave up before the last hop";
}

// An RTMP server that answers play and then sends a video message one byte every tenth of a
// second: the sample's connection ends at the sample's deadline, as the server sees it, and not
// when the message is whole.
TEST(OfferProbe, AnRtmpServerTricklingAMessageLosesItsConnectionAtTheSamplesDeadline) {
  std::optional<std::chrono::steady_clock::duration> heldFor;
  peers::ScriptedRtmpServer server([&](peers::RtmpPeerSession& peer) {
    if (!peer.acceptPlay()) return;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<uint8_t> video =
        peer.chunks({.channel = 7, .type = 9, .streamId = 1, .body = std::vector<uint8_t>(200, 0x17)});
    for (const uint8_t& byte : video) {
      if (!peer.sendRaw({&byte, 1})) break;
      std::this_thread::sleep_for(100ms);
    }
    if (peer.clientClosesWithin(1s)) heldFor = std::chrono::steady_clock::now() - start;
  });
  OfferedRequest request;
  request.client = RequestClient::ofThisMachine();
  test::setRtmpRequest(request, server.port(), "trickled");
  const OfferFacts facts = probeOffer(request);
  EXPECT_FALSE(facts.still);
  server.join();
  ASSERT_TRUE(heldFor);
  EXPECT_LT(*heldFor, std::chrono::milliseconds(StillBudgetMs) + 1s);
}

// Two probes run at once and the rest wait for them without a thread; one cancelled while it
// waits never asks the server anything, and no cancelled probe hands over facts.
TEST(OfferProbe, ProbesBeyondTheSlotsWaitAndACancelledOneNeverStarts) {
  test::TempFolder served;
  test::writeFile(served / "slow.bin", std::string(100, 'x'));
  std::string scenario = "{";
  for (int i = 0; i < 5; ++i) {
    scenario += (i > 0 ? ", \"/" : "\"/") + std::to_string(i) + R"(.mp4": {"file": ")" + (served / "slow.bin") +
                R"(", "responses": [{"chunk": 1, "chunk_pause": 0.1}]})";
  }
  peers::FaultHttpServer server(scenario + "}");
  ASSERT_TRUE(server.running());
  std::atomic<int> handed{0};
  std::vector<ProbeHandle> probes;
  for (int i = 0; i < 5; ++i) {
    OfferedRequest request;
    request.client = RequestClient::ofThisMachine();
    test::setHttpRequest(request, server.url(""), "/" + std::to_string(i) + ".mp4");
    probes.push_back(startOfferProbe(request, [&](const OfferFacts&) { ++handed; }));
  }
  ASSERT_TRUE(server.waitForRequests(ProbesAtOnce, 10s));
  std::this_thread::sleep_for(200ms);  // the first two hold their slots until their deadline
  EXPECT_EQ(server.requests().size(), ProbesAtOnce);
  probes[2].cancel();
  probes[3].cancel();
  // The facts are handed over after the connection has ended; `handed` must outlive the probes.
  for (int wait = 0; wait < 400 && handed < 3; ++wait) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(handed, 3);
  std::vector<std::string> asked;
  for (const peers::LoggedRequest& logged : server.requests()) asked.push_back(logged.requestLine);
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"GET /0.mp4 HTTP/1.1", "GET /1.mp4 HTTP/1.1", "GET /4.mp4 HTTP/1.1"}));
}

// A Matroska file of one PNG frame of `side` x `side` pixels, made by tests/peers/make_huge_frame.py.
std::string frameOfSide(const test::TempFolder& folder, int side) {
  const std::string path = folder / ("frame-" + std::to_string(side) + ".mkv");
  peers::ChildProcess make(
      {{"python3", std::string(QUILLIX_SOURCE_DIR) + "/tests/peers/make_huge_frame.py", path, std::to_string(side)},
       {},
       {},
       false});
  make.readRest(60s);
  EXPECT_EQ(make.waitExit(10s), 0);
  return path;
}

// The largest of the children this process has waited for, in bytes of resident memory.
uint64_t childrenPeakBytes() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// A frame as large as a still may be is decoded. The attack as tried is a 750 KB file of one
// 16000 x 16000 frame, which took an unbounded ffmpeg to 1.5 GB: it gives no still, and the
// ffmpeg stays under its address space limit.
TEST(OfferProbe, TheStillDecoderTakesFramesUpToTheLargestStillAndNoMoreMemoryThanItsLimit) {
  test::TempFolder folder;
  const struct {
    int side;
    bool still;
  } cases[] = {{4096, true}, {16000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    const std::optional<MediaStill> still = decodeStill(frameOfSide(folder, c.side), 30000);
    ASSERT_EQ(still.has_value(), c.still);
    if (still) {
      EXPECT_EQ(still->width, c.side);
    }
    const uint64_t peak = childrenPeakBytes();
    RecordProperty("children_peak_mib_after_" + std::to_string(c.side), static_cast<int>(peak >> 20));
    EXPECT_LT(peak, StillAddressSpace);
  }
}

}  // namespace
}  // namespace quillix
