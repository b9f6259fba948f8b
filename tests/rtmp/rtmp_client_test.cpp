#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtmp/rtmp_connection.h"
#include "tests/peers/scripted_rtmp_server.h"
#include "tests/rtmp/rtmp_test_support.h"

namespace quillix::rtmp {
namespace {

using quillix::peers::ClientMessage;
using quillix::peers::commandBody;
using quillix::peers::onStatusBody;
using quillix::peers::resultBody;
using quillix::peers::RtmpPeerSession;
using quillix::peers::ScriptedRtmpServer;
using quillix::peers::ServerMessage;
using test::decodeBody;
using test::loopbackParams;
using test::pumpUntilClosed;

std::vector<std::string> keysOf(const AmfObject& object) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < object.count(); ++i) keys.push_back(object.at(i).name);
  return keys;
}

TEST(RtmpSession, CommandsFromConnectToPlay) {
  std::vector<ClientMessage> sent;
  ScriptedRtmpServer server([&](RtmpPeerSession& peer) {
    ASSERT_TRUE(peer.handshake());
    ASSERT_TRUE(peer.receive());
    peer.sendInvoke(resultBody(1.0));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(peer.receive());
    peer.sendInvoke(commandBody("_result", 2.0));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(peer.receive());
    peer.sendOnStatus("NetStream.Play.Stop");
    peer.receiveUntilClosed();
    sent = peer.received();
  });
  RtmpClient client;
  client.setBufferMs(36000000);
  auto params = loopbackParams(server.port());
  params.host = "localhost";
  ASSERT_TRUE(client.connect(params));
  EXPECT_TRUE(pumpUntilClosed(client).empty());
  EXPECT_FALSE(client.isConnected());
  server.join();

  ASSERT_EQ(sent.size(), 6u);
  const ClientMessage& connect = sent[0];
  EXPECT_EQ(connect.firstByte, 0x03);
  EXPECT_EQ(connect.type, 20);
  const AmfObject connectValues = decodeBody(connect);
  EXPECT_EQ(connectValues.at(0).string, "connect");
  EXPECT_EQ(connectValues.at(1).number, 1.0);
  const AmfObject& info = connectValues.at(2).object;
  EXPECT_EQ(keysOf(info), (std::vector<std::string>{"app", "flashVer", "tcUrl", "fpad", "capabilities", "audioCodecs",
                                                    "videoCodecs", "videoFunction"}));
  EXPECT_EQ(info.byName("flashVer").string, "WIN 10,0,1.2,36");
  EXPECT_EQ(info.byName("audioCodecs").number, 1639.0);
  EXPECT_EQ(info.byName("videoCodecs").number, 252.0);
  const std::vector<uint8_t> objectEnd = {0x00, 0x00, 0x09};
  EXPECT_TRUE(std::equal(objectEnd.begin(), objectEnd.end(), connect.body.end() - 3));

  const ClientMessage& serverBw = sent[1];
  EXPECT_EQ(serverBw.firstByte, 0x02);
  EXPECT_EQ(serverBw.type, 5);
  EXPECT_EQ(serverBw.body, (std::vector<uint8_t>{0x00, 0x13, 0x12, 0xD0}));
  EXPECT_EQ(sent[2].userControlEvent(), 3);
  EXPECT_EQ(sent[2].userControlValue(0), 0u);
  EXPECT_EQ(sent[2].userControlValue(1), 300u);

  const ClientMessage& createStream = sent[3];
  EXPECT_EQ(createStream.firstByte, 0x43);
  const AmfObject createValues = decodeBody(createStream);
  EXPECT_EQ(createValues.at(0).string, "createStream");
  EXPECT_EQ(createValues.at(1).number, 2.0);
  EXPECT_EQ(createStream.body.back(), 0x05);

  const ClientMessage& play = sent[4];
  EXPECT_EQ(play.firstByte, 0x08);
  EXPECT_EQ(play.streamId, 0x01000000u);
  const AmfObject playValues = decodeBody(play);
  ASSERT_EQ(playValues.count(), 5u) << "the final null is too short to decode as a sequence";
  EXPECT_EQ(playValues.at(0).string, "play");
  EXPECT_EQ(playValues.at(1).number, 0.0);
  EXPECT_EQ(playValues.at(2).kind, AmfKind::Number);
  EXPECT_EQ(playValues.at(3).string, "clip");
  EXPECT_EQ(playValues.at(4).number, 0.0);
  EXPECT_EQ(play.body.back(), 0x05);

  EXPECT_EQ(sent[5].userControlEvent(), 3);
  EXPECT_EQ(sent[5].userControlValue(0), 1u);
  EXPECT_EQ(sent[5].userControlValue(1), 36000000u);
}

