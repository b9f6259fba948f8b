#pragma once

#include <functional>
#include <optional>
#include <string>

#include "capture/byte_match.h"
#include "capture/detection_table.h"

namespace quillix {

// Picks app, swfUrl, pageUrl and tcUrl of an RTMP connect command out of a raw frame, and the
// server host and port out of the tcUrl, and who sent it. The caller holds detectionLock().
void parseSniffedConnect(Bytes packet, const RequestClient& client);

// Picks the stream name of an RTMP play command out of a raw frame, and who sent it. The caller
// holds detectionLock().
void parseSniffedPlay(Bytes packet, const RequestClient& client);

// Commits the sniffed request once both halves are known, as this machine's only when both came
// from it, then forgets its tcUrl and play path so that the next detection needs a new connect
// and play. The caller holds detectionLock().
void commitSniffedRtmpRequestIfComplete();

// Name lookup for the Hulu rule; tests replace it. Returns the dotted IPv4 address.
using Ipv4Lookup = std::function<std::optional<std::string>(const std::string& hostName)>;
void setSniffedRtmpNameLookup(Ipv4Lookup lookup);

}  // namespace quillix
