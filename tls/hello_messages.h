#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "tls/key_log.h"

namespace quillix::tls {

inline constexpr uint8_t ChangeCipherSpecRecord = 20;
inline constexpr uint8_t AlertRecord = 21;
inline constexpr uint8_t HandshakeRecord = 22;
inline constexpr uint8_t ApplicationDataRecord = 23;
inline constexpr size_t RecordHeaderLength = 5;
// Room for the largest ClientHello a client sends, post-quantum key shares and all.
inline constexpr size_t MaxClientHelloLength = 64 * 1024;

// Whether `payload`, the first bytes a client sends on a connection, is a TLS record holding the
// beginning of a ClientHello.
bool startsWithClientHello(Bytes payload);

// What the client's side needs from its hello.
struct ClientHello {
  ClientRandom clientRandom{};
  bool offersEarlyData = false;  // TLS 1.3 0-RTT: application data follows before the handshake ends
};

// The length of a handshake message whose first bytes `message` holds, its header included, once
// its header is there.
std::optional<size_t> handshakeMessageLength(Bytes message);

// The whole ClientHello handshake message `message`.
std::optional<ClientHello> readClientHello(Bytes message);

// What the client's side needs from the server's hello.
struct ServerHello {
  ClientRandom serverRandom{};
  uint16_t version = 0;  // supported_versions when present, else the legacy version
  uint16_t cipherSuite = 0;
  bool helloRetryRequest = false;  // a TLS 1.3 request for a second ClientHello
};

// The ServerHello handshake message at the start of `message`.
std::optional<ServerHello> readServerHello(Bytes message);

}  // namespace quillix::tls