TEST(RtmpChunkStream, ChunkedMessagesInheritedHeadersAndTimestamps) {
  ScriptedRtmpServer server([](RtmpPeerSession& peer) {
    ASSERT_TRUE(peer.acceptPlay());
    std::vector<uint8_t> video(300);
    for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<uint8_t>(i);
    peer.send({.channel = 7, .headerType = 0, .type = 9, .timestamp = 1000, .streamId = 1, .body = video});
    peer.send({.channel = 7, .headerType = 3, .body = std::vector<uint8_t>(300, 0xAB)});
    peer.send({.channel = 6, .headerType = 0, .type = 8, .timestamp = 1000, .streamId = 1, .body = {1, 2}});
    peer.send({.channel = 6, .headerType = 2, .timestamp = 26, .body = {3, 4}});
    peer.send({.channel = 6, .headerType = 3, .body = {5, 6}});
    peer.send({.channel = 7, .headerType = 1, .type = 9, .timestamp = 40, .body = std::vector<uint8_t>(10, 7)});
  });
  RtmpClient client;
  ASSERT_TRUE(client.connect(loopbackParams(server.port())));
  const auto packets = pumpUntilClosed(client);
  ASSERT_EQ(packets.size(), 6u);

  EXPECT_EQ(packets[0].messageType, 9);
  ASSERT_EQ(packets[0].bodySize, 300u);
  EXPECT_EQ(packets[0].body[299], static_cast<uint8_t>(299));
  EXPECT_EQ(packets[1].messageType, 9);
  EXPECT_EQ(packets[1].bodySize, 300u);
  EXPECT_EQ(packets[1].timestamp, 1000u) << "a one-byte header keeps the timestamp field";
  EXPECT_EQ(packets[1].body[0], 0xAB);

  struct Expected {
    uint8_t type;
    uint32_t time;
  };
  const std::vector<Expected> times = {{9, 1000}, {9, 2000}, {8, 1000}, {8, 1026}, {8, 1052}, {9, 2040}};
  for (size_t i = 0; i < times.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(packets[i].messageType, times[i].type);
    EXPECT_EQ(packets[i].absoluteTimestamp, times[i].time);
  }
}

TEST(RtmpChunkStream, LongChunkStreamIdsAndExtendedTimestamps) {
  ScriptedRtmpServer server([](RtmpPeerSession& peer) {
    ASSERT_TRUE(peer.acceptPlay());
    peer.send(
        {.channel = 100, .type = 9, .timestamp = 0x01000000, .streamId = 1, .body = std::vector<uint8_t>(300, 0x21)});
    peer.send({.channel = 400, .type = 8, .timestamp = 70, .streamId = 1, .body = std::vector<uint8_t>(200, 0x22)});
    peer.send({.channel = 100, .headerType = 2, .timestamp = 40, .body = std::vector<uint8_t>(300, 0x23)});
  });
  RtmpClient client;
  ASSERT_TRUE(client.connect(loopbackParams(server.port())));
  const auto packets = pumpUntilClosed(client);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].channel, 100u);
  EXPECT_EQ(packets[0].absoluteTimestamp, 0x01000000u);
  EXPECT_EQ(packets[0].body[299], 0x21);
  EXPECT_EQ(packets[1].channel, 400u);
  EXPECT_EQ(packets[1].bodySize, 200u);
  EXPECT_EQ(packets[1].body[199], 0x22);
  EXPECT_EQ(packets[2].absoluteTimestamp, 0x01000000u + 40);
  EXPECT_EQ(packets[2].body[299], 0x23);
}

TEST(RtmpControl, PingsAreAnsweredAndRepeatedAnswersCompressed) {
  std::vector<ClientMessage> answers;
  ScriptedRtmpServer server([&](RtmpPeerSession& peer) {
    ASSERT_TRUE(peer.acceptPlay());
    peer.send({.channel = 2, .type = 4, .body = {0x00, 0x06, 0x01, 0x02}});
    const std::vector<uint8_t> ping = {0x00, 0x06, 0x0A, 0x0B, 0x0C, 0x0D};
    peer.send({.channel = 2, .type = 4, .body = ping});
    peer.send({.channel = 2, .type = 4, .body = ping});
    peer.sendOnStatus("NetStream.Play.Stop");
    for (const ClientMessage& message : peer.receiveUntilClosed()) {
      if (message.type == 4 && message.userControlEvent() != 3) answers.push_back(message);
    }
  });
  RtmpClient client;
  ASSERT_TRUE(client.connect(loopbackParams(server.port())));
  pumpUntilClosed(client);
  server.join();
  ASSERT_EQ(answers.size(), 2u);
  const std::vector<uint8_t> pong = {0x00, 0x07, 0x0A, 0x0B, 0x0C, 0x0D};
  EXPECT_EQ(answers[0].firstByte, 0x42);
  EXPECT_EQ(answers[0].body, pong);
  EXPECT_EQ(answers[1].firstByte, 0xC2);
  EXPECT_EQ(answers[1].body, pong);
}

