/*
 * Builds QUIC test traffic byte by byte: free functions encode varints, frames, TLS hellos and
 * sealed long, short and Retry packets, and ConnectionWriter and Http3Client put them together
 * into a connection's datagrams and HTTP/3 streams. ConnectionWriter keeps a packet number counter
 * per side and per number space, a client key update count, the client's current Initial
 * destination ID and token, and whether the server has answered. Because retry() and
 * serverHelloDatagram() change that state, packets sealed after them are keyed and addressed
 * differently. Secrets beyond the Initial keys are made up from the seed-derived client random,
 * and keyLog() writes out the client's ones. Sealing failures and keys that cannot be derived
 * throw std::logic_error.
 */
#include "tests/quic/quic_writer.h"

#include <nghttp3/nghttp3.h>
#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "tests/quic/hex.h"
#include "tls/cipher_suites.h"

namespace quillix::test {
namespace {

// Bytes of the AEAD tag appended to each sealed payload, and so counted in a long header's Length
// field.
constexpr size_t TagLength = 16;
constexpr size_t SampleLength = 16;
// Header protection always samples as if the packet number took this many bytes, whatever its real
// length.
constexpr size_t MaxNumberLength = 4;
// Size that clientDatagram pads any datagram holding a client Initial up to.
constexpr size_t ClientInitialDatagram = 1200;
constexpr uint64_t SettingsFrame = 0x04;
constexpr uint64_t HeadersFrame = 0x01;
constexpr uint64_t ControlStreamType = 0x00;
constexpr uint64_t EncoderStreamType = 0x02;
constexpr uint64_t TableCapacitySetting = 0x01;
constexpr uint64_t BlockedStreamsSetting = 0x07;
// Advertised in SETTINGS and given to the QPACK encoder, so the two agree.
constexpr size_t BlockedStreams = 100;

// The secrets of the server, which no key log holds: their labels stand beside the client's.
constexpr int ServerHandshakeSecret = 10;
constexpr int ServerTrafficSecret = 11;

// Unwraps a derivation result, turning an empty optional into a logic_error that names `what`, so
// a bad shape fails loudly instead of sealing with empty keys.
template <typename Value>
Value required(std::optional<Value> value, const char* what) {
  if (!value) throw std::logic_error(std::string("the writer could not derive ") + what);
  return std::move(*value);
}

Bytes bytesOf(std::string_view text) { return Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

// Writes the low `width` bytes of `value`, most significant first; higher bytes are dropped, e.g.
// bigEndian(0x1234, 2) gives 12 34.
std::string bigEndian(uint64_t value, size_t width) {
  std::string out(width, '\0');
  for (size_t i = 0; i < width; ++i) out[width - 1 - i] = static_cast<char>(value >> (8 * i));
  return out;
}

// A TLS vector: its length in `width` bytes, then its bytes.
std::string vector(std::string_view body, size_t width) { return bigEndian(body.size(), width) + std::string(body); }

// One TLS extension: a two-byte type, then a body with a two-byte length.
std::string extension(uint16_t type, std::string_view body) { return bigEndian(type, 2) + vector(body, 2); }

// One handshake message: a type byte and a body with a three-byte length, as TLS 1.3 frames it
// inside CRYPTO data.
std::string handshakeMessage(uint8_t type, std::string_view body) {
  return std::string(1, static_cast<char>(type)) + vector(body, 3);
}

// Deterministic filler for made-up keys, tickets and messages: byte i is seed + 37*i modulo 256,
// e.g. seed 0x11 gives 11 36 5B.
std::string patterned(size_t length, uint8_t seed) {
  std::string out(length, '\0');
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<char>(seed + 37 * i);
  return out;
}

// The long packet types' two bits, which version 2 numbers anew.
uint8_t typeBits(uint32_t version, quic::LongType type) {
  // Version 2 adds one modulo 4 to the type's value, so a value of 3 wraps to 0; other versions
  // use the value as it is.
  const uint8_t bits = static_cast<uint8_t>(type);
  return version == quic::Version2 ? static_cast<uint8_t>((bits + 1) & 0x03) : bits;
}

// Maps the suite's AEAD to its OpenSSL cipher; a value outside the three cases yields nullptr.
const EVP_CIPHER* aeadCipher(tls::Aead aead) {
  switch (aead) {
    case tls::Aead::Aes128Gcm:
      return EVP_aes_128_gcm();
    case tls::Aead::Aes256Gcm:
      return EVP_aes_256_gcm();
    case tls::Aead::ChaCha20Poly1305:
      return EVP_chacha20_poly1305();
  }
  return nullptr;
}

// Owns one OpenSSL cipher context and frees it on every exit, including throws; copying is deleted
// so the context is never freed twice.
struct CipherContext {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  CipherContext() = default;
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
  ~CipherContext() { EVP_CIPHER_CTX_free(context); }
};

// Encrypts `plaintext` and appends the tag.
std::string sealPayload(const EVP_CIPHER* cipher, const std::vector<uint8_t>& key, const std::vector<uint8_t>& nonce,
                        std::string_view additional, std::string_view plaintext) {
  CipherContext cipherContext;
  EVP_CIPHER_CTX* context = cipherContext.context;
  // The output has room for the ciphertext, which is as long as the plaintext, followed by the
  // 16-byte tag.
  std::string sealed(plaintext.size() + TagLength, '\0');
  auto* out = reinterpret_cast<uint8_t*>(sealed.data());
  int written = 0;
  int finalWritten = 0;
  // The additional data goes in through an update with no output buffer; the tag is then read into
  // the bytes after the ciphertext.
  const bool done =
      EVP_EncryptInit_ex(context, cipher, nullptr, key.data(), nonce.data()) == 1 &&
      EVP_EncryptUpdate(context, nullptr, &written, bytesOf(additional).data(), static_cast<int>(additional.size())) ==
          1 &&
      EVP_EncryptUpdate(context, out, &written, bytesOf(plaintext).data(), static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(context, out + written, &finalWritten) == 1 &&
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, TagLength, out + plaintext.size()) == 1;
  if (!done) throw std::logic_error("sealing failed");
  return sealed;
}

// RFC 9001, 5.4: AES-ECB of the sample, or ChaCha20 of five zero bytes with the sample as its
// counter and nonce.
std::array<uint8_t, 5> headerMask(const quic::PacketKeys& keys, Bytes sample) {
  CipherContext cipherContext;
  EVP_CIPHER_CTX* context = cipherContext.context;
  std::array<uint8_t, SampleLength> block{};
  int written = 0;
  bool done = false;
  // For ChaCha20 the 16-byte sample is the cipher's IV, serving as counter and nonce, and the mask
  // is the keystream over five zero bytes.
  if (keys.suite.aead == tls::Aead::ChaCha20Poly1305) {
    const std::array<uint8_t, 5> zeros{};
    done = EVP_EncryptInit_ex(context, EVP_chacha20(), nullptr, keys.headerKey.data(), sample.data()) == 1 &&
           EVP_EncryptUpdate(context, block.data(), &written, zeros.data(), zeros.size()) == 1;
  } else {
    // AES picks 128 or 256 bits from the header key's length; padding is turned off so one 16-byte
    // block comes out for one 16-byte block in.
    const EVP_CIPHER* cipher = keys.headerKey.size() == 32 ? EVP_aes_256_ecb() : EVP_aes_128_ecb();
    done = EVP_EncryptInit_ex(context, cipher, nullptr, keys.headerKey.data(), nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
           EVP_EncryptUpdate(context, block.data(), &written, sample.data(), SampleLength) == 1;
  }
  if (!done) throw std::logic_error("header protection failed");
  // Only the first five bytes are used: one for the first byte and up to four for the packet
  // number.
  std::array<uint8_t, 5> mask{};
  std::copy_n(block.begin(), mask.size(), mask.begin());
  return mask;
}

// Seals the payload behind `header` (which ends with the packet number) and protects the header:
// the low bits of the first byte under `firstByteBits` and the packet number's bytes.
std::string protect(std::string header, size_t numberLength, uint8_t firstByteBits, uint64_t packetNumber,
                    std::string_view payload, const quic::PacketKeys& keys) {
  if (numberLength < 1 || numberLength > MaxNumberLength) throw std::logic_error("a packet number takes 1 to 4 bytes");
  // The nonce is the IV with its last 8 bytes XORed with the 64-bit packet number, e.g. number 5
  // flips only the IV's last byte by 05.
  std::vector<uint8_t> nonce = keys.iv;
  const std::string number = bigEndian(packetNumber, 8);
  for (size_t i = 0; i < number.size(); ++i) nonce[nonce.size() - number.size() + i] ^= static_cast<uint8_t>(number[i]);
  // The whole unprotected header, packet number included, is the AEAD's additional data, so header
  // protection must come after sealing.
  std::string packet = header + sealPayload(aeadCipher(keys.suite.aead), keys.key, nonce, header, payload);
  const size_t numberOffset = header.size() - numberLength;
  // The sample starts 4 bytes after the packet number's first byte and needs 16 bytes after that;
  // callers pad short payloads so this holds.
  if (packet.size() < numberOffset + MaxNumberLength + SampleLength) throw std::logic_error("too short to sample");
  const std::array<uint8_t, 5> mask =
      headerMask(keys, bytesOf(packet).subspan(numberOffset + MaxNumberLength, SampleLength));
  // Long headers mask the low 4 bits of the first byte (0x0F) and short headers the low 5 (0x1F),
  // which include the key phase bit.
  packet[0] = static_cast<char>(packet[0] ^ (mask[0] & firstByteBits));
  for (size_t i = 0; i < numberLength; ++i)
    packet[numberOffset + i] = static_cast<char>(packet[numberOffset + i] ^ mask[1 + i]);
  return packet;
}

// A Length field in two bytes, as most senders write it whatever the value, or four past 16383.
std::string lengthField(uint64_t length) {
  // Even small values take the two-byte varint form, e.g. 50 becomes 40 32, so a packet's header
  // length does not depend on its payload until 16384.
  if (length < 0x4000) return bigEndian(0x4000 | length, 2);
  return bigEndian(0x80000000 | length, 4);
}

// A connection ID preceded by its length in one byte.
std::string connectionId(std::string_view id) { return std::string(1, static_cast<char>(id.size())) + std::string(id); }

constexpr std::string_view RetryKeyVersion1 = "be0c690b9f66575a1d766b54e368c84e";
constexpr std::string_view RetryNonceVersion1 = "461599d35d632bf2239825bb";
constexpr std::string_view RetryKeyVersion2 = "8fb4b01b56ac48e260fbcbcead7ccc92";
constexpr std::string_view RetryNonceVersion2 = "d86969bc2d7c6d9990efb04a";

// Turns hex text into raw bytes held in a std::string, the byte-string type used for wire data
// here.
std::string hexText(std::string_view hex) {
  const std::vector<uint8_t> bytes = fromHex(hex);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

// The shortest QUIC variable-length integer: the top two bits of the first byte give the width,
// e.g. 300 becomes 41 2C and 63 stays the single byte 3F.
std::string quicVarint(uint64_t value) {
  if (value < 0x40) return bigEndian(value, 1);
  if (value < 0x4000) return bigEndian(0x4000 | value, 2);
  if (value < 0x40000000) return bigEndian(0x80000000 | value, 4);
  return bigEndian(0xC000000000000000 | value, 8);
}

std::string cryptoFrame(uint64_t offset, std::string_view data) {
  // CRYPTO frame type, then offset, length and data.
  return "\x06" + quicVarint(offset) + quicVarint(data.size()) + std::string(data);
}

std::string streamFrame(uint64_t streamId, uint64_t offset, std::string_view data, bool fin) {
  // Type 0x0E sets the offset and length bits of a STREAM frame, and FIN adds the low bit, giving
  // 0x0F.
  const char type = static_cast<char>(0x0E | (fin ? 0x01 : 0x00));
  return std::string(1, type) + quicVarint(streamId) + quicVarint(offset) + quicVarint(data.size()) + std::string(data);
}

// PADDING frames are single zero bytes, so `count` frames take `count` bytes.
std::string paddingFrames(size_t count) { return std::string(count, '\0'); }

std::string pingFrame() { return "\x01"; }

std::string ackFrame(uint64_t largest) {
  // ACK type, largest acknowledged, an ACK delay of 0, no extra ranges, and a first range of
  // `largest`, which covers numbers 0 through `largest`.
  return "\x02" + quicVarint(largest) + quicVarint(0) + quicVarint(0) + quicVarint(largest);
}

std::string sealLongPacket(const LongHeaderFields& fields, uint64_t packetNumber, size_t numberLength,
                           std::string_view payload, const quic::PacketKeys& keys) {
  // Fixed and long-header bits, the version's type bits, and the packet number length minus one in
  // the low two bits, e.g. 2 bytes gives 01.
  std::string header(1, static_cast<char>(0xC0 | typeBits(fields.version, fields.type) << 4 | (numberLength - 1)));
  header += bigEndian(fields.version, 4) + connectionId(fields.destinationId) + connectionId(fields.sourceId);
  // Only Initial packets carry the token field, written even when empty as a zero length.
  if (fields.type == quic::LongType::Initial) header += quicVarint(fields.token.size()) + fields.token;
  // Length counts the packet number, the payload and the tag, which sealing has not yet appended.
  header += lengthField(numberLength + payload.size() + TagLength) + bigEndian(packetNumber, numberLength);
  return protect(header, numberLength, 0x0F, packetNumber, payload, keys);
}

std::string sealShortPacket(std::string_view destinationId, bool keyPhase, uint64_t packetNumber, size_t numberLength,
                            std::string_view payload, const quic::PacketKeys& keys) {
  // The 0x04 bit is the key phase; the short header carries no length of its own, so the
  // destination ID is written without one.
  std::string header(1, static_cast<char>(0x40 | (keyPhase ? 0x04 : 0x00) | (numberLength - 1)));
  header += std::string(destinationId) + bigEndian(packetNumber, numberLength);
  return protect(header, numberLength, 0x1F, packetNumber, payload, keys);
}

std::string retryPacket(uint32_t version, std::string_view originalDestinationId, std::string_view destinationId,
                        std::string_view sourceId, std::string_view token) {
  // A Retry has no packet number; the low four bits are set to 0x0F.
  std::string packet(1, static_cast<char>(0xC0 | typeBits(version, quic::LongType::Retry) << 4 | 0x0F));
  packet += bigEndian(version, 4) + connectionId(destinationId) + connectionId(sourceId) + std::string(token);
  // RFC 9001, 5.8: the tag is AES-128-GCM over the Retry pseudo-packet, with the version's fixed
  // key and nonce and nothing to encrypt.
  const bool second = version == quic::Version2;
  // The tag covers the pseudo-packet, which is the original destination ID with its length
  // prefixed to the Retry, but only the Retry itself goes on the wire.
  const std::string pseudoPacket = connectionId(originalDestinationId) + packet;
  return packet + sealPayload(EVP_aes_128_gcm(), fromHex(second ? RetryKeyVersion2 : RetryKeyVersion1),
                              fromHex(second ? RetryNonceVersion2 : RetryNonceVersion1), pseudoPacket, "");
}

std::string clientHello(const ClientHelloShape& shape) {
  // A name list holding one entry: a zero type byte and the name with a two-byte length.
  const std::string serverName = vector("\x00" + vector(shape.serverName, 2), 2);
  // The key share is `keyShareBytes` of patterned filler, so tests can make the hello as large as
  // they need.
  const std::string keyShare = vector(hexText("001d") + vector(patterned(shape.keyShareBytes, 0x11), 2), 2);
  // initial_source_connection_id, initial_max_data and initial_max_streams_bidi.
  const std::string transportParameters = quicVarint(0x0f) + quicVarint(shape.sourceId.size()) + shape.sourceId +
                                          quicVarint(0x04) + quicVarint(4) + quicVarint(1 << 20) + quicVarint(0x08) +
                                          quicVarint(1) + quicVarint(100);
  std::string extensions = extension(0x0000, serverName) + extension(0x000a, vector(hexText("001d0017"), 2)) +
                           extension(0x000d, vector(hexText("04030804"), 2)) +
                           extension(0x0010, vector(vector("h3", 1), 2)) + extension(0x0033, keyShare) +
                           extension(0x002b, vector(hexText("0304"), 1)) + extension(0x0039, transportParameters);
  if (shape.offerEarlyData) {
    // A made-up ticket and binder: the pre-shared key extension comes last.
    const std::string identity = vector(patterned(48, 0x21), 2) + bigEndian(0x01020304, 4);
    const std::string binder = vector(patterned(32, 0x31), 1);
    extensions += extension(0x002d, vector("\x01", 1)) + extension(0x002a, "") +
                  extension(0x0029, vector(identity, 2) + vector(binder, 2));
  }
  // Legacy version, the random, an empty session ID, three cipher suites, one null compression
  // method, then the extensions.
  const std::string body = hexText("0303") + std::string(shape.random.begin(), shape.random.end()) + vector("", 1) +
                           vector(hexText("130113021303"), 2) + vector(std::string(1, '\0'), 1) + vector(extensions, 2);
  return handshakeMessage(0x01, body);
}

std::string serverHello(uint16_t cipherSuite, const tls::ClientRandom& serverRandom, bool acceptsPsk) {
  std::string extensions =
      extension(0x002b, hexText("0304")) + extension(0x0033, hexText("001d") + vector(patterned(32, 0x41), 2));
  if (acceptsPsk) extensions += extension(0x0029, hexText("0000"));
  // The ServerHello echoes the chosen suite and an empty session ID; its key share is patterned
  // filler.
  const std::string body = hexText("0303") + std::string(serverRandom.begin(), serverRandom.end()) + vector("", 1) +
                           bigEndian(cipherSuite, 2) + std::string(1, '\0') + vector(extensions, 2);
  return handshakeMessage(0x02, body);
}

// ---- ConnectionWriter

struct ConnectionWriter::Side {
  // Next packet number for each of the three spaces; datagram() increments the entry after
  // sealing, so seal() reads the number to use.
  std::array<uint64_t, 3> nextNumber{};  // Initial, Handshake, application data
  // Count of updateClientKeys calls; its parity is the key phase bit and it says how many times
  // the 1-RTT secret is advanced.
  uint64_t keyUpdates = 0;
};

namespace {

// 0-RTT and 1-RTT share the application data space, so their packet numbers follow one sequence.
size_t numberSpace(Level level) {
  switch (level) {
    case Level::Initial:
      return 0;
    case Level::Handshake:
      return 1;
    case Level::ZeroRtt:
    case Level::OneRtt:
      break;
  }
  return 2;
}

// Level::OneRtt lands on Initial here, but seal() sends it down the short-header path before this
// is called.
quic::LongType longType(Level level) {
  switch (level) {
    case Level::ZeroRtt:
      return quic::LongType::ZeroRtt;
    case Level::Handshake:
      return quic::LongType::Handshake;
    case Level::Initial:
    case Level::OneRtt:
      break;
  }
  return quic::LongType::Initial;
}

}  // namespace

ConnectionWriter::ConnectionWriter(ConnectionShape shape)
    : shape_(std::move(shape)),
      initialDestinationId_(shape_.originalDestinationId),
      client_(std::make_unique<Side>()),
      server_(std::make_unique<Side>()) {
  // Byte i of the client random is seed*13 + i*29 modulo 256, e.g. seed 1 gives 0D 2A 47.
  for (size_t i = 0; i < clientRandom_.size(); ++i) clientRandom_[i] = static_cast<uint8_t>(shape_.seed * 13 + i * 29);
}

ConnectionWriter::~ConnectionWriter() = default;

// A made-up secret rather than a TLS derivation: 48 bytes for SHA-384 suites, otherwise 32, with
// byte i = random[i mod 32] + 17*label + 7*i, so each label yields different bytes.
tls::Secret ConnectionWriter::secret(tls::SecretLabel label) const {
  const tls::CipherSuite suite = required(tls::cipherSuite(shape_.cipherSuite), "the cipher suite");
  const size_t length = suite.hash == tls::PrfHash::Sha384 ? 48 : 32;
  tls::Secret secret(length);
  for (size_t i = 0; i < length; ++i) {
    secret[i] = static_cast<uint8_t>(clientRandom_[i % clientRandom_.size()] + 17 * static_cast<int>(label) + 7 * i);
  }
  return secret;
}

quic::PacketKeys ConnectionWriter::keysFor(bool fromClient, Level level) const {
  const quic::Sender sender = fromClient ? quic::Sender::Client : quic::Sender::Server;
  if (level == Level::Initial) {
    // Initial keys come from the version and the current Initial destination ID, so packets sealed
    // after a Retry use the new ID's keys.
    return required(quic::initialKeys(shape_.version, bytesOf(initialDestinationId_), sender), "Initial keys");
  }
  const tls::CipherSuite suite = required(tls::cipherSuite(shape_.cipherSuite), "the cipher suite");
  auto keysOf = [&](const tls::Secret& secret) {
    return required(quic::packetKeys(shape_.version, suite, secret), "packet keys");
  };
  if (!fromClient) {
    // Server secrets use label numbers beside the client's, so they differ from every client
    // secret and stay out of keyLog().
    const auto label =
        static_cast<tls::SecretLabel>(level == Level::Handshake ? ServerHandshakeSecret : ServerTrafficSecret);
    return keysOf(secret(label));
  }
  if (level == Level::ZeroRtt) return keysOf(secret(tls::SecretLabel::ClientEarlyTraffic));
  if (level == Level::Handshake) return keysOf(secret(tls::SecretLabel::ClientHandshakeTraffic));
  tls::Secret traffic = secret(tls::SecretLabel::ClientTraffic0);
  const quic::PacketKeys firstPhase = keysOf(traffic);
  // Each key update advances the 1-RTT secret one more phase from ClientTraffic0, so the keys
  // depend only on the update count.
  for (uint64_t update = 0; update < client_->keyUpdates; ++update) {
    traffic = required(quic::nextPhaseSecret(shape_.version, suite, traffic), "the next phase's secret");
  }
  quic::PacketKeys keys = keysOf(traffic);
  // The header protection key stays the first phase's, since key updates change only the packet
  // key and IV.
  keys.headerKey = firstPhase.headerKey;
  return keys;
}

std::string ConnectionWriter::seal(Side& side, bool fromClient, const Packet& packet, size_t extraPadding) {
  const quic::PacketKeys keys = keysFor(fromClient, packet.level);
  const uint64_t number = side.nextNumber[numberSpace(packet.level)];
  std::string payload = packet.frames;
  // Header protection samples 16 bytes from 4 past the packet number's start.
  if (shape_.numberLength + payload.size() < MaxNumberLength) {
    payload += paddingFrames(MaxNumberLength - shape_.numberLength - payload.size());
  }
  payload += paddingFrames(extraPadding);
  if (packet.level == Level::OneRtt) {
    const std::string& destination = fromClient ? shape_.serverId : shape_.clientId;
    // The client writes to the server's ID and the server to the client's; the key phase bit
    // follows the client's update count for either side.
    return sealShortPacket(destination, side.keyUpdates % 2 == 1, number, shape_.numberLength, payload, keys);
  }
  LongHeaderFields header{.version = shape_.version, .type = longType(packet.level)};
  if (fromClient) {
    // Client Initials keep going to the Initial destination ID until the server has answered;
    // Handshake packets always go to the server's ID.
    const bool toServerId = packet.level == Level::Handshake || serverAnswered_;
    header.destinationId = toServerId ? shape_.serverId : initialDestinationId_;
    header.sourceId = shape_.clientId;
    if (packet.level == Level::Initial) header.token = token_;
  } else {
    header.destinationId = shape_.clientId;
    header.sourceId = shape_.serverId;
  }
  return sealLongPacket(header, number, shape_.numberLength, payload, keys);
}

std::string ConnectionWriter::datagram(Side& side, bool fromClient, const std::vector<Packet>& packets) {
  std::vector<std::string> sealed;
  size_t total = 0;
  for (const Packet& packet : packets) {
    // Each packet takes its space's current number, and the counter moves on before the next
    // packet so coalesced packets of one space get consecutive numbers.
    sealed.push_back(seal(side, fromClient, packet, 0));
    total += sealed.back().size();
    ++side.nextNumber[numberSpace(packet.level)];
  }
  // Only the first Initial in the datagram is padded, and only when the client sends it.
  const auto initial = std::ranges::find(packets, Level::Initial, &Packet::level);
  if (fromClient && initial != packets.end() && total < ClientInitialDatagram) {
    // Sealed again with the same number, now with the padding that makes the datagram whole.
    const size_t index = static_cast<size_t>(initial - packets.begin());
    // Stepping the counter back makes seal() reuse the Initial's number; padding by 1200 minus the
    // total brings the datagram to exactly 1200, e.g. a 400-byte one gains 800 PADDING bytes.
    --side.nextNumber[numberSpace(Level::Initial)];
    sealed[index] = seal(side, fromClient, *initial, ClientInitialDatagram - total);
    ++side.nextNumber[numberSpace(Level::Initial)];
  }
  std::string out;
  for (const std::string& packet : sealed) out += packet;
  return out;
}

std::string ConnectionWriter::clientDatagram(const std::vector<Packet>& packets) {
  return datagram(*client_, true, packets);
}

std::string ConnectionWriter::serverDatagram(const std::vector<Packet>& packets) {
  return datagram(*server_, false, packets);
}

std::vector<Packet> ConnectionWriter::clientHelloPackets(size_t parts, bool scrambled) const {
  const std::string hello = clientHello({.random = clientRandom_,
                                         .sourceId = shape_.clientId,
                                         .offerEarlyData = shape_.offerEarlyData,
                                         .keyShareBytes = shape_.keyShareBytes});
  std::vector<Packet> packets;
  // Part length rounds up so `parts` parts cover the hello, e.g. 500 bytes in 3 parts gives 167,
  // cutting at 0, 167 and 334.
  const size_t partLength = (hello.size() + parts - 1) / std::max<size_t>(parts, 1);
  for (size_t start = 0; start < hello.size(); start += partLength) {
    const size_t end = std::min(hello.size(), start + partLength);
    if (!scrambled) {
      packets.push_back({Level::Initial, cryptoFrame(start, std::string_view(hello).substr(start, end - start))});
      continue;
    }
    // Three pieces, the last first, with PING and PADDING frames between them.
    const size_t third = (end - start) / 3;
    const size_t cuts[] = {start, start + third, start + 2 * third, end};
    std::string frames;
    for (int piece = 2; piece >= 0; --piece) {
      frames += cryptoFrame(cuts[piece], std::string_view(hello).substr(cuts[piece], cuts[piece + 1] - cuts[piece]));
      // After piece 2 come a PING and 6 PADDING bytes, after piece 1 a PING and 3, and after piece
      // 0 nothing, so each frame keeps its true offset.
      if (piece > 0) frames += pingFrame() + paddingFrames(static_cast<size_t>(piece) * 3);
    }
    packets.push_back({Level::Initial, frames});
  }
  return packets;
}

std::vector<std::string> ConnectionWriter::clientInitials(size_t parts, bool scrambled) {
  std::vector<std::string> datagrams;
  // Each hello packet goes in its own datagram, so each is padded to 1200 bytes.
  for (const Packet& packet : clientHelloPackets(parts, scrambled)) datagrams.push_back(clientDatagram({packet}));
  return datagrams;
}

std::string ConnectionWriter::serverHelloDatagram() {
  tls::ClientRandom serverRandom{};
  for (size_t i = 0; i < serverRandom.size(); ++i) serverRandom[i] = static_cast<uint8_t>(shape_.seed * 7 + i * 11 + 3);
  // The ACK's largest number is the client's last Initial number, or 0 when none has been sealed
  // yet.
  const uint64_t clientInitials = client_->nextNumber[numberSpace(Level::Initial)];
  const std::string hello = serverHello(shape_.cipherSuite, serverRandom, shape_.offerEarlyData);
  // EncryptedExtensions, Certificate, CertificateVerify and Finished stand here as one made-up message.
  const std::string encryptedExtensions = handshakeMessage(0x08, patterned(600, 0x51));
  std::string out =
      serverDatagram({{Level::Initial, ackFrame(clientInitials == 0 ? 0 : clientInitials - 1) + cryptoFrame(0, hello)},
                      {Level::Handshake, cryptoFrame(0, encryptedExtensions)}});
  // Set after sealing, so only client packets sealed later switch their Initial destination to the
  // server's ID.
  serverAnswered_ = true;
  return out;
}

Packet ConnectionWriter::clientFinished() const {
  // The Finished message is as long as the suite's hash, taken from a secret's length.
  const size_t hashLength = secret(tls::SecretLabel::ClientHandshakeTraffic).size();
  return {Level::Handshake, ackFrame(0) + cryptoFrame(0, handshakeMessage(0x14, patterned(hashLength, 0x61)))};
}

std::string ConnectionWriter::retry(const std::string& newId, const std::string& token) {
  // The Retry is addressed to the client's ID, comes from `newId`, and its tag covers the
  // destination ID in use before this call.
  std::string packet = retryPacket(shape_.version, initialDestinationId_, shape_.clientId, newId, token);
  // Later client Initials take this ID and token, and both sides' Initial keys are derived from
  // it.
  initialDestinationId_ = newId;
  token_ = token;
  return packet;
}

void ConnectionWriter::updateClientKeys() { ++client_->keyUpdates; }

// The key phase bit flips with each update: odd counts set it.
bool ConnectionWriter::clientKeyPhase() const { return client_->keyUpdates % 2 == 1; }

void ConnectionWriter::skipClientPacketNumbers(Level level, uint64_t count) {
  // The next client packets in that space carry numbers `count` higher, as if the skipped ones had
  // been sent.
  client_->nextNumber[numberSpace(level)] += count;
}

std::string ConnectionWriter::keyLogLine(tls::SecretLabel label) const {
  static constexpr char Digits[] = "0123456789abcdef";
  auto hex = [](auto bytes) {
    std::string out;
    for (const uint8_t byte : bytes) {
      out.push_back(Digits[byte >> 4]);
      out.push_back(Digits[byte & 0x0F]);
    }
    return out;
  };
  // Labels not checked below get the traffic secret's name, so any other label is written as
  // CLIENT_TRAFFIC_SECRET_0.
  const char* name = "CLIENT_TRAFFIC_SECRET_0";
  if (label == tls::SecretLabel::ClientEarlyTraffic) name = "CLIENT_EARLY_TRAFFIC_SECRET";
  if (label == tls::SecretLabel::ClientHandshakeTraffic) name = "CLIENT_HANDSHAKE_TRAFFIC_SECRET";
  if (label == tls::SecretLabel::MasterSecret) name = "CLIENT_RANDOM";
  // The key log line format: label name, client random in lowercase hex, secret in lowercase hex,
  // newline.
  return std::string(name) + " " + hex(clientRandom_) + " " + hex(secret(label)) + "\n";
}

std::string ConnectionWriter::keyLog() const {
  // The early secret's line comes only with early data; the handshake and first traffic secret
  // lines always follow.
  std::string log = shape_.offerEarlyData ? keyLogLine(tls::SecretLabel::ClientEarlyTraffic) : "";
  return log + keyLogLine(tls::SecretLabel::ClientHandshakeTraffic) + keyLogLine(tls::SecretLabel::ClientTraffic0);
}

// ---- HTTP/3

std::string http3Frame(uint64_t type, std::string_view payload) {
  return quicVarint(type) + quicVarint(payload.size()) + std::string(payload);
}

HeaderList getHeaders(std::string_view authority, std::string_view path, const HeaderList& fields) {
  HeaderList headers = {
      {":method", "GET"}, {":scheme", "https"}, {":authority", std::string(authority)}, {":path", std::string(path)}};
  headers.insert(headers.end(), fields.begin(), fields.end());
  return headers;
}

Http3Client::Http3Client(size_t tableBytes) : tableBytes_(tableBytes) {
  // The dynamic table's hard limit is `tableBytes`, matching the capacity that controlStream
  // advertises.
  if (nghttp3_qpack_encoder_new(&encoder_, tableBytes, nghttp3_mem_default()) != 0) {
    throw std::logic_error("no QPACK encoder");
  }
  nghttp3_qpack_encoder_set_max_dtable_capacity(encoder_, tableBytes);
  // Lets headers refer to table entries the decoder has not yet acknowledged, for up to 100
  // streams.
  nghttp3_qpack_encoder_set_max_blocked_streams(encoder_, BlockedStreams);
}

Http3Client::~Http3Client() { nghttp3_qpack_encoder_del(encoder_); }

std::string Http3Client::controlStream() const {
  const std::string settings = quicVarint(TableCapacitySetting) + quicVarint(tableBytes_) +
                               quicVarint(BlockedStreamsSetting) + quicVarint(BlockedStreams);
  // The control stream opens with its type byte and then SETTINGS, at offset 0 and without FIN.
  return streamFrame(ControlStreamId, 0, quicVarint(ControlStreamType) + http3Frame(SettingsFrame, settings));
}

Http3Client::Request Http3Client::get(const HeaderList& headers) {
  std::vector<nghttp3_nv> fields;
  for (const auto& [name, value] : headers) {
    // The name-value entries point into `headers`, which outlives the encode call; nothing is
    // copied.
    fields.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      NGHTTP3_NV_FLAG_NONE});
  }
  nghttp3_buf prefix;
  nghttp3_buf block;
  nghttp3_buf instructions;
  nghttp3_buf_init(&prefix);
  nghttp3_buf_init(&block);
  nghttp3_buf_init(&instructions);
  const uint64_t streamId = nextStreamId_;
  // Client-initiated bidirectional streams go 0, 4, 8, and the ID is used even when encoding then
  // fails.
  nextStreamId_ += 4;
  const int encoded = nghttp3_qpack_encoder_encode(encoder_, &prefix, &block, &instructions,
                                                   static_cast<int64_t>(streamId), fields.data(), fields.size());
  auto text = [](const nghttp3_buf& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.pos), nghttp3_buf_len(&buffer));
  };
  const std::string headerBlock = text(prefix) + text(block);
  std::string encoderBytes = text(instructions);
  // The buffers are freed before the result is checked, so a throw leaks nothing.
  for (nghttp3_buf* buffer : {&prefix, &block, &instructions}) nghttp3_buf_free(buffer, nghttp3_mem_default());
  if (encoded != 0) throw std::logic_error("QPACK encoding failed");

  Request request{streamId, streamFrame(streamId, 0, http3Frame(HeadersFrame, headerBlock), true), "", headerBlock,
                  encoderBytes};
  // When the request adds no table entries, no encoder stream bytes are sent and encoderFrame
  // stays empty.
  if (encoderBytes.empty()) return request;
  // The encoder stream's first bytes carry its stream type; encoderInstructions was filled before
  // this, so it leaves the type out.
  if (encoderOffset_ == 0) encoderBytes = quicVarint(EncoderStreamType) + encoderBytes;
  request.encoderFrame = streamFrame(EncoderStreamId, encoderOffset_, encoderBytes);
  // Later encoder frames continue at this offset, so the stream's bytes stay contiguous across
  // requests.
  encoderOffset_ += encoderBytes.size();
  return request;
}

}  // namespace quillix::test
