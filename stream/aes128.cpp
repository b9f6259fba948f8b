#include "stream/aes128.h"

#include <openssl/evp.h>

#include <algorithm>

namespace quillix::stream {
namespace {

// The cipher text decrypted in one go, as much as one network read brings: EVP takes lengths as
// int, and the plain buffer stays this small however much is handed over at once.
constexpr size_t SliceSize = 256 * 1024;
constexpr int BlockSize = 16;

}  // namespace

void Aes128CbcDecryptor::FreeContext::operator()(evp_cipher_ctx_st* context) const { EVP_CIPHER_CTX_free(context); }

Aes128CbcDecryptor::Aes128CbcDecryptor(const Aes128Block& key, const Aes128Block& iv)
    : context_(EVP_CIPHER_CTX_new()), plain_(SliceSize + BlockSize) {
  failed_ = !context_ || EVP_DecryptInit_ex(context_.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1;
}

Aes128CbcDecryptor::~Aes128CbcDecryptor() = default;

bool Aes128CbcDecryptor::update(std::span<const uint8_t> cipher, const PlainSink& sink) {
  while (!failed_ && !cipher.empty()) {
    const std::span<const uint8_t> slice = cipher.first(std::min(cipher.size(), SliceSize));
    cipher = cipher.subspan(slice.size());
    // With padding on, EVP keeps the last whole block back, so at most one block more comes out
    // than goes in.
    int written = 0;
    failed_ =
        EVP_DecryptUpdate(context_.get(), plain_.data(), &written, slice.data(), static_cast<int>(slice.size())) != 1 ||
        !handOver(written, sink);
  }
  return !failed_;
}

bool Aes128CbcDecryptor::finish(const PlainSink& sink) {
  if (failed_) return false;
  int written = 0;
  failed_ = EVP_DecryptFinal_ex(context_.get(), plain_.data(), &written) != 1 || !handOver(written, sink);
  return !failed_;
}

bool Aes128CbcDecryptor::handOver(int written, const PlainSink& sink) const {
  return written == 0 || sink(std::span<const uint8_t>(plain_).first(static_cast<size_t>(written)));
}

}  // namespace quillix::stream
