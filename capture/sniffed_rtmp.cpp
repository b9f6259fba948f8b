#include "capture/sniffed_rtmp.h"

#include <array>
#include <limits>

#include "capture/detection_table.h"
#include "capture/domains.h"
#include "capture/text_util.h"
#include "platform/net/name_lookup.h"

namespace quillix {
namespace {

// One-byte continuation headers of chunk streams 2, 3 and 8 that a chunk boundary may place
// inside a command's bytes.
constexpr uint8_t Continuation2 = 0xC2;
constexpr uint8_t Continuation3 = 0xC3;
constexpr uint8_t Continuation8 = 0xC8;

bool isPrintable(uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

Ipv4Lookup& nameLookup() {
  static Ipv4Lookup* lookup = new Ipv4Lookup(net::resolveFirstIpv4);
  return *lookup;
}

// Who sent the connect and the play command of the request being pieced together; they may come
// from different hosts. Guarded by detectionLock(), like SniffedRtmpRequest.
struct SniffedClients {
  RequestClient connect;
  RequestClient play;
};

SniffedClients& sniffedClients() {
  static auto* clients = new SniffedClients();
  return *clients;
}

// A connect key: its signature, and where its value starts relative to the signature.
struct ConnectKey {
  std::string_view signature;
  size_t valueOffset;
  std::string RtmpRequestFields::*member;
};

const std::array<ConnectKey, 4> connectKeys = {{
    {std::string_view("\x03" "app" "\x02", 5), 7, &RtmpRequestFields::rtmpApp},
    {"swfUrl", 9, &RtmpRequestFields::rtmpSwfUrl},
    {"pageUr", 10, &RtmpRequestFields::rtmpPageUrl},
    {"tcUrl", 8, &RtmpRequestFields::rtmpTcUrl},
}};

// The signature at `offset`, allowing one 0xC3 between any two of its consecutive bytes.
bool keyMatchesAt(Bytes packet, size_t offset, std::string_view signature) {
  if (static_cast<char>(packet[offset]) != signature.front()) return false;
  if (matchesAt(packet, offset, signature)) return true;
  for (size_t split = 1; split < signature.size(); ++split) {
    if (matchesAt(packet, offset, signature.substr(0, split)) && offset + split < packet.size() &&
        packet[offset + split] == Continuation3 && matchesAt(packet, offset + split + 1, signature.substr(split))) {
      return true;
    }
  }
  return false;
}

bool hasContinuationWithin(Bytes packet, size_t from, size_t count) {
  for (size_t i = from; i < from + count && i < packet.size(); ++i) {
    if (packet[i] == Continuation3) return true;
  }
  return false;
}

void collectConnectKey(Bytes packet, const ConnectKey& key) {
  std::string& value = SniffedRtmpRequest.*key.member;
  for (size_t start = 0; start < packet.size(); ++start) {
    if (!keyMatchesAt(packet, start, key.signature)) continue;
    const size_t skip = hasContinuationWithin(packet, start, key.valueOffset) ? 1 : 0;
    for (size_t i = start + key.valueOffset + skip; i < packet.size(); ++i) {
      if (isPrintable(packet[i])) {
        value.push_back(static_cast<char>(packet[i]));
      } else if (packet[i] != Continuation3) {
        return;
      }
    }
    // The packet ended inside the value: a later match of the same key continues it.
  }
}

std::string replaceDoubleSlashes(std::string_view text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    result.push_back(text[i]);
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') ++i;
  }
  return result;
}

int32_t leadingNumber(std::string_view text) {
  int64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    number = std::min<int64_t>(number * 10 + (c - '0'), std::numeric_limits<int32_t>::max());
  }
  return static_cast<int32_t>(number);
}

void takeHostAndPortFromTcUrl() {
  std::string authority = replaceDoubleSlashes(SniffedRtmpRequest.rtmpTcUrl);
  const size_t slash = authority.find('/');
  if (slash != std::string::npos) authority = std::string(cutBefore(authority.substr(slash + 1), "/"));
  const size_t colon = authority.find(':');
  if (colon != std::string::npos) {
    SniffedRtmpRequest.rtmpPort = leadingNumber(std::string_view(authority).substr(colon + 1));
    SniffedRtmpRequest.rtmpHost = authority.substr(0, colon);
  } else {
    SniffedRtmpRequest.rtmpPort = DefaultRtmpPort;
    SniffedRtmpRequest.rtmpHost = authority;
  }
}

std::string removeAll(std::string text, std::string_view part) {
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

void forgetTcUrlAndPlayPath() {
  SniffedRtmpRequest.rtmpTcUrl.clear();
  SniffedRtmpRequest.rtmpPlayPath.clear();
}

// The service host's address, or for a connect heard from another host its name: a forged frame
// must not make this machine ask its resolver for names of the forger's choosing before anyone
// said yes, nor hold up capture while the resolver waits. The download resolves the name then.
std::optional<std::string> serviceAddress(const std::string& host, const RequestClient& client) {
  if (!client.thisMachine) return host;
  return nameLookup()(host);
}

// Hulu's connect alone names the service host and the stream: resolve the host and rebuild the
// tcUrl around its address.
void applyHuluRule(const RequestClient& client) {
  RtmpRequestFields& sniffed = SniffedRtmpRequest;
  const std::string& tcUrl = sniffed.rtmpTcUrl;
  sniffed.rtmpServiceHost = tcUrl.substr(0, tcUrl.find(domains::Hulu) + domains::Hulu.size());
  const size_t equals = sniffed.rtmpServiceHost.rfind('=');
  if (equals != std::string::npos && sniffed.rtmpServiceHost.find('=') > 0) {
    sniffed.rtmpServiceHost.erase(0, equals + 1);
  }
  const std::optional<std::string> address = serviceAddress(sniffed.rtmpServiceHost, client);
  if (!address) {
    forgetTcUrlAndPlayPath();
    return;
  }
  sniffed.rtmpPlayPath = tcUrl;
  const size_t slist = tcUrl.find("slist=");
  if (slist != std::string::npos) {
    const std::string cleaned = removeAll(tcUrl, ";.international=false");
    const size_t keep = cleaned.size() > slist + 6 ? cleaned.size() - slist - 6 : 0;
    sniffed.rtmpPlayPath = cleaned.substr(cleaned.size() - keep);
  }
  sniffed.rtmpTcUrl = "rtmp://" + *address + ":1935/" + sniffed.rtmpApp;
  sniffed.rtmpPort = DefaultRtmpPort;
  sniffed.rtmpHost = *address;
}

// The play signatures: "play" and the Number marker of the transaction id, with one 0xC3 inside.
bool playSignatureAt(Bytes packet, size_t offset) {
  return matchesAt(packet, offset, std::string_view("play\0", 5)) ||
         matchesAt(packet, offset, std::string_view("p\xC3lay\0", 6)) ||
         matchesAt(packet, offset, std::string_view("pl\xC3" "ay\0", 6)) ||
         matchesAt(packet, offset, std::string_view("pla\xC3y\0", 6)) ||
         matchesAt(packet, offset, std::string_view("play\xC3", 5));
}

}  // namespace

void setSniffedRtmpNameLookup(Ipv4Lookup lookup) { nameLookup() = std::move(lookup); }

void parseSniffedConnect(Bytes packet, const RequestClient& client) {
  RtmpRequestFields& sniffed = SniffedRtmpRequest;
  sniffedClients().connect = client;
  sniffed.rtmpServiceHost.clear();
  sniffed.rtmpApp.clear();
  sniffed.rtmpSwfUrl.clear();
  sniffed.rtmpPageUrl.clear();
  sniffed.rtmpTcUrl.clear();
  sniffed.rtmpHost.clear();
  for (const ConnectKey& key : connectKeys) collectConnectKey(packet, key);
  takeHostAndPortFromTcUrl();
  if (contains(sniffed.rtmpTcUrl, domains::Hulu)) applyHuluRule(client);
}

void parseSniffedPlay(Bytes packet, const RequestClient& client) {
  std::string& name = SniffedRtmpRequest.rtmpPlayPath;
  sniffedClients().play = client;
  name.clear();
  bool started = false;
  for (size_t signature = 0; signature < packet.size(); ++signature) {
    if (!playSignatureAt(packet, signature)) continue;
    // "play", the transaction id and the Null marker come before the name's String header.
    const size_t skip = hasContinuationWithin(packet, signature, 17) ? 1 : 0;
    for (size_t i = signature + 17 + skip; i < packet.size(); ++i) {
      const uint8_t byte = packet[i];
      if (isPrintable(byte)) {
        name.push_back(static_cast<char>(byte));
        started = true;
      } else if (!started || byte == Continuation3 || byte == Continuation8) {
        continue;
      } else if (byte == Continuation2 && i + 11 < packet.size() && packet[i + 11] == Continuation8) {
        i += 11;  // an interleaved control chunk up to the continuation of the command
      } else {
        return;
      }
    }
  }
}

void commitSniffedRtmpRequestIfComplete() {
  const RtmpRequestFields& sniffed = SniffedRtmpRequest;
  if (sniffed.rtmpTcUrl.size() <= 4 || sniffed.rtmpPlayPath.empty()) return;
  if (Detection* row = scratchDetection()) {
    static_cast<RtmpRequestFields&>(*row) = sniffed;
    static_cast<HttpRequestFields&>(*row) = HttpRequestFields{};
    row->client = piecedClient(sniffedClients().connect, sniffedClients().play);
    commitDetection(row->rtmpTcUrl);
  }
  forgetTcUrlAndPlayPath();
}

}  // namespace quillix
