#pragma once

#include "capture/byte_match.h"

namespace quillix {

// Looks at one captured frame, link-layer header included, for the first request signature and
// hands it to the URL classifier or the sniffed-RTMP parsers. Every capture thread calls it for
// every frame; it takes detectionLock() only once a signature has matched.
void scanPacket(Bytes packet);

}  // namespace quillix
