#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "quic/stream_assembler.h"
#include "tls/hello_messages.h"

namespace quillix::quic {

// Reads the hellos of a QUIC handshake from the CRYPTO frames of Initial packets, which may come
// in any order and several times: the client's first ClientHello (a second one, after a retry
// request, keeps its random) and the server's ServerHello, a retry request passed over.
class HelloReader {
 public:
  explicit HelloReader(size_t maxBytes) : client_(maxBytes), server_(maxBytes), maxBytes_(maxBytes) {}

  enum class Reading : uint8_t { Going, Malformed };
  Reading addClientCrypto(uint64_t offset, Bytes data);
  Reading addServerCrypto(uint64_t offset, Bytes data);

  const std::optional<tls::ClientHello>& clientHello() const { return clientHello_; }
  const std::optional<tls::ServerHello>& serverHello() const { return serverHello_; }
  size_t memoryBytes() const;

 private:
  // Handshake messages of one side, gathered until the one wanted is whole.
  struct Side {
    explicit Side(size_t maxBytes) : assembler(maxBytes) {}
    StreamAssembler assembler;
    std::vector<uint8_t> held;
  };
  Reading add(Side& side, uint64_t offset, Bytes data, bool server);
  Reading readMessages(Side& side, bool server);

  Side client_;
  Side server_;
  size_t maxBytes_;
  std::optional<tls::ClientHello> clientHello_;
  std::optional<tls::ServerHello> serverHello_;
  bool malformed_ = false;
};

}  // namespace quillix::quic
