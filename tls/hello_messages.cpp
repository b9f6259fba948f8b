#include "tls/hello_messages.h"

#include <algorithm>

#include "base/byte_cursor.h"

namespace quillix::tls {
namespace {

using base::ByteCursor;

constexpr uint8_t ClientHelloType = 1;
constexpr uint8_t ServerHelloType = 2;
constexpr uint16_t EarlyDataExtension = 0x002A;
constexpr uint16_t SupportedVersionsExtension = 0x002B;
constexpr size_t HandshakeHeaderLength = 4;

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

// The body of the extension of `wanted` type, when the extensions that follow at the cursor hold one.
std::optional<Bytes> findExtension(ByteCursor& cursor, uint16_t wanted) {
  const auto extensionsLength = cursor.readInt16();
  const auto extensions = extensionsLength ? cursor.readBytes(*extensionsLength) : std::nullopt;
  if (!extensions) return std::nullopt;
  ByteCursor walk(*extensions);
  while (walk.remaining() >= 4) {
    const auto type = walk.readInt16();
    const auto length = walk.readInt16();
    const auto body = walk.readBytes(*length);
    if (!body) return std::nullopt;
    if (*type == wanted) return body;
  }
  return std::nullopt;
}

// Steps over a vector whose length takes `width` bytes.
bool skipVector(ByteCursor& cursor, int width) {
  std::optional<uint32_t> length;
  if (width == 1) {
    length = cursor.readByte();
  } else {
    length = cursor.readInt16();
  }
  return length && cursor.skip(*length);
}

}  // namespace

bool startsWithClientHello(Bytes payload) {
  return payload.size() >= RecordHeaderLength + 1 && payload[0] == HandshakeRecord && payload[1] == 3 &&
         payload[2] <= 4 && payload[5] == ClientHelloType;
}

std::optional<size_t> handshakeMessageLength(Bytes message) {
  ByteCursor cursor(message);
  if (!cursor.skip(1)) return std::nullopt;
  const auto length = cursor.readInt24();
  if (!length) return std::nullopt;
  return HandshakeHeaderLength + *length;
}

std::optional<ClientHello> readClientHello(Bytes message) {
  ByteCursor cursor(message);
  uint16_t legacyVersion = 0;
  const std::optional<ClientRandom> random = readHelloStart(cursor, ClientHelloType, legacyVersion);
  // The session id, the cipher suites and the compression methods come before the extensions,
  // which a hello of the oldest versions may leave out.
  if (!random || !skipVector(cursor, 1) || !skipVector(cursor, 2) || !skipVector(cursor, 1)) return std::nullopt;
  return ClientHello{*random, findExtension(cursor, EarlyDataExtension).has_value()};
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
  const std::optional<Bytes> selected = findExtension(cursor, SupportedVersionsExtension);
  if (selected && selected->size() == 2) hello.version = static_cast<uint16_t>((*selected)[0] << 8 | (*selected)[1]);
  return hello;
}

}  // namespace quillix::tls
