/*
 * Puts each side's CRYPTO bytes back in order and reads from them the ClientHello and the first
 * ServerHello that is not a retry request. Each side's assembler appends in-order bytes to that
 * side's held buffer, and readMessages takes whole handshake messages off its front. One malformed
 * flag serves both sides and, once set, makes every later add return Malformed. After a side's
 * hello is found, that side's later CRYPTO bytes are stepped over.
 */
#include "quic/hello_reader.h"

namespace quillix::quic {
namespace {

constexpr uint8_t ClientHelloType = 1;
constexpr uint8_t ServerHelloType = 2;

}  // namespace

HelloReader::Reading HelloReader::addClientCrypto(uint64_t offset, Bytes data) {
  if (clientHello_) return Reading::Going;
  return add(client_, offset, data, false);
}

HelloReader::Reading HelloReader::addServerCrypto(uint64_t offset, Bytes data) {
  if (serverHello_) return Reading::Going;
  return add(server_, offset, data, true);
}

HelloReader::Reading HelloReader::add(Side& side, uint64_t offset, Bytes data, bool server) {
  if (malformed_) return Reading::Malformed;
  const Assembly assembly = side.assembler.add(
      offset, data, false, [&](Bytes inOrder) { side.held.insert(side.held.end(), inOrder.begin(), inOrder.end()); });
  // Bytes that outgrow maxBytes_ mark the reading malformed before any message length is known.
  if (assembly == Assembly::Overflow || side.held.size() > maxBytes_) malformed_ = true;
  if (!malformed_ && readMessages(side, server) == Reading::Malformed) malformed_ = true;
  return malformed_ ? Reading::Malformed : Reading::Going;
}

// Steps over whole messages until the hello wanted: the server's retry request comes before its
// real hello in the same CRYPTO stream.
HelloReader::Reading HelloReader::readMessages(Side& side, bool server) {
  for (;;) {
    const std::optional<size_t> length = tls::handshakeMessageLength(side.held);
    if (!length) return Reading::Going;
    // A declared length beyond the limit could never be held, so it fails now instead of waiting
    // for bytes.
    if (*length > maxBytes_) return Reading::Malformed;
    if (side.held.size() < *length) return Reading::Going;
    const Bytes message = Bytes(side.held).first(*length);
    if (server) {
      if (message[0] != ServerHelloType) return Reading::Malformed;
      std::optional<tls::ServerHello> hello = tls::readServerHello(message);
      if (!hello) return Reading::Malformed;
      if (!hello->helloRetryRequest) {
        serverHello_ = hello;
        side.held = {};
        return Reading::Going;
      }
    } else {
      if (message[0] != ClientHelloType) return Reading::Malformed;
      clientHello_ = tls::readClientHello(message);
      side.held = {};
      return clientHello_ ? Reading::Going : Reading::Malformed;
    }
    // Only a retry request reaches here: it is dropped and the loop reads the message after it.
    side.held.erase(side.held.begin(), side.held.begin() + static_cast<std::ptrdiff_t>(*length));
  }
}

size_t HelloReader::memoryBytes() const {
  return client_.assembler.memoryBytes() + client_.held.capacity() + server_.assembler.memoryBytes() +
         server_.held.capacity();
}

}  // namespace quillix::quic