TEST(RtmpControl, OneAcknowledgementAfterTheWindowOnlyWhilePlaying) {
  constexpr size_t Piece = 120000;
  std::vector<ClientMessage> acknowledgements;
  ScriptedRtmpServer server([&](RtmpPeerSession& peer) {
    ASSERT_TRUE(peer.acceptPlay());
    // Well past the window before any media: nothing is counted yet.
    for (int i = 0; i < 7; ++i) peer.send({.channel = 5, .type = 15, .body = std::vector<uint8_t>(Piece)});
    peer.sendMedia(9, 0, 100);
    for (int i = 0; i < 7; ++i) peer.sendMedia(9, 40, Piece);
    peer.sendOnStatus("NetStream.Play.Stop");
    for (const ClientMessage& message : peer.receiveUntilClosed()) {
      if (message.type == 3) acknowledgements.push_back(message);
    }
  });
  RtmpClient client;
  ASSERT_TRUE(client.connect(loopbackParams(server.port())));
  EXPECT_EQ(pumpUntilClosed(client).size(), 8u);
  server.join();
  ASSERT_EQ(acknowledgements.size(), 1u);
  const ClientMessage& ack = acknowledgements[0];
  EXPECT_EQ(ack.firstByte, 0x42);
  ASSERT_EQ(ack.body.size(), 4u);
  const uint32_t total = (uint32_t{ack.body[0]} << 24) | (ack.body[1] << 16) | (ack.body[2] << 8) | ack.body[3];
  EXPECT_GT(total, 614400u);
  EXPECT_LT(total, 614400u + Piece + 2000);
}

TEST(RtmpSession, BandwidthDoneBeforeTheStreamIsCreated) {
  std::optional<ClientMessage> checkBw;
  std::optional<ClientMessage> play;
  ScriptedRtmpServer server([&](RtmpPeerSession& peer) {
    ASSERT_TRUE(peer.handshake());
    ASSERT_TRUE(peer.receiveCommand("connect"));
    peer.sendInvoke(resultBody(1.0));
    ASSERT_TRUE(peer.receiveCommand("createStream"));
    peer.sendInvoke(commandBody("onBWDone", 0));
    checkBw = peer.receiveCommand("_checkbw");
    peer.sendInvoke(commandBody("_result", 0));
    play = peer.receiveCommand("play");
    peer.sendOnStatus("NetStream.Play.Stop");
    peer.receiveUntilClosed();
  });
  RtmpClient client;
  ASSERT_TRUE(client.connect(loopbackParams(server.port())));
  pumpUntilClosed(client);
  server.join();
  ASSERT_TRUE(checkBw);
  EXPECT_EQ(checkBw->firstByte, 0x03);
  const AmfObject values = decodeBody(*checkBw);
  EXPECT_EQ(values.at(1).number, 0.0);
  EXPECT_EQ(checkBw->body.back(), 0x05);
  EXPECT_TRUE(play) << "the first answer belongs to createStream, so play follows it";
}

TEST(RtmpSession, BandwidthChecksAreCountedAndSpaced) {
  std::vector<ClientMessage> answers;
  ScriptedRtmpServer server([&](RtmpPeerSession& peer) {
    ASSERT_TRUE(peer.acceptPlay());
    peer.sendInvoke(commandBody("_onbwcheck", 0));
    if (auto answer = peer.receiveCommand("_result")) answers.push_back(*answer);
    // A check in between changes the header the second answer is compared with.
    peer.sendInvoke(commandBody("onBWDone", 0));
    peer.receiveCommand("_checkbw");
    peer.sendInvoke(commandBody("_onbwcheck", 0));
    if (auto answer = peer.receiveCommand("_result")) answers.push_back(*answer);
    peer.sendInvoke(commandBody("_onbwcheck", 0));
    if (auto answer = peer.receiveCommand("_result")) answers.push_back(*answer);
  });
  RtmpClient client;
  ASSERT_TRUE(client.connect(loopbackParams(server.port())));
  pumpUntilClosed(client);
  server.join();
  ASSERT_EQ(answers.size(), 3u);
  const double now = static_cast<double>(std::time(nullptr));
  const std::vector<uint8_t> firstBytes = {0x43, 0x43, 0xC3};
  const std::vector<uint32_t> timestamps = {0, 22, 22};
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers[i].firstByte, firstBytes[i]);
    EXPECT_EQ(answers[i].timestamp, timestamps[i]);
    const AmfObject values = decodeBody(answers[i]);
    EXPECT_NEAR(values.at(1).number, now, 5.0);
    EXPECT_EQ(values.at(2).kind, AmfKind::Null);
    EXPECT_EQ(values.at(3).number, static_cast<double>(i));
  }
}

