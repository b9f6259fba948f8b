// The command layer of the client: the commands it sends on its way from connect to play, and
// the answers and notices it acts on. Every call goes out under a transaction id of its own, and
// an answer belongs to the call whose id it repeats.
#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/sys/time_service.h"
#include "rtmp/rtmp_connection.h"

namespace quillix::rtmp {
namespace {

constexpr uint8_t NullMarker = 0x05;
constexpr uint8_t ObjectMarker = 0x03;
constexpr uint8_t StringMarker = 0x02;
constexpr uint32_t CommandChannel = 3;
constexpr uint32_t PlayChannel = 8;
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

bool endsPlay(const std::string& code) {
  constexpr std::array<std::string_view, 4> endingCodes = {"NetStream.Failed", "NetStream.Play.Failed",
                                                           "NetStream.Play.Stop", "NetStream.Play.Complete"};
  return std::find(endingCodes.begin(), endingCodes.end(), code) != endingCodes.end();
}

// The stream id in the answer to createStream; nothing when it is not a usable id.
std::optional<uint32_t> createdStreamId(const AmfObject& answer) {
  const AmfProperty& id = answer.at(3);
  if (id.kind != AmfKind::Number || !(id.number >= 1) || id.number > std::numeric_limits<uint32_t>::max() ||
      std::floor(id.number) != id.number) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(id.number);
}

}  // namespace

bool RtmpClient::sendCall(RtmpPacket& packet, AmfWriter& body, const std::string& method) {
  if (!finishCommand(packet, body) || !sendPacket(packet)) return false;
  pendingCalls_.push_back({lastTransaction_, method});
  // The server now owes the answer that leads on towards media, and gets the whole wait for it.
  replyDeadline_ = sys::tickMs() + ReplyWaitMs;
  return true;
}

// connect goes out as transaction 1, createStream as 2, and later commands count on from there.
bool RtmpClient::sendConnect() {
  RtmpPacket packet = commandPacket(CommandChannel, FullHeader, 0, 0);
  AmfWriter body(packet.body);
  body.encodeString("connect");
  body.encodeNumber(++lastTransaction_);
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
  return sendCall(packet, body, "connect");
}

bool RtmpClient::sendCreateStream() {
  RtmpPacket packet = commandPacket(CommandChannel, SameStreamHeader, 0, 0);
  AmfWriter body(packet.body);
  body.encodeString("createStream");
  body.encodeNumber(++lastTransaction_);
  body.writeByte(NullMarker);
  return sendCall(packet, body, "createStream");
}

// The command object has no content for play: its place holds null.
bool RtmpClient::sendPlay(const std::string& playPath) {
  RtmpPacket packet = commandPacket(PlayChannel, FullHeader, 0, playStreamId_);
  AmfWriter body(packet.body);
  body.encodeString("play");
  body.encodeNumber(++lastTransaction_);
  body.writeByte(NullMarker);
  body.encodeString(playPath);
  body.encodeNumber(0.0);
  body.writeByte(NullMarker);
  return sendCall(packet, body, "play");
}

bool RtmpClient::sendCheckBw() {
  RtmpPacket packet = commandPacket(CommandChannel, FullHeader, static_cast<uint32_t>(sys::tickMs()), 0);
  AmfWriter body(packet.body);
  body.encodeString("_checkbw");
  body.encodeNumber(++lastTransaction_);
  body.writeByte(NullMarker);
  // Whatever the server answers, the session goes on alike, so the check is not waited for; a
  // server that asks for checks again and again cannot make the calls waiting pile up.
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
  if (bytes.empty() || bytes[0] != StringMarker) return;
  AmfObject command;
  if (command.decode(bytes, false) < 0) return;
  const std::string& method = command.at(0).string;
  if (method == "_result") {
    onResult(command);
  } else if (method == "_error") {
    onError(command);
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

// An answer nobody waits for changes nothing.
std::string RtmpClient::takeAnsweredCall(const AmfObject& command) {
  const AmfProperty& transaction = command.at(1);
  if (transaction.kind != AmfKind::Number) return {};
  const auto call = std::find_if(pendingCalls_.begin(), pendingCalls_.end(),
                                 [&](const PendingCall& pending) { return pending.transaction == transaction.number; });
  if (call == pendingCalls_.end()) return {};
  std::string method = std::move(call->method);
  pendingCalls_.erase(call);
  return method;
}

void RtmpClient::onResult(const AmfObject& command) {
  const std::string call = takeAnsweredCall(command);
  if (call == "connect") {
    sendServerBw();
    sendPing(SetBufferLengthEvent, 0, InitialBufferMs);
    sendCreateStream();
  } else if (call == "createStream") {
    // A server that names no usable stream gets play on stream 1, where servers create the first.
    playStreamId_ = createdStreamId(command).value_or(1);
    sendPlay(params_.playPath);
    sendBufferLength();
  }
}

// Without a connection, a stream or the play the session cannot go on; the refusal of anything
// else, a bandwidth check included, does not matter.
void RtmpClient::onError(const AmfObject& command) {
  const std::string call = takeAnsweredCall(command);
  if (call == "connect" || call == "createStream" || call == "play") close();
}

void RtmpClient::onStatus(const AmfObject& command) {
  if (endsPlay(command.at(3).object.byName("code").string)) close();
}

// The end of a recorded stream may also come as a data message.
void RtmpClient::handlePlayStatus(std::span<const uint8_t> data) {
  if (data.empty() || data[0] != StringMarker) return;
  AmfObject status;
  if (status.decode(data, false) < 0 || status.at(0).string != "onPlayStatus") return;
  if (endsPlay(status.at(1).object.byName("code").string)) close();
}

void RtmpClient::handleMetadata(std::span<const uint8_t> data) {
  AmfObject metadata;
  if (metadata.decode(data, false) < 0) return;
  if (metadata.at(0).kind != AmfKind::String || metadata.at(0).string != "onMetaData") return;
  AmfProperty duration;
  if (findFirstMatchingProperty(metadata, "duration", duration)) duration_ = duration.number;
}

}  // namespace quillix::rtmp
