/*
 * Follows the QUIC connections heard on UDP and feeds each one's decrypted client streams into
 * HTTP/3 request parsing. handleDatagram routes every datagram by flow. A known client flow goes
 * to its connection's client side, and the reversed flow goes to its server side. Otherwise a
 * padded long-header Initial of version 1 or 2 opens a new connection, while other long-header
 * versions are only counted, once per flow pair. Connections are keyed by the client's flow and
 * capped in number by dropping the least recently used. They are swept when the key log's
 * generation changes, or otherwise at most once a second.
 */
#include "capture/quic_connections.h"

#include <algorithm>

#include "base/byte_cursor.h"
#include "base/varint.h"
#include "capture/packet_scanner.h"
#include "capture/tls_flows.h"
#include "platform/sys/time_service.h"

namespace quillix {
namespace {

using base::ByteCursor;

constexpr uint8_t LongHeader = 0x80;
constexpr uint8_t LongPacketType = 0x30;
constexpr uint32_t Version1 = 0x00000001;
constexpr uint32_t Version2 = 0x6b3343cf;
constexpr uint32_t VersionNegotiation = 0;
// Version 2 numbers the long packet types anew: its Initial is type 1.
constexpr uint8_t InitialOfVersion1 = 0x00;
// After masking with LongPacketType, version 2's Initial shows as 0x10 where version 1's shows as
// 0x00.
constexpr uint8_t InitialOfVersion2 = 0x10;
constexpr size_t MaxConnectionIdLength = 20;
// Header protection samples 16 bytes from 4 bytes past the packet number's start.
constexpr uint64_t MinimumPacketLength = 20;
constexpr size_t ClientInitialDatagram = 1200;
constexpr int64_t SweepPeriodMs = 1000;

bool isInitial(uint8_t firstByte, uint32_t version) {
  const uint8_t type = firstByte & LongPacketType;
  return (version == Version1 && type == InitialOfVersion1) || (version == Version2 && type == InitialOfVersion2);
}

// Reads the one-byte length, rejects anything over 20, then skips that many bytes; a short cursor
// fails the skip.
bool skipConnectionId(ByteCursor& cursor) {
  const std::optional<uint8_t> length = cursor.readByte();
  return length && *length <= MaxConnectionIdLength && cursor.skip(*length);
}

std::optional<uint32_t> longHeaderVersion(Bytes payload) {
  ByteCursor cursor(payload);
  const std::optional<uint8_t> firstByte = cursor.readByte();
  if (!firstByte || (*firstByte & LongHeader) == 0) return std::nullopt;
  return cursor.readInt32();
}

void count(std::atomic<uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

bool startsWithQuicInitial(Bytes payload, size_t length) {
  ByteCursor cursor(payload);
  const std::optional<uint8_t> firstByte = cursor.readByte();
  const std::optional<uint32_t> version = cursor.readInt32();
  // firstByte is dereferenced only once the version read has succeeded, which means the byte
  // before it was read too.
  if (!version || (*firstByte & LongHeader) == 0 || !isInitial(*firstByte, *version)) return false;
  if (!skipConnectionId(cursor) || !skipConnectionId(cursor)) return false;
  const std::optional<uint64_t> tokenLength = base::readVarint(cursor);
  if (!tokenLength || !cursor.skip(*tokenLength)) return false;
  const std::optional<uint64_t> packetLength = base::readVarint(cursor);
  // The packet must hold at least the header-protection sample and fit in the bytes left after the
  // header: with length 1200 and the cursor at 30, packetLength may be 20 to 1170.
  return packetLength && *packetLength >= MinimumPacketLength && *packetLength <= length - cursor.offset();
}

// The packets of a connection open into its client's streams, and these into requests, each
// handed on as sent by the client whose address sent the first Initial.
struct QuicConnections::Connection {
  Connection(tls::KeyLog& keys, ParsedRequestSink sink, const QuicLimits& limits, RequestClient client)
      : http3(
            [sink, client = std::move(client)](const h3::RequestHeaders& headers) {
              if (std::optional<ParsedRequest> request = requestFromHttp3(headers)) {
                request->client = client;
                sink(*request);
              }
            },
            limits.http3),
        quic(
            keys, [this](uint64_t streamId, Bytes bytes, bool fin) { http3.addStreamBytes(streamId, bytes, fin); },
            [this](uint64_t streamId) { http3.abandonStream(streamId); }, limits.connection) {}

  h3::ClientStreams http3;
  quic::ClientConnection quic;
  int64_t lastActiveMs = 0;
  uint64_t lastUse = 0;  // orders connections exactly, where several share a millisecond
  // Makes sure the quicRead statistic counts each connection once, whether it first opens here or
  // in sweep.
  bool countedRead = false;
};

QuicConnections::QuicConnections(tls::KeyLog& keys, ParsedRequestSink sink, QuicLimits limits)
    : keys_(keys), sink_(sink), limits_(limits) {}

QuicConnections::~QuicConnections() = default;

void QuicConnections::handleDatagram(const UdpDatagram& datagram) {
  const Bytes payload = datagram.payload;
  // Without a key log nothing can be opened, and while nothing is followed a short-header packet
  // cannot belong to any connection.
  if (payload.empty() || !keys_.enabled() || (connections_.empty() && (payload[0] & LongHeader) == 0)) return;
  const int64_t nowMs = sys::tickMs();
  // Sweeping first means the lookup below never sees a connection that sweep would have erased.
  sweep(nowMs);
  if (auto found = connections_.find(datagram.flow); found != connections_.end()) {
    Connection& connection = *found->second;
    connection.lastActiveMs = nowMs;
    connection.lastUse = ++useCounter_;
    // The client's ports now carry a different connection: replace the old one, letting this
    // datagram try to open the new one.
    if (connection.quic.addClientDatagram(payload, nowMs) == quic::ClientDatagram::AnotherConnection) {
      drop(found);
      open(datagram, nowMs);
      return;
    }
    if (!connection.countedRead && connection.quic.opened()) {
      connection.countedRead = true;
      count(tlsStatistics().quicRead);
    }
    if (!stillFollowed(connection)) drop(found);
    return;
  }
  // The reversed flow is the server answering a followed client.
  if (auto found = connections_.find(reversed(datagram.flow)); found != connections_.end()) {
    found->second->lastActiveMs = nowMs;
    found->second->lastUse = ++useCounter_;
    found->second->quic.addServerDatagram(payload, nowMs);
    if (!stillFollowed(*found->second)) drop(found);
    return;
  }
  // Clients pad their first Initial to 1200 bytes, so smaller long-header datagrams are not taken
  // as a connection's start.
  if ((payload[0] & LongHeader) == 0 || datagram.length < ClientInitialDatagram) return;
  if (startsWithQuicInitial(payload, datagram.length)) {
    open(datagram, nowMs);
  } else {
    countOtherVersion(datagram, nowMs);
  }
}

// A connection is followed from its client's first Initial that opens: a server's Initial, or
// made-up bytes, never open with the keys their own ID gives a client, and so never take the
// place of a followed connection.
void QuicConnections::open(const UdpDatagram& datagram, int64_t nowMs) {
  auto connection = std::make_unique<Connection>(keys_, sink_, limits_, clientAt(sourceAddress(datagram)));
  connection->lastActiveMs = nowMs;
  connection->lastUse = ++useCounter_;
  connection->quic.addClientDatagram(datagram.payload, nowMs);
  // A connection whose Initial did not open is destroyed here, so it neither evicts nor takes a
  // place.
  if (!connection->quic.initialOpened()) return;
  if (!connections_.empty() && connections_.size() >= limits_.maxConnections) {
    // Evicts only when the map is full, choosing the smallest lastUse, which is the one left alone
    // longest.
    drop(std::ranges::min_element(connections_, {}, [](const auto& entry) { return entry.second->lastUse; }));
  }
  count(tlsStatistics().quicConnections);
  connections_.emplace(datagram.flow, std::move(connection));
}

// Another version than 1 and 2 is not read: each such connection is counted once.
void QuicConnections::countOtherVersion(const UdpDatagram& datagram, int64_t nowMs) {
  const std::optional<uint32_t> version = longHeaderVersion(datagram.payload);
  if (!version || *version == VersionNegotiation) return;
  // otherOrder_ is oldest first, so expiry stops at the first entry still within rememberMs.
  while (!otherOrder_.empty() && nowMs - otherOrder_.front().sinceMs > limits_.rememberMs) {
    otherVersions_.erase(otherOrder_.front().flow);
    otherOrder_.pop_front();
  }
  // Either direction of a remembered flow counts as the same connection.
  if (otherVersions_.contains(datagram.flow) || otherVersions_.contains(reversed(datagram.flow))) return;
  // At maxRemembered, the oldest entry makes room for this one.
  if (!otherOrder_.empty() && otherOrder_.size() >= limits_.maxRemembered) {
    otherVersions_.erase(otherOrder_.front().flow);
    otherOrder_.pop_front();
  }
  otherOrder_.push_back({datagram.flow, nowMs});
  otherVersions_.insert(datagram.flow);
  count(tlsStatistics().quicOtherVersion);
}

bool QuicConnections::stillFollowed(const Connection& connection) const {
  return connection.quic.fault() == quic::ConnectionFault::None && !connection.http3.broken();
}

// Gives waiting connections their secrets as soon as the key log has them, and at most once a
// second ends those that waited too long or went quiet.
void QuicConnections::sweep(int64_t nowMs) {
  const uint64_t generation = keys_.generation();
  // Example: same generation, last sweep at 5000 ms, now 5600 ms returns at once; at 6001 ms the
  // sweep runs.
  if (generation == generationSeen_ && nowMs - lastSweepMs_ < SweepPeriodMs) return;
  generationSeen_ = generation;
  lastSweepMs_ = nowMs;
  for (auto connection = connections_.begin(); connection != connections_.end();) {
    Connection& followed = *connection->second;
    // Lets a connection that waited for secrets try again with whatever the key log now holds.
    followed.quic.retry(nowMs);
    if (!followed.countedRead && followed.quic.opened()) {
      followed.countedRead = true;
      count(tlsStatistics().quicRead);
    }
    const bool idle = nowMs - followed.lastActiveMs > limits_.idleMs;
    // drop returns the iterator after the erased entry, so the walk stays valid while removing.
    connection = idle || !stillFollowed(followed) ? drop(connection) : std::next(connection);
  }
}

QuicConnections::ConnectionMap::iterator QuicConnections::drop(ConnectionMap::iterator connection) {
  return connections_.erase(connection);
}

size_t QuicConnections::memoryBytes() const {
  // Each remembered flow sits in both the deque and the set, hence twice sizeof(Remembered), an
  // estimate that leaves out hash table overhead.
  size_t bytes = sizeof(*this) + otherVersions_.size() * 2 * sizeof(Remembered);
  for (const auto& [flow, connection] : connections_) {
    bytes += sizeof(Connection) + connection->quic.memoryBytes() + connection->http3.memoryBytes();
  }
  return bytes;
}

}  // namespace quillix
