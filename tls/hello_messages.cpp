#include "tls/hello_messages.h"

#include <algorithm>

#include "base/byte_cursor.h"

namespace quillix::tls {
namespace {

using rtmp::ByteCursor;

constexpr uint8_t ClientHelloType = 1;
constexpr uint8_t ServerHelloType = 2;
constexpr uint16_t SupportedVersionsExtension = 0x002B;

// SHA-256 of "HelloRetryRequest": the random a ServerHello carries when it is a retry request.
constexpr ClientRandom HelloRetryRandom = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                           0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                           0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

// Reads a hello's type, length, legacy version and random; the cursor then stands after them.
std::optional<ClientRandom> readHelloStart(ByteCursor& cursor, uint8_t type, uint16_t& legacyVersion) {
  const auto messageType = cursor.readByte();
  const auto length = cursor.readInt24();
  const auto version = cursor.readInt16();
  const auto random = cursor.readBytes(ClientRandom().size());
  if (!messageType || *messageType != type || !length || !version || !random) return std::nullopt;
  legacyVersion = *version;
  ClientRandom copy{};
  std::ranges::copy(*random, copy.begin());
  return copy;
}

// The version the supported_versions extension selects, when the extensions hold one.
std::optional<uint16_t> selectedVersion(ByteCursor& cursor) {
  const auto extensionsLength = cursor.readInt16();
  const auto extensions = extensionsLength ? cursor.readBytes(*extensionsLength) : std::nullopt;
  if (!extensions) return std::nullopt;
  ByteCursor walk(*extensions);
  while (walk.remaining() >= 4) {
    const auto type = walk.readInt16();
    const auto length = walk.readInt16();
    const auto body = walk.readBytes(*length);
    if (!body) return std::nullopt;
    if (*type == SupportedVersionsExtension && body->size() == 2)
      return static_cast<uint16_t>((*body)[0] << 8 | (*body)[1]);
  }
  return std::nullopt;
}

}  // namespace

bool startsWithClientHello(Bytes payload) {
  return payload.size() >= RecordHeaderLength + 1 && payload[0] == HandshakeRecord && payload[1] == 3 &&
         payload[2] <= 4 && payload[5] == ClientHelloType;
}

std::optional<ClientRandom> clientHelloRandom(Bytes message) {
  ByteCursor cursor(message);
  uint16_t legacyVersion = 0;
  return readHelloStart(cursor, ClientHelloType, legacyVersion);
}

std::optional<ServerHello> readServerHello(Bytes message) {
  ByteCursor cursor(message);
  ServerHello hello;
  const std::optional<ClientRandom> random = readHelloStart(cursor, ServerHelloType, hello.version);
  const auto sessionIdLength = cursor.readByte();
  if (!random || !sessionIdLength || !cursor.skip(*sessionIdLength)) return std::nullopt;
  const auto suite = cursor.readInt16();
  if (!suite || !cursor.skip(1)) return std::nullopt;  // the compression method
  hello.serverRandom = *random;
  hello.cipherSuite = *suite;
  hello.helloRetryRequest = *random == HelloRetryRandom;
  if (const std::optional<uint16_t> selected = selectedVersion(cursor)) hello.version = *selected;
  return hello;
}

}  // namespace quillix::tls
