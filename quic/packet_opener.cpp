#include "quic/packet_opener.h"

#include <openssl/evp.h>

#include <algorithm>

namespace quillix::quic {
namespace {

constexpr size_t TagLength = 16;
constexpr size_t NonceLength = 12;
constexpr size_t SampleLength = 16;
constexpr size_t MaskLength = 5;

const EVP_CIPHER* payloadCipher(tls::Aead aead) {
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

// AES suites mask headers with the block cipher of their key length, ChaCha20-Poly1305 with
// ChaCha20 alone.
const EVP_CIPHER* headerCipher(tls::Aead aead) {
  switch (aead) {
    case tls::Aead::Aes128Gcm:
      return EVP_aes_128_ecb();
    case tls::Aead::Aes256Gcm:
      return EVP_aes_256_ecb();
    case tls::Aead::ChaCha20Poly1305:
      return EVP_chacha20();
  }
  return nullptr;
}

// Keys of other lengths than their cipher's would have OpenSSL read past them.
bool keysFit(const PacketKeys& keys) {
  const EVP_CIPHER* payload = payloadCipher(keys.suite.aead);
  const EVP_CIPHER* header = headerCipher(keys.suite.aead);
  return payload != nullptr && header != nullptr &&
         keys.key.size() == static_cast<size_t>(EVP_CIPHER_get_key_length(payload)) &&
         keys.headerKey.size() == static_cast<size_t>(EVP_CIPHER_get_key_length(header)) &&
         keys.iv.size() == NonceLength;
}

}  // namespace

struct PacketOpener::Context {
  EVP_CIPHER_CTX* payload = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* header = EVP_CIPHER_CTX_new();
  bool usable = false;
  ~Context() {
    EVP_CIPHER_CTX_free(payload);
    EVP_CIPHER_CTX_free(header);
  }
};

// The keys are set once: each packet then sets only its nonce, or its sample, which is what
// makes opening cheap enough for every packet a client sends.
PacketOpener::PacketOpener(PacketKeys keys) : keys_(std::move(keys)), context_(std::make_unique<Context>()) {
  context_->usable =
      context_->payload != nullptr && context_->header != nullptr && keysFit(keys_) &&
      EVP_DecryptInit_ex(context_->payload, payloadCipher(keys_.suite.aead), nullptr, keys_.key.data(), nullptr) == 1 &&
      EVP_EncryptInit_ex(context_->header, headerCipher(keys_.suite.aead), nullptr, keys_.headerKey.data(), nullptr) ==
          1 &&
      EVP_CIPHER_CTX_set_padding(context_->header, 0) == 1;
}

PacketOpener::~PacketOpener() = default;

// AES encrypts the sample as one block; ChaCha20 takes the sample as its 16-byte IV (a
// little-endian block counter, then the nonce, as OpenSSL lays them out) and encrypts five zeros.
std::optional<std::array<uint8_t, 5>> PacketOpener::headerMask(Bytes sample) const {
  if (sample.size() != SampleLength || !context_->usable) return std::nullopt;
  const bool chacha = keys_.suite.aead == tls::Aead::ChaCha20Poly1305;
  EVP_CIPHER_CTX* cipher = context_->header;
  const std::array<uint8_t, SampleLength> zeros{};
  std::array<uint8_t, SampleLength> output{};
  int written = 0;
  const bool masked = (!chacha || EVP_EncryptInit_ex(cipher, nullptr, nullptr, nullptr, sample.data()) == 1) &&
                      EVP_EncryptUpdate(cipher, output.data(), &written, chacha ? zeros.data() : sample.data(),
                                        static_cast<int>(chacha ? MaskLength : SampleLength)) == 1;
  if (!masked) return std::nullopt;
  std::array<uint8_t, MaskLength> mask{};
  std::copy_n(output.begin(), MaskLength, mask.begin());
  return mask;
}

bool PacketOpener::open(uint64_t packetNumber, Bytes header, Bytes payload, std::vector<uint8_t>& plaintext) const {
  if (payload.size() < TagLength || !context_->usable) return false;
  std::array<uint8_t, NonceLength> nonce{};
  std::copy_n(keys_.iv.begin(), NonceLength, nonce.begin());
  for (size_t i = 0; i < 8; ++i) nonce[NonceLength - 1 - i] ^= static_cast<uint8_t>(packetNumber >> (8 * i));
  const Bytes ciphertext = payload.first(payload.size() - TagLength);
  const Bytes tag = payload.last(TagLength);
  EVP_CIPHER_CTX* cipher = context_->payload;
  plaintext.resize(ciphertext.size());
  int written = 0;
  int finalWritten = 0;
  const bool opened =
      EVP_DecryptInit_ex(cipher, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
      EVP_DecryptUpdate(cipher, nullptr, &written, header.data(), static_cast<int>(header.size())) == 1 &&
      EVP_DecryptUpdate(cipher, plaintext.data(), &written, ciphertext.data(), static_cast<int>(ciphertext.size())) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_AEAD_SET_TAG, TagLength, const_cast<uint8_t*>(tag.data())) == 1 &&
      EVP_DecryptFinal_ex(cipher, plaintext.data() + written, &finalWritten) == 1;
  if (!opened) plaintext.clear();
  return opened;
}

}  // namespace quillix::quic
