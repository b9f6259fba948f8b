#include "stream/aes128.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <string>

namespace quillix::stream {
namespace {

// Made with: printf 'twenty bytes of ts!!' | openssl enc -aes-128-cbc
//   -K 000102030405060708090a0b0c0d0e0f -iv 00000000000000000000000000000007
const std::vector<uint8_t> kCipher = {0x55, 0x3a, 0x59, 0x8e, 0xb4, 0x33, 0x01, 0x32, 0xdf, 0x61, 0xbd,
                                      0x34, 0xec, 0xb9, 0x07, 0x3f, 0x24, 0x6b, 0x66, 0xb1, 0xd0, 0x67,
                                      0xed, 0x60, 0xd9, 0xd3, 0x9d, 0x47, 0x41, 0x44, 0x84, 0x5e};
const Aes128Block kKey = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const Aes128Block kIv = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};

// What a segment's body gives when it arrives `chunk` bytes at a time (0: all at once), with the
// size of the largest piece the decryptor handed on; nullopt when the decryption failed.
struct Decrypted {
  std::vector<uint8_t> plain;
  size_t largestPiece = 0;
};
std::optional<Decrypted> decryptInChunks(const Aes128Block& key, std::span<const uint8_t> cipher, size_t chunk) {
  Aes128CbcDecryptor decryptor(key, kIv);
  Decrypted out;
  const PlainSink sink = [&out](std::span<const uint8_t> plain) {
    out.plain.insert(out.plain.end(), plain.begin(), plain.end());
    out.largestPiece = std::max(out.largestPiece, plain.size());
    return true;
  };
  for (size_t at = 0; at < cipher.size(); at += chunk == 0 ? cipher.size() : chunk) {
    if (!decryptor.update(cipher.subspan(at, std::min(chunk == 0 ? cipher.size() : chunk, cipher.size() - at)), sink)) {
      return std::nullopt;
    }
  }
  if (!decryptor.finish(sink)) return std::nullopt;
  return out;
}

// Encrypts with OpenSSL in one go, as a server's packager would.
std::vector<uint8_t> encrypt(const std::vector<uint8_t>& plain) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> cipher(plain.size() + 16);
  int written = 0;
  int finalWritten = 0;
  EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, kKey.data(), kIv.data());
  EVP_EncryptUpdate(context, cipher.data(), &written, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(context, cipher.data() + written, &finalWritten);
  EVP_CIPHER_CTX_free(context);
  cipher.resize(static_cast<size_t>(written + finalWritten));
  return cipher;
}

TEST(Aes128, DecryptsWhatOpensslEncryptedAndDropsThePadding) {
  const std::optional<Decrypted> decrypted = decryptInChunks(kKey, kCipher, 0);
  ASSERT_TRUE(decrypted);
  EXPECT_EQ(std::string(decrypted->plain.begin(), decrypted->plain.end()), "twenty bytes of ts!!");
}

// A body arrives in whatever pieces the network makes of it; a block, and the held-back last
// block, may be split anywhere. Over a megabyte handed over at once is still passed on a few
// network reads at a time, never as one copy of the segment.
TEST(Aes128, ASegmentInPiecesOfAnySizeGivesTheSamePlainBytesInBoundedPieces) {
  std::vector<uint8_t> plain(1024 * 1024 + 5);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const std::vector<uint8_t> cipher = encrypt(plain);
  for (const size_t chunk : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{4096}, size_t{65537}, size_t{0}}) {
    SCOPED_TRACE(chunk);
    const std::optional<Decrypted> decrypted = decryptInChunks(kKey, cipher, chunk);
    ASSERT_TRUE(decrypted);
    EXPECT_TRUE(decrypted->plain == plain);
    EXPECT_LE(decrypted->largestPiece, plain.size() / 2);
  }
}

TEST(Aes128, RefusesWhatCannotBeTheSegmentHoweverItArrives) {
  const Aes128Block reversedKey = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  std::vector<uint8_t> badPadding = kCipher;
  // CBC: the last byte of the block before flips the last plain byte, the length of the padding.
  badPadding[15] ^= 0xff;
  std::vector<uint8_t> oneByteLonger = kCipher;
  oneByteLonger.push_back(0);
  const struct {
    const char* what;
    Aes128Block key;
    std::vector<uint8_t> cipher;
  } cases[] = {{"wrong key", reversedKey, kCipher},
               {"padding changed on the way", kKey, badPadding},
               {"cut inside a block", kKey, {kCipher.begin(), kCipher.begin() + 20}},
               {"cut at a block, padding gone", kKey, {kCipher.begin(), kCipher.begin() + 16}},
               {"one byte too many", kKey, oneByteLonger},
               {"empty", kKey, {}}};
  for (const auto& c : cases) {
    for (const size_t chunk : {size_t{1}, size_t{17}, size_t{0}}) {
      EXPECT_FALSE(decryptInChunks(c.key, c.cipher, chunk)) << c.what << ", in pieces of " << chunk;
    }
  }
}

TEST(Aes128, ASinkThatRefusesStopsTheDecryption) {
  Aes128CbcDecryptor decryptor(kKey, kIv);
  int calls = 0;
  const PlainSink full = [&calls](std::span<const uint8_t>) {
    ++calls;
    return false;
  };
  EXPECT_FALSE(decryptor.update(kCipher, full));
  EXPECT_FALSE(decryptor.update(kCipher, full));
  EXPECT_FALSE(decryptor.finish(full));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quillix::stream
