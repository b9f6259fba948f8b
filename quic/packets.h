#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "quic/packet_opener.h"
#include "quic/versions.h"

namespace quillix::quic {

inline constexpr size_t MaxConnectionIdLength = 20;

// One packet of a datagram, its header read as far as it is sent in the clear.
struct PacketView {
  bool longHeader = false;
  uint32_t version = 0;           // long headers only; 0 is a version negotiation
  std::optional<LongType> type;   // long headers of a version that is read
  Bytes destinationId;            // for a short header, as long as the caller said
  Bytes sourceId;                 // long headers only
  Bytes token;                    // Initial packets only
  Bytes packet;                   // the whole packet, first byte to last
  size_t packetNumberOffset = 0;  // where the protected packet number begins in `packet`
};

// The packets of one UDP payload: long-header packets coalesced one after another, each as long as
// its Length field says, and a short-header packet running to the end. `shortIdLength` is the
// length of the Destination Connection ID of short-header packets, which only the connection knows.
// Reading stops at the first packet that does not fit or parse; the packets before it are kept.
// Retry and version negotiation packets end the datagram.
std::vector<PacketView> splitDatagram(Bytes payload, size_t shortIdLength);

// A sender that hands the kernel several datagrams at once (UDP segmentation offload) shows in a
// capture taken on its own host as one datagram holding them back to back, each as long as the
// first but the last. For a short-header packet that did not open, the packets of such a train:
// segments of one size that each begin with the form bits of a short header and the same
// Destination Connection ID. Nothing when it is no train, or when the ID is empty.
std::vector<PacketView> splitSegmentTrain(const PacketView& packet);

// A packet whose header protection is off.
struct UnprotectedPacket {
  uint64_t packetNumber = 0;
  bool keyPhase = false;        // short headers only
  std::vector<uint8_t> header;  // the header in the clear, packet number included: the associated data
  Bytes payload;                // the protected payload that follows it, tag included
};

// Removes header protection with the opener's header key and rebuilds the full packet number from
// the largest one opened so far in the packet's number space (-1 when none). Nothing when the
// packet is too short to sample.
std::optional<UnprotectedPacket> removeHeaderProtection(const PacketView& packet, const PacketOpener& opener,
                                                        int64_t largestPacketNumber);

// RFC 9000, A.3: the packet number nearest to the one expected after `largest` whose lowest
// `bits` bits are `truncated`.
uint64_t decodePacketNumber(int64_t largest, uint64_t truncated, unsigned bits);

}  // namespace quillix::quic
