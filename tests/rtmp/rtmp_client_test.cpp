/*
 * Drives RtmpClient against a ScriptedRtmpServer whose script answers, stays silent or misbehaves.
 * The script records what it received into locals, which the test reads only after server.join().
 * The cases follow the command exchange from connect to play, match answers by transaction id,
 * check which refusals and status messages end a session, and check chunk header inheritance,
 * extended timestamps and chunk sizes. They also cover ping answers, acknowledgement windows,
 * bandwidth-check replies, and giving up on a silent server under a sped-up clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rtmp/rtmp_connection.h"
#include "tests/peers/scripted_rtmp_server.h"
#include "tests/rtmp/rtmp_test_support.h"

namespace quillix::rtmp {
namespace {

using namespace std::chrono_literals;
using quillix::peers::ClientMessage;
using quillix::peers::commandBody;
using quillix::peers::errorBody;
using quillix::peers::onStatusBody;
using quillix::peers::playStatusBody;
using quillix::peers::resultBody;
using quillix::peers::RtmpPeerSession;
using quillix::peers::ScriptedRtmpServer;
using quillix::peers::ServerMessage;
using quillix::peers::streamCreatedBody;
using test::decodeBody;
using test::loopbackParams;
using test::pumpUntilClosed;

// Gives 0 for fewer than 4 bytes; otherwise reads big-endian, so {0x00, 0x13, 0x12, 0xD0} gives
// 1250000.
uint32_t bigEndian32(const std::vector<uint8_t>& bytes) {
  return bytes.size() < 4 ? 0 : (uint32_t{bytes[0]} << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
}

// Keys in decoded order, so the comparison checks their order as well.
std::vector<std::string> keysOf(const AmfObject& object) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < object.count(); ++i) keys.push_back(object.at(i).name);
  return keys;
}

// The server takes connect and answers it with transaction 1. It then takes three messages
// (bandwidth, buffer length for stream 0, createStream), answers createStream with no stream id,
// takes play and its buffer length, and sends Stop. That makes six messages in all.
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
  // A host name rather than a numeric address must still reach the loopback server.
  params.host = "localhost";
  ASSERT_TRUE(client.connect(params));
  EXPECT_TRUE(pumpUntilClosed(client).empty());
  EXPECT_FALSE(client.isConnected());
  server.join();

  ASSERT_EQ(sent.size(), 6u);
  const ClientMessage& connect = sent[0];
  // The first byte of a chunk holds the header format in its top two bits and the chunk stream id
  // in its low six: 0x03 is a full header on chunk stream 3.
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
  // 0x001312D0 is 1250000.
  EXPECT_EQ(serverBw.body, (std::vector<uint8_t>{0x00, 0x13, 0x12, 0xD0}));
  // The first buffer length goes to stream 0 at 300 ms. Only the played stream gets the 36000000
  // set above.
  EXPECT_EQ(sent[2].userControlEvent(), 3);
  EXPECT_EQ(sent[2].userControlValue(0), 0u);
  EXPECT_EQ(sent[2].userControlValue(1), 300u);

  const ClientMessage& createStream = sent[3];
  // 0x43 is format 1 on chunk stream 3, reusing connect's message stream id.
  EXPECT_EQ(createStream.firstByte, 0x43);
  const AmfObject createValues = decodeBody(createStream);
  EXPECT_EQ(createValues.at(0).string, "createStream");
  EXPECT_EQ(createValues.at(1).number, 2.0);
  // The command object of createStream is null.
  EXPECT_EQ(createStream.body.back(), 0x05);

  const ClientMessage& play = sent[4];
  EXPECT_EQ(play.firstByte, 0x08);
  EXPECT_EQ(play.messageStreamId(), 1u) << "an answer without a stream id leaves stream 1";
  const AmfObject playValues = decodeBody(play);
  ASSERT_EQ(playValues.count(), 5u) << "the final null is too short to decode as a sequence";
  EXPECT_EQ(playValues.at(0).string, "play");
  EXPECT_EQ(playValues.at(1).number, 3.0);
  EXPECT_EQ(playValues.at(2).kind, AmfKind::Null) << "the command object of play is null";
  EXPECT_EQ(playValues.at(3).string, "clip");
  EXPECT_EQ(playValues.at(4).number, 0.0);
  EXPECT_EQ(play.body.back(), 0x05);

  EXPECT_EQ(sent[5].userControlEvent(), 3);
  EXPECT_EQ(sent[5].userControlValue(0), 1u);
  EXPECT_EQ(sent[5].userControlValue(1), 36000000u);
}

// The answers come out of order, one refuses the bandwidth check and one answers nothing the
// client asked; play still goes to the stream the server created.
TEST(RtmpSession, AnswersAreMatchedToCallsByTransactionId) {
  // Transaction ids run connect 1, createStream 2, _checkbw 3 (prompted by onBWDone), play 4. The
  // error answers 3, 77 answers nothing, and createStream is answered last with stream 5. Play and
  // its buffer length go to stream 5, and the 100-byte video on stream 5 is the one packet
  // delivered.
  std::optional<ClientMessage> checkBw;
  std::optional<ClientMessage> play;
  std::optional<ClientMessage> bufferLength;
  ScriptedRtmpServer server([&](RtmpPeerSession& peer) {
    ASSERT_TRUE(peer.handshake());
    ASSERT_TRUE(peer.receiveCommand("connect"));
    peer.sendInvoke(resultBody(1.0));
    const auto createStream = peer.receiveCommand("createStream");
    ASSERT_TRUE(createStream);
    peer.sendInvoke(commandBody("onBWDone", 0));
    checkBw = peer.receiveCommand("_checkbw");
    ASSERT_TRUE(checkBw);
    peer.sendInvoke(errorBody(decodeBody(*checkBw).at(1).number));
    peer.sendInvoke(resultBody(77.0));
    peer.sendInvoke(streamCreatedBody(decodeBody(*createStream).at(1).number, 5.0));
    play = peer.receiveCommand("play");
    bufferLength = peer.receive();
    peer.send({.channel = 7, .type = 9, .streamId = 5, .body = std::vector<uint8_t>(100, 1)});
    peer.sendOnStatus("NetStream.Play.Stop");
    peer.receiveUntilClosed();
  });
  RtmpClient client;
  client.setBufferMs(36000000);
  ASSERT_TRUE(client.connect(loopbackParams(server.port())));
  EXPECT_EQ(pumpUntilClosed(client).size(), 1u);
  server.join();
  ASSERT_TRUE(checkBw);
  // A full header on chunk stream 3, with a null command object at the end.
  EXPECT_EQ(checkBw->firstByte, 0x03);
  EXPECT_EQ(decodeBody(*checkBw).at(1).number, 3.0);
  EXPECT_EQ(checkBw->body.back(), 0x05);
  ASSERT_TRUE(play);
  EXPECT_EQ(play->messageStreamId(), 5u);
  EXPECT_EQ(decodeBody(*play).at(1).number, 4.0);
  ASSERT_TRUE(bufferLength);
  EXPECT_EQ(bufferLength->userControlEvent(), 3);
  EXPECT_EQ(bufferLength->userControlValue(0), 5u);
}

// Each pass refuses one call and answers none after it, then sends 100 bytes of video and Stop.
// Only a refused _checkbw lets that video through.
TEST(RtmpSession, RefusedCallsEndTheSessionExceptTheBandwidthCheck) {
  for (const std::string refused : {"connect", "createStream", "play", "_checkbw"}) {
    SCOPED_TRACE(refused);
    ScriptedRtmpServer server([&](RtmpPeerSession& peer) {
      ASSERT_TRUE(peer.handshake());
      for (const std::string call : {"connect", "createStream", "play", "_checkbw"}) {
        const auto message = peer.receiveCommand(call);
        // The client closed before sending this call, so the script stops.
        if (!message) return;
        const double transaction = decodeBody(*message).at(1).number;
        if (call == refused) {
          peer.sendInvoke(errorBody(transaction));
        } else if (call == "connect") {
          peer.sendInvoke(resultBody(transaction));
        } else if (call == "createStream") {
          peer.sendInvoke(streamCreatedBody(transaction, 1.0));
        } else if (call == "play") {
          // Play gets no result. onBWDone prompts the _checkbw the loop waits for next.
          peer.sendInvoke(commandBody("onBWDone", 0));
        }
        if (call == refused) break;
      }
      peer.sendMedia(9, 0, 100);
      peer.sendOnStatus("NetStream.Play.Stop");
      peer.receiveUntilClosed();
    });
    RtmpClient client;
    ASSERT_TRUE(client.connect(loopbackParams(server.port())));
    EXPECT_EQ(pumpUntilClosed(client).size(), refused == "_checkbw" ? 1u : 0u);
  }
}

// The one-byte header on channel 7 starts a new 300-byte message and repeats the previous time
// field, 1000, as a delta, giving 2000. Channel 6 goes 1000, +26 = 1026, then a repeated 26 =
// 1052. The type-1 header adds 40 to channel 7's 2000, giving 2040.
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

// Chunk stream 100 needs the two-byte basic header and 400 the three-byte one. The time 0x01000000
// is too large for the 24-bit field and goes in the extended timestamp. The delta of 40 on channel
// 100 is added to it.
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

// The first ping has 2 value bytes instead of 4 and gets no answer. Each full ping is answered
// with event 7 and the same four bytes. The second answer repeats the first's header entirely, so
// it goes out with format 3 (0xC2) after format 1 (0x42).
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
      // Event 3 messages are the client's buffer lengths, not answers.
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

// Acknowledgements go out only once media flows, each time the window has filled: ours, or the
// server's when it announces a smaller one.
TEST(RtmpControl, AcknowledgementsFollowTheSmallerWindow) {
  // Seven pieces of 120000 bytes plus 100 give 840100 media bytes. Our window of 614400 fills
  // once; with the server's 100000 it fills about eight times, and the range allows for overshoot.
  // A server window of 2500000 is larger, so ours still applies.
  constexpr size_t Piece = 120000;
  struct Case {
    std::optional<uint32_t> serverWindow;
    uint32_t window;
    size_t fewest;
    size_t most;
  };
  // About 850 kB of media; the bytes of one receive may overshoot each window.
  const std::vector<Case> cases = {{std::nullopt, 614400, 1, 1}, {100000, 100000, 4, 8}, {2500000, 614400, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    std::vector<uint32_t> acknowledged;
    ScriptedRtmpServer server([&](RtmpPeerSession& peer) {
      ASSERT_TRUE(peer.acceptPlay());
      if (c.serverWindow) {
        const uint32_t w = *c.serverWindow;
        peer.send({.channel = 2,
                   .type = 5,
                   .body = {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 8),
                            static_cast<uint8_t>(w)}});
      }
      // Well past the window before any media: nothing is counted yet.
      for (int i = 0; i < 7; ++i) peer.send({.channel = 5, .type = 15, .body = std::vector<uint8_t>(Piece)});
      peer.sendMedia(9, 0, 100);
      for (int i = 0; i < 7; ++i) peer.sendMedia(9, 40, Piece);
      peer.sendOnStatus("NetStream.Play.Stop");
      for (const ClientMessage& message : peer.receiveUntilClosed()) {
        // Type 3 is an acknowledgement, and it must use chunk stream 2.
        if (message.type == 3) {
          EXPECT_EQ(message.firstByte & 0x3F, 2);
          acknowledged.push_back(bigEndian32(message.body));
        }
      }
    });
    RtmpClient client;
    ASSERT_TRUE(client.connect(loopbackParams(server.port())));
    // One 100-byte frame and the seven pieces. The type-15 messages are not media.
    EXPECT_EQ(pumpUntilClosed(client).size(), 8u);
    server.join();
    EXPECT_GE(acknowledged.size(), c.fewest);
    EXPECT_LE(acknowledged.size(), c.most);
    // Each carries the total so far, taken when the window had just been passed.
    uint32_t previous = 0;
    for (const uint32_t total : acknowledged) {
      EXPECT_GT(total, previous + c.window);
      // For the first total this bound holds only if the 840000 bytes sent before the first media
      // are left out of the count.
      EXPECT_LE(total, previous + c.window + ReceiveBlockSize);
      previous = total;
    }
  }
}

// Each of the three _onbwcheck calls is answered with _result. Value 1 is the current time in
// seconds, value 2 is null, and value 3 counts 0, 1, 2.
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
  // Taken after join, and compared within 5 seconds.
  const double now = static_cast<double>(std::time(nullptr));
  const std::vector<uint8_t> firstBytes = {0x43, 0x43, 0xC3};
  // The first answer uses format 1 with time 0. The _checkbw in between changes the header, so the
  // second is format 1 again, stamped 22. The third repeats the second entirely and goes out as
  // format 3.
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

// In each case one message follows play, then 10 bytes of video. A closing message leaves
// getNextMediaPacket false and the client disconnected. Any other message lets the video through.
TEST(RtmpSession, MessagesThatEndTheSession) {
  struct Case {
    ServerMessage message;
    bool closes;
  };
  auto invoke = [](std::vector<uint8_t> body) {
    return ServerMessage{.channel = 5, .type = 20, .streamId = 1, .body = std::move(body)};
  };
  auto userControl = [](uint8_t event) {
    return ServerMessage{.channel = 2, .type = 4, .body = {0x00, event, 0x00, 0x00, 0x00, 0x01}};
  };
  auto data = [](std::vector<uint8_t> body) {
    return ServerMessage{.channel = 5, .type = 18, .streamId = 1, .body = std::move(body)};
  };
  // Cases that do not close: a StreamNotFound or Start status, onStatus without an info object, an
  // invoke whose first value is a number rather than a name, and _result or _error for transaction
  // 9, which no call has. User control event 1 closes, event 0 does not.
  const std::vector<Case> cases = {
      {invoke(onStatusBody("NetStream.Play.Stop")), true},
      {invoke(onStatusBody("NetStream.Play.Failed")), true},
      {invoke(onStatusBody("NetStream.Failed")), true},
      {invoke(onStatusBody("NetStream.Play.Complete")), true},
      {invoke(commandBody("close", 0)), true},
      {userControl(1), true},
      {data(playStatusBody("NetStream.Play.Complete")), true},
      {invoke(onStatusBody("NetStream.Play.StreamNotFound")), false},
      {invoke(onStatusBody("NetStream.Play.Start")), false},
      {invoke(commandBody("onStatus", 0)), false},
      {invoke({0x00, 0x40, 0, 0, 0, 0, 0, 0, 0}), false},
      {invoke(resultBody(9.0)), false},
      {invoke(errorBody(9.0)), false},
      {userControl(0), false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    ScriptedRtmpServer server([&](RtmpPeerSession& peer) {
      ASSERT_TRUE(peer.acceptPlay());
      // Answers with no call waiting for them are ignored.
      peer.sendInvoke(resultBody(30.0));
      peer.send(cases[i].message);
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

// Any length the 24-bit field can announce arrives whole, in chunks as small or as large as the
// server chooses; chunk sizes that cannot be served end the connection.
TEST(RtmpChunkStream, MessageLengthsAndChunkSizes) {
  struct Case {
    uint32_t chunkSize;
    uint32_t messageSize;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {128, 300000, true}, {4096, 131073, true},     {0xFFFFFF, 0xFFFFFF, true},
      {0, 100, false},     {0xFFFFFFFF, 100, false}, {0x1000000, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chunkSize << " " << c.messageSize);
    std::vector<uint8_t> video(c.messageSize);
    // Multiples of 7 modulo 256, so a misplaced chunk changes the bytes.
    for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<uint8_t>(i * 7);
    ScriptedRtmpServer server([&](RtmpPeerSession& peer) {
      ASSERT_TRUE(peer.acceptPlay());
      peer.send({.channel = 2,
                 .type = 1,
                 .body = {static_cast<uint8_t>(c.chunkSize >> 24), static_cast<uint8_t>(c.chunkSize >> 16),
                          static_cast<uint8_t>(c.chunkSize >> 8), static_cast<uint8_t>(c.chunkSize)}});
      // For refused sizes the server still sends at 4096, so the failure comes from the
      // set-chunk-size message alone.
      const uint32_t sendingChunkSize = c.accepted ? c.chunkSize : 4096;
      peer.send({.channel = 7, .type = 9, .streamId = 1, .body = video, .chunkSize = sendingChunkSize});
      peer.receiveUntilClosed();
    });
    RtmpClient client;
    ASSERT_TRUE(client.connect(loopbackParams(server.port())));
    RtmpPacket packet;
    EXPECT_EQ(client.getNextMediaPacket(packet), c.accepted);
    EXPECT_EQ(client.isConnected(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(packet.bodySize, c.messageSize);
      EXPECT_TRUE(std::equal(video.begin(), video.end(), packet.payload().begin(), packet.payload().end()));
    }
    client.close();
  }
}

// A server that goes quiet, or talks without ever answering, is given up on once the wait for an
// answer has passed: ten seconds, one of real time with the clock sped up tenfold.
TEST(RtmpConnection, ServersThatNeverAnswerAreGivenUp) {
  const test::TimeSpeedUp speedUp(10);
  enum class Silence { InHandshake, AfterConnect, PingsOnly };
  for (const Silence silence : {Silence::InHandshake, Silence::AfterConnect, Silence::PingsOnly}) {
    SCOPED_TRACE(static_cast<int>(silence));
    bool clientGaveUp = false;
    ScriptedRtmpServer server([&](RtmpPeerSession& peer) {
      if (silence != Silence::InHandshake) {
        ASSERT_TRUE(peer.handshake());
      }
      if (silence != Silence::PingsOnly) {
        // 5 seconds of real time is half a minute of client time, well past the wait.
        clientGaveUp = peer.clientClosesWithin(5s);
        return;
      }
      ASSERT_TRUE(peer.receiveCommand("connect"));
      peer.sendInvoke(resultBody(1.0));
      ASSERT_TRUE(peer.receiveCommand("createStream"));
      // At most 50 pings, 100 ms apart, up to 5 seconds in all.
      for (int i = 0; i < 50 && !clientGaveUp; ++i) {
        peer.send({.channel = 2, .type = 4, .body = {0x00, 0x06, 0x00, 0x00, 0x00, static_cast<uint8_t>(i)}});
        clientGaveUp = peer.clientClosesWithin(100ms);
      }
    });
    RtmpClient client;
    EXPECT_EQ(client.connect(loopbackParams(server.port())), silence != Silence::InHandshake);
    RtmpPacket packet;
    EXPECT_FALSE(client.getNextMediaPacket(packet));
    client.close();
    server.join();
    EXPECT_TRUE(clientGaveUp);
  }
}

// A first key frame on a slow line takes longer than an answer may, but its bytes keep coming.
TEST(RtmpConnection, FirstFrameSlowerThanTheWaitForAnAnswerArrivesWhole) {
  const test::TimeSpeedUp speedUp(10);
  ScriptedRtmpServer server([](RtmpPeerSession& peer) {
    ASSERT_TRUE(peer.acceptPlay());
    const auto frame = peer.chunks({.channel = 7, .type = 9, .streamId = 1, .body = std::vector<uint8_t>(200000, 7)});
    // Two seconds of real time, twice the wait for an answer at this speed.
    constexpr size_t Pieces = 20;
    // The + 1 keeps the piece count at 20 or fewer.
    const size_t piece = frame.size() / Pieces + 1;
    for (size_t at = 0; at < frame.size(); at += piece) {
      peer.sendRaw(std::span(frame).subspan(at, std::min(piece, frame.size() - at)));
      std::this_thread::sleep_for(100ms);
    }
    peer.sendOnStatus("NetStream.Play.Stop");
    peer.receiveUntilClosed();
  });
  RtmpClient client;
  ASSERT_TRUE(client.connect(loopbackParams(server.port())));
  const auto packets = pumpUntilClosed(client);
  ASSERT_EQ(packets.size(), 1u);
  // The whole frame arrives: bytes still coming in for a message in progress keep the wait from
  // running out.
  EXPECT_EQ(packets[0].bodySize, 200000u);
}

// The client sees the connection close during the handshake, so connect fails and the client is
// left disconnected.
TEST(RtmpConnection, ServerClosingDuringTheHandshake) {
  ScriptedRtmpServer server([](RtmpPeerSession& peer) { peer.closeDuringHandshake(); });
  RtmpClient client;
  EXPECT_FALSE(client.connect(loopbackParams(server.port())));
  EXPECT_FALSE(client.isConnected());
}

// The play path is over 300 bytes. The server raises its own chunk size to 4096, and the path must
// still arrive intact.
TEST(RtmpConnection, LongCommandsStayInSmallChunksAfterTheServerRaisesItsChunkSize) {
  const std::string longPath = "mp4:videos/" + std::string(300, 'p') + ".mp4?token=abc";
  std::string receivedPath;
  ScriptedRtmpServer server([&](RtmpPeerSession& peer) {
    ASSERT_TRUE(peer.acceptPlay(4096));
    // The fourth value of play, the last message received, is its path.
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
