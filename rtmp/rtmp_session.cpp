// The command layer of the client: the commands it sends on its way from connect to play, and
// the answers and notices it acts on. Answers are matched to the calls in the order they were
// sent, never by transaction id.
#include <array>
#include <ctime>
#include <string_view>
#include <vector>

#include "platform/sys/time_service.h"
#include "rtmp/rtmp_connection.h"

namespace quillix::rtmp {
namespace {

constexpr uint8_t NullMarker = 0x05;
constexpr uint8_t ObjectMarker = 0x03;
constexpr uint32_t CommandChannel = 3;
constexpr uint32_t PlayChannel = 8;
// Message stream 1, written most significant byte first as 01 00 00 00.
constexpr uint32_t PlayStreamIdOnWire = 0x01000000;
constexpr uint32_t InitialBufferMs = 300;
constexpr uint32_t BandwidthCheckSpacingMs = 22;

RtmpPacket commandPacket(uint32_t channel, uint8_t headerType, uint32_t timestamp, uint32_t streamId) {
  RtmpPacket packet;
  packet.channel = channel;
  packet.headerType = headerType;
  packet.messageType = InvokeMessage;
  packet.timestamp = timestamp;
  packet.streamId = streamId;
  return packet;
}

// Sends the body the writer produced, unless a value could not be encoded.
bool finishCommand(RtmpPacket& packet, const AmfWriter& writer) {
  if (!writer.ok() || packet.body.size() > MaxMessageSize) return false;
  packet.bodySize = static_cast<uint32_t>(packet.body.size());
  return true;
}

}  // namespace

bool RtmpClient::sendConnect() {
  RtmpPacket packet = commandPacket(CommandChannel, FullHeader, 0, 0);
  AmfWriter body(packet.body);
  body.encodeString("connect");
  body.encodeNumber(1.0);
  body.writeByte(ObjectMarker);
  if (params_.app) body.encodeNamedString("app", *params_.app);
  if (params_.flashVer) body.encodeNamedString("flashVer", *params_.flashVer);
  if (params_.swfUrl) body.encodeNamedString("swfUrl", *params_.swfUrl);
  if (params_.tcUrl) body.encodeNamedString("tcUrl", *params_.tcUrl);
  body.encodeNamedBoolean("fpad", false);
  body.encodeNamedNumber("capabilities", 15.0);
  body.encodeNamedNumber("audioCodecs", 1639.0);
  body.encodeNamedNumber("videoCodecs", 252.0);
  body.encodeNamedNumber("videoFunction", 1.0);
  if (params_.pageUrl) body.encodeNamedString("pageUrl", *params_.pageUrl);
  body.writeObjectEnd();
  if (params_.auth) {
    body.encodeBoolean(true);
    body.encodeString(*params_.auth);
  }
  return finishCommand(packet, body) && sendPacket(packet);
}

bool RtmpClient::sendCreateStream(double transaction) {
  RtmpPacket packet = commandPacket(CommandChannel, SameStreamHeader, 0, 0);
  AmfWriter body(packet.body);
  body.encodeString("createStream");
  body.encodeNumber(transaction);
  body.writeByte(NullMarker);
  return finishCommand(packet, body) && sendPacket(packet);
}

bool RtmpClient::sendPlay(const std::string& playPath) {
  RtmpPacket packet = commandPacket(PlayChannel, FullHeader, 0, PlayStreamIdOnWire);
  AmfWriter body(packet.body);
  body.encodeString("play");
  body.encodeNumber(0.0);
  body.encodeNumber(0.0);
  body.encodeString(playPath);
  body.encodeNumber(0.0);
  body.writeByte(NullMarker);
  return finishCommand(packet, body) && sendPacket(packet);
}

bool RtmpClient::sendCheckBw() {
  RtmpPacket packet = commandPacket(CommandChannel, FullHeader, static_cast<uint32_t>(sys::tickMs()), 0);
  AmfWriter body(packet.body);
  body.encodeString("_checkbw");
  body.encodeNumber(0.0);
  body.writeByte(NullMarker);
  return finishCommand(packet, body) && sendPacket(packet);
}

// Answers a bandwidth check with the time of day and the number of checks answered before.
bool RtmpClient::sendCheckBwResult() {
  RtmpPacket packet = commandPacket(CommandChannel, SameStreamHeader, BandwidthCheckSpacingMs * bwCheckCounter_, 0);
  AmfWriter body(packet.body);
  body.encodeString("_result");
  body.encodeNumber(static_cast<double>(std::time(nullptr)));
  body.writeByte(NullMarker);
  body.encodeNumber(static_cast<double>(bwCheckCounter_));
  ++bwCheckCounter_;
  return finishCommand(packet, body) && sendPacket(packet);
}

void RtmpClient::handleInvoke(const RtmpPacket& message) {
  const auto bytes = message.payload();
  constexpr uint8_t StringMarker = 0x02;
  if (bytes.empty() || bytes[0] != StringMarker) return;
  AmfObject command;
  if (command.decode(bytes, false) < 0) return;
  const std::string& method = command.at(0).string;
  if (method == "_result") {
    onResult();
  } else if (method == "onBWDone") {
    sendCheckBw();
  } else if (method == "_onbwcheck") {
    sendCheckBwResult();
  } else if (method == "close") {
    close();
  } else if (method == "onStatus") {
    onStatus(command);
  }
}

// The oldest call still waiting is the one answered. An answer nobody waits for changes nothing.
void RtmpClient::onResult() {
  if (pendingCalls_.empty()) return;
  const std::string call = std::move(pendingCalls_.front());
  pendingCalls_.pop_front();
  if (call == "connect") {
    sendServerBw();
    sendPing(SetBufferLengthEvent, 0, InitialBufferMs);
    sendCreateStream(2.0);
  } else if (call == "createStream") {
    sendPlay(params_.playPath);
    sendBufferLength();
  }
}

void RtmpClient::onStatus(const AmfObject& command) {
  const AmfObject& info = command.at(3).object;
  const std::string& code = info.byName("code").string;
  constexpr std::array<std::string_view, 3> endingCodes = {"NetStream.Failed", "NetStream.Play.Failed",
                                                           "NetStream.Play.Stop"};
  for (const std::string_view ending : endingCodes) {
    if (code == ending) close();
  }
}

void RtmpClient::handleMetadata(std::span<const uint8_t> data) {
  AmfObject metadata;
  if (metadata.decode(data, false) < 0) return;
  if (metadata.at(0).kind != AmfKind::String || metadata.at(0).string != "onMetaData") return;
  AmfProperty duration;
  if (findFirstMatchingProperty(metadata, "duration", duration)) duration_ = duration.number;
}

}  // namespace quillix::rtmp
