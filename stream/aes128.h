#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

struct evp_cipher_ctx_st;

namespace quillix::stream {

using Aes128Block = std::array<uint8_t, 16>;

// Takes decrypted bytes on their way out; false stops the decryption (a full disk, say).
using PlainSink = std::function<bool(std::span<const uint8_t> plain)>;

// Decrypts one AES-128-CBC segment as its body arrives, in pieces of any size, and removes its
// PKCS#7 padding at the end. CBC needs only the block before, so memory stays at one buffer of
// decrypted bytes however long the segment is. The last block is held back until `finish`,
// which alone can tell whether the padding is valid: a wrong key or a segment cut short (also
// inside a block, or to nothing) fails there.
class Aes128CbcDecryptor {
 public:
  Aes128CbcDecryptor(const Aes128Block& key, const Aes128Block& iv);
  Aes128CbcDecryptor(const Aes128CbcDecryptor&) = delete;
  Aes128CbcDecryptor& operator=(const Aes128CbcDecryptor&) = delete;
  ~Aes128CbcDecryptor();

  // Decrypts `cipher` and hands what is sure to be plain text to `sink`, a buffer at a time.
  bool update(std::span<const uint8_t> cipher, const PlainSink& sink);
  // Checks and removes the padding and hands the last plain bytes to `sink`; false when the
  // segment was not a whole number of blocks or its padding is not valid.
  bool finish(const PlainSink& sink);

 private:
  struct FreeContext {
    void operator()(evp_cipher_ctx_st* context) const;
  };

  // Hands the first `written` bytes of the plain buffer to `sink`, if there are any.
  bool handOver(int written, const PlainSink& sink) const;

  std::unique_ptr<evp_cipher_ctx_st, FreeContext> context_;
  std::vector<uint8_t> plain_;
  bool failed_ = false;
};

}  // namespace quillix::stream
