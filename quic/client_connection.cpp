#include "quic/client_connection.h"

#include <algorithm>

#include "quic/frames.h"

namespace quillix::quic {
namespace {

// Packets of the client that open with no key before any has opened: beyond these the key log's
// secrets are not this connection's. Later failures are stepped over, since anyone who learnt the
// addresses can send packets that do not open.
constexpr int MaxUnopenedPackets = 16;
constexpr uint8_t LongHeaderBit = 0x80;
// What the allocator gives each id of a stream remembered as ended: a tree node of three links,
// a colour and the id, rounded up.
constexpr size_t EndedStreamBytes = 48;
// What each waiting packet costs beside its bytes: its place in the list and its own allocation,
// which matters when the packets waiting are many small acknowledgements.
constexpr size_t HeldPacketOverhead = 64;

bool sameBytes(Bytes bytes, const std::vector<uint8_t>& other) { return std::ranges::equal(bytes, other); }

// Removes a packet's header protection and opens it with one set of keys: its packet number, the
// payload in `plaintext`, or nothing when it does not open.
std::optional<int64_t> openWith(const PacketView& packet, const PacketOpener& opener, int64_t largestPacketNumber,
                                std::vector<uint8_t>& plaintext) {
  const std::optional<UnprotectedPacket> unprotected = removeHeaderProtection(packet, opener, largestPacketNumber);
  if (!unprotected || !opener.open(unprotected->packetNumber, unprotected->header, unprotected->payload, plaintext)) {
    return std::nullopt;
  }
  return static_cast<int64_t>(unprotected->packetNumber);
}

}  // namespace

ClientConnection::ClientConnection(tls::KeyLog& keys, StreamSink sink, StreamEnd end, ConnectionLimits limits)
    : keys_(keys), sink_(std::move(sink)), end_(std::move(end)), limits_(limits), hellos_(limits.maxHelloBytes) {}

ClientConnection::~ClientConnection() = default;

ClientDatagram ClientConnection::addClientDatagram(Bytes payload, int64_t nowMs) {
  if (fault_ != ConnectionFault::None) return ClientDatagram::Taken;
  const std::vector<PacketView> packets = splitDatagram(payload, serverIdLength_);
  if (packets.empty()) return ClientDatagram::Taken;
  if (version_ == 0) {
    if (!packets.front().longHeader || !versionRules(packets.front().version)) {
      fail(ConnectionFault::NotQuic);
      return ClientDatagram::Taken;
    }
    version_ = packets.front().version;
  }
  if (startsAnotherConnection(packets.front(), nowMs)) return ClientDatagram::AnotherConnection;
  for (const PacketView& packet : packets) {
    const Step step = readClientPacket(packet, nowMs);
    if (step == Step::Fail) return ClientDatagram::Taken;
    if (step == Step::Wait) hold(packet, nowMs);
  }
  return ClientDatagram::Taken;
}

// A client sends its Initial packets to the ID it chose, to the one a Retry gave, or to the one
// the server chose; an Initial to any other that these keys do not open begins a new connection
// on the same ports.
bool ClientConnection::startsAnotherConnection(const PacketView& packet, int64_t nowMs) {
  if (!packet.longHeader || packet.type != LongType::Initial || !hellos_.clientHello() || !clientInitial_) return false;
  // Anyone can send from the client's address and port; the client itself reuses its ports only
  // for a connection it has left.
  if (opened_ && !closed_ && nowMs - lastOpenedMs_ < limits_.quietBeforeNewMs) return false;
  const Bytes id = packet.destinationId;
  if (sameBytes(id, initialId_) || sameBytes(id, retryId_) || sameBytes(id, serverId_)) return false;
  return !openWith(packet, *clientInitial_, largestInitial_, plaintext_);
}

ClientConnection::Step ClientConnection::readClientPacket(const PacketView& packet, int64_t nowMs) {
  if (!packet.longHeader) return serverIdKnown_ && secretsTaken_ ? readShortPacket(packet, nowMs) : Step::Wait;
  if (!packet.type || packet.version != version_) return Step::Done;
  switch (*packet.type) {
    case LongType::Initial:
      return readClientInitial(packet);
    case LongType::ZeroRtt:
      return secretsTaken_ ? readEarlyPacket(packet, nowMs) : Step::Wait;
    case LongType::Handshake:
    case LongType::Retry:
      break;
  }
  return Step::Done;
}

ClientConnection::Step ClientConnection::readClientInitial(const PacketView& packet) {
  if (!clientInitial_ && !useInitialKeys(packet.destinationId)) {
    fail(ConnectionFault::NotQuic);
    return Step::Fail;
  }
  std::optional<int64_t> number = openWith(packet, *clientInitial_, largestInitial_, plaintext_);
  // After a Retry the client derives its Initial keys anew from the ID the Retry gave.
  if (!number && !retryId_.empty() && sameBytes(packet.destinationId, retryId_) && useInitialKeys(retryId_)) {
    number = openWith(packet, *clientInitial_, largestInitial_, plaintext_);
  }
  if (!number) {
    if (!hellos_.clientHello()) countUnopened(ConnectionFault::NotQuic);
    return fault_ == ConnectionFault::None ? Step::Done : Step::Fail;
  }
  largestInitial_ = std::max(largestInitial_, *number);
  bool malformed = false;
  readFrames(plaintext_, {.crypto = [&](const CryptoFrame& frame) {
               malformed |= hellos_.addClientCrypto(frame.offset, frame.data) == HelloReader::Reading::Malformed;
             }});
  if (malformed) {
    fail(ConnectionFault::NotQuic);
    return Step::Fail;
  }
  return Step::Done;
}

ClientConnection::Step ClientConnection::readEarlyPacket(const PacketView& packet, int64_t nowMs) {
  // Without the early secret, or under another suite than the server chose, the server refused
  // the early data: the client sends again under 1-RTT what it still wants.
  if (!early_) return Step::Done;
  const std::optional<int64_t> number = openWith(packet, *early_, largestApplication_, plaintext_);
  if (!number) return Step::Done;
  largestApplication_ = std::max(largestApplication_, *number);
  markOpened(nowMs);
  readApplicationFrames(plaintext_);
  return Step::Done;
}

ClientConnection::Step ClientConnection::readShortPacket(const PacketView& packet, int64_t nowMs) {
  if (openShortPacket(packet, nowMs)) return Step::Done;
  bool opened = false;
  for (const PacketView& segment : splitSegmentTrain(packet)) opened |= openShortPacket(segment, nowMs);
  if (!opened) countUnopened(ConnectionFault::WrongKey);
  return fault_ == ConnectionFault::None ? Step::Done : Step::Fail;
}

bool ClientConnection::openShortPacket(const PacketView& packet, int64_t nowMs) {
  const std::optional<UnprotectedPacket> unprotected =
      removeHeaderProtection(packet, oneRtt_->headerOpener(), largestApplication_);
  if (!unprotected || !oneRtt_->open(*unprotected, plaintext_)) return false;
  largestApplication_ = std::max(largestApplication_, static_cast<int64_t>(unprotected->packetNumber));
  markOpened(nowMs);
  readApplicationFrames(plaintext_);
  return true;
}

// The first packet that opens shows that the secrets are this connection's: the key log lets them go.
void ClientConnection::markOpened(int64_t nowMs) {
  if (!opened_) keys_.forget(hellos_.clientHello()->clientRandom);
  opened_ = true;
  lastOpenedMs_ = nowMs;
}

void ClientConnection::countUnopened(ConnectionFault fault) {
  if (!opened_ && ++unopenedPackets_ > MaxUnopenedPackets) fail(fault);
}

// Of the server's packets only the long headers tell anything (its ID, a Retry, its hello): the
// bulk of what it sends, short-header packets, costs one test.
void ClientConnection::addServerDatagram(Bytes payload, int64_t nowMs) {
  if (fault_ != ConnectionFault::None || version_ == 0 || payload.empty() || (payload[0] & LongHeaderBit) == 0) return;
  const bool hadServerId = serverIdKnown_;
  const bool hadSuite = suite_.has_value();
  for (const PacketView& packet : splitDatagram(payload, 0)) {
    if (!packet.longHeader || packet.version != version_ || !packet.type) continue;
    // A Retry comes instead of the server's first Initial, never after one.
    if (*packet.type == LongType::Retry && !serverIdKnown_) {
      retryId_.assign(packet.sourceId.begin(), packet.sourceId.end());
    }
    if (*packet.type == LongType::Initial) readServerInitial(packet);
    if (fault_ != ConnectionFault::None) return;
  }
  if (suite_ && !hadSuite) takeSecrets();
  if ((serverIdKnown_ && !hadServerId) || (suite_ && !hadSuite)) readHeld(nowMs);
}

// The server's ID, which short headers carry, is the source ID of its first Initial that opens.
// Anyone who heard the client's first ID can make Initials that open, and anyone can send long
// headers from the server's address and port, so nothing later changes it: the server keeps its
// ID for all of its long headers.
void ClientConnection::readServerInitial(const PacketView& packet) {
  if (!serverInitial_ || suite_) return;
  const std::optional<int64_t> number = openWith(packet, *serverInitial_, largestServerInitial_, plaintext_);
  if (!number) return;
  largestServerInitial_ = std::max(largestServerInitial_, *number);
  if (!serverIdKnown_) {
    serverId_.assign(packet.sourceId.begin(), packet.sourceId.end());
    serverIdLength_ = packet.sourceId.size();
    serverIdKnown_ = true;
  }
  bool malformed = false;
  readFrames(plaintext_, {.crypto = [&](const CryptoFrame& frame) {
               malformed |= hellos_.addServerCrypto(frame.offset, frame.data) == HelloReader::Reading::Malformed;
             }});
  const std::optional<tls::ServerHello>& hello = hellos_.serverHello();
  if (malformed || (hello && hello->version != tls::Tls13)) {
    fail(ConnectionFault::NotQuic);
    return;
  }
  if (!hello) return;
  suite_ = tls::cipherSuite(hello->cipherSuite);
  if (!suite_ || !suite_->tls13) fail(ConnectionFault::UnsupportedSuite);
}

bool ClientConnection::useInitialKeys(Bytes destinationId) {
  std::optional<PacketKeys> client = initialKeys(version_, destinationId, Sender::Client);
  std::optional<PacketKeys> server = initialKeys(version_, destinationId, Sender::Server);
  if (!client || !server) return false;
  clientInitial_ = std::make_unique<PacketOpener>(std::move(*client));
  serverInitial_ = std::make_unique<PacketOpener>(std::move(*server));
  initialId_.assign(destinationId.begin(), destinationId.end());
  return true;
}

ClientConnection::Step ClientConnection::takeSecrets() {
  if (secretsTaken_) return Step::Done;
  if (!hellos_.clientHello() || !suite_) return Step::Wait;
  // Anyone who heard the client's Initial can send a hello with its random, so the secrets stay in
  // the key log for the connection whose packets open with them (markOpened).
  const std::optional<tls::ConnectionSecrets> secrets = keys_.findTls13(hellos_.clientHello()->clientRandom);
  if (!secrets) return Step::Wait;
  std::optional<PacketKeys> oneRtt = packetKeys(version_, *suite_, secrets->clientTraffic0);
  if (!oneRtt) {
    fail(ConnectionFault::WrongKey);
    return Step::Fail;
  }
  oneRtt_ = std::make_unique<KeyPhases>(version_, *suite_, secrets->clientTraffic0, std::move(*oneRtt));
  if (!secrets->clientEarlyTraffic.empty()) {
    if (std::optional<PacketKeys> early = packetKeys(version_, *suite_, secrets->clientEarlyTraffic)) {
      early_ = std::make_unique<PacketOpener>(std::move(*early));
    }
  }
  secretsTaken_ = true;
  return Step::Done;
}

void ClientConnection::readApplicationFrames(Bytes plaintext) {
  readFrames(plaintext, {.stream =
                             [this](const StreamFrame& frame) {
                               addStreamFrame(frame.streamId, frame.offset, frame.data, frame.fin);
                             },
                         .reset = [this](const ResetFrame& frame) { endStream(frame.streamId); },
                         .close = [this] { closed_ = true; }});
}

// Only the streams the client opened carry what it asks for; the server's are stepped over.
void ClientConnection::addStreamFrame(uint64_t streamId, uint64_t offset, Bytes data, bool fin) {
  if ((streamId & 1) != 0 || endedStreams_.contains(streamId)) return;
  auto found = streams_.find(streamId);
  if (found == streams_.end()) {
    if (streams_.size() >= limits_.maxStreams) forgetLeastRecentStream();
    found = streams_.emplace(streamId, Stream(limits_.maxStreamHeldBytes)).first;
  }
  Stream& stream = found->second;
  stream.lastUse = ++useCounter_;
  const size_t heldBefore = stream.assembler.memoryBytes();
  const Assembly assembly =
      stream.assembler.add(offset, data, fin, [&](Bytes inOrder) { sink_(streamId, inOrder, false); });
  heldStreamBytes_ = heldStreamBytes_ - heldBefore + stream.assembler.memoryBytes();
  if (assembly == Assembly::Finished) {
    sink_(streamId, {}, true);
    forgetStreamState(streamId);
    rememberEnded(streamId);
  } else if (assembly == Assembly::Overflow) {
    endStream(streamId);
  }
  while (heldStreamBytes_ > limits_.maxHeldStreamBytes) forgetLeastRecentStream();
}

void ClientConnection::endStream(uint64_t streamId) {
  if ((streamId & 1) != 0 || endedStreams_.contains(streamId)) return;
  forgetStreamState(streamId);
  rememberEnded(streamId);
  end_(streamId);
}

void ClientConnection::forgetStreamState(uint64_t streamId) {
  const auto found = streams_.find(streamId);
  if (found == streams_.end()) return;
  heldStreamBytes_ -= found->second.assembler.memoryBytes();
  streams_.erase(found);
}

void ClientConnection::rememberEnded(uint64_t streamId) {
  endedStreams_.insert(streamId);
  if (endedStreams_.size() > limits_.maxEndedStreams) endedStreams_.erase(endedStreams_.begin());
}

// A stream whose gap was never filled, since its packet was lost to the capture, gives way.
void ClientConnection::forgetLeastRecentStream() {
  const auto oldest = std::ranges::min_element(streams_, {}, [](const auto& entry) { return entry.second.lastUse; });
  if (oldest != streams_.end()) endStream(oldest->first);
}

void ClientConnection::hold(const PacketView& packet, int64_t nowMs) {
  held_.push_back({{packet.packet.begin(), packet.packet.end()}, nowMs});
  heldBytes_ += packet.packet.size() + HeldPacketOverhead;
  if (heldBytes_ > limits_.maxWaitingBytes) fail(ConnectionFault::WaitedTooLong);
}

void ClientConnection::retry(int64_t nowMs) {
  if (fault_ != ConnectionFault::None) return;
  if (takeSecrets() == Step::Fail) return;
  readHeld(nowMs);
}

// Reads again the packets that waited, in the order they came; those that still cannot be read
// wait on, until their time is up.
void ClientConnection::readHeld(int64_t nowMs) {
  std::vector<HeldPacket> waiting = std::move(held_);
  held_.clear();
  heldBytes_ = 0;
  for (HeldPacket& packet : waiting) {
    if (fault_ != ConnectionFault::None) return;
    const std::vector<PacketView> views = splitDatagram(packet.bytes, serverIdLength_);
    if (views.empty()) continue;
    if (readClientPacket(views.front(), nowMs) != Step::Wait) continue;
    heldBytes_ += packet.bytes.size() + HeldPacketOverhead;
    held_.push_back(std::move(packet));
  }
  if (!held_.empty() && nowMs - held_.front().sinceMs > limits_.maxWaitMs) fail(ConnectionFault::WaitedTooLong);
}

void ClientConnection::fail(ConnectionFault fault) {
  if (fault_ == ConnectionFault::None) fault_ = fault;
  held_ = {};
  heldBytes_ = 0;
  streams_.clear();
  heldStreamBytes_ = 0;
}

size_t ClientConnection::memoryBytes() const {
  size_t bytes = sizeof(*this) + hellos_.memoryBytes() + plaintext_.capacity() + heldBytes_ +
                 held_.capacity() * sizeof(HeldPacket) + endedStreams_.size() * EndedStreamBytes;
  for (const auto& [id, stream] : streams_) bytes += sizeof(Stream) + stream.assembler.memoryBytes();
  return bytes;
}

}  // namespace quillix::quic
