#pragma once

#include "capture/byte_match.h"
#include "capture/detection_table.h"
#include "platform/net/own_addresses.h"

namespace quillix {

// Looks at one captured frame, link-layer header included, for the first request signature and
// hands it to the URL classifier or the sniffed-RTMP parsers, telling them who sent it: this
// machine when `source` is one of its own addresses, another host otherwise. Every capture thread
// calls it for every frame; it takes detectionLock() only once a signature has matched.
void scanPacket(Bytes packet, const net::IpAddress& source);

// The client of a request sent from `source`: this machine when it is one of its own addresses.
RequestClient clientAt(const net::IpAddress& source);

}  // namespace quillix