TEST(RtmpSession, StatusCodesThatEndTheSession) {
  struct Case {
    std::vector<uint8_t> invoke;
    bool closes;
  };
  const std::vector<Case> cases = {
      {onStatusBody("NetStream.Play.Stop"), true},
      {onStatusBody("NetStream.Play.Failed"), true},
      {onStatusBody("NetStream.Failed"), true},
      {commandBody("close", 0), true},
      {onStatusBody("NetStream.Play.StreamNotFound"), false},
      {onStatusBody("NetStream.Play.Start"), false},
      {commandBody("onStatus", 0), false},
      {{0x00, 0x40, 0, 0, 0, 0, 0, 0, 0}, false},
      {resultBody(9.0), false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    ScriptedRtmpServer server([&](RtmpPeerSession& peer) {
      ASSERT_TRUE(peer.acceptPlay());
      // Answers with no call waiting for them are ignored.
      peer.sendInvoke(resultBody(3.0));
      peer.sendInvoke(cases[i].invoke, 5, 1);
      peer.sendMedia(9, 0, 10);
      peer.receiveUntilClosed();
    });
    RtmpClient client;
    ASSERT_TRUE(client.connect(loopbackParams(server.port())));
    RtmpPacket packet;
    EXPECT_EQ(client.getNextMediaPacket(packet), !cases[i].closes);
    EXPECT_EQ(client.isConnected(), !cases[i].closes);
    client.close();
  }
}

TEST(RtmpChunkStream, MessagesAndChunkSizesBeyondTheLimitEndTheConnection) {
  struct Case {
    const char* what;
    ServerMessage message;
    bool accepted;
  };
  auto chunkSize = [](uint32_t size) {
    return ServerMessage{.channel = 2,
                         .type = 1,
                         .body = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                                  static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)}};
  };
  const std::vector<Case> cases = {
      {"message of 131073 bytes",
       {.channel = 7, .type = 9, .streamId = 1, .body = std::vector<uint8_t>(16), .declaredSize = 131073},
       false},
      {"chunk size 0", chunkSize(0), false},
      {"negative chunk size", chunkSize(0xFFFFFFFF), false},
      {"chunk size 131073", chunkSize(131073), false},
      {"chunk size 131072", chunkSize(131072), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRtmpServer server([&](RtmpPeerSession& peer) {
      ASSERT_TRUE(peer.acceptPlay());
      peer.send(c.message);
      peer.send({.channel = 7, .type = 9, .streamId = 1, .body = std::vector<uint8_t>(131072, 1), .chunkSize = 131072});
      peer.receiveUntilClosed();
    });
    RtmpClient client;
    ASSERT_TRUE(client.connect(loopbackParams(server.port())));
    RtmpPacket packet;
    EXPECT_EQ(client.getNextMediaPacket(packet), c.accepted);
    EXPECT_EQ(client.isConnected(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(packet.bodySize, 131072u);
    }
    client.close();
  }
}

TEST(RtmpConnection, ServerClosingDuringTheHandshake) {
  ScriptedRtmpServer server([](RtmpPeerSession& peer) { peer.closeDuringHandshake(); });
  RtmpClient client;
  EXPECT_FALSE(client.connect(loopbackParams(server.port())));
  EXPECT_FALSE(client.isConnected());
}

TEST(RtmpConnection, LongCommandsStayInSmallChunksAfterTheServerRaisesItsChunkSize) {
  const std::string longPath = "mp4:videos/" + std::string(300, 'p') + ".mp4?token=abc";
  std::string receivedPath;
  ScriptedRtmpServer server([&](RtmpPeerSession& peer) {
    ASSERT_TRUE(peer.acceptPlay(4096));
    receivedPath = decodeBody(peer.received().back()).at(3).string;
  });
  RtmpClient client;
  ASSERT_TRUE(client.connect(loopbackParams(server.port(), longPath)));
  pumpUntilClosed(client);
  server.join();
  EXPECT_EQ(receivedPath, longPath);
}

}  // namespace
}  // namespace quillix::rtmp
