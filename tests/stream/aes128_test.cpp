#include "stream/aes128.h"

#include <gtest/gtest.h>

#include <string>

namespace quillix::stream {
namespace {

// Made with: printf 'twenty bytes of ts!!' | openssl enc -aes-128-cbc
//   -K 000102030405060708090a0b0c0d0e0f -iv 00000000000000000000000000000007
const std::vector<uint8_t> kCipher = {0x55, 0x3a, 0x59, 0x8e, 0xb4, 0x33, 0x01, 0x32, 0xdf, 0x61, 0xbd,
                                      0x34, 0xec, 0xb9, 0x07, 0x3f, 0x24, 0x6b, 0x66, 0xb1, 0xd0, 0x67,
                                      0xed, 0x60, 0xd9, 0xd3, 0x9d, 0x47, 0x41, 0x44, 0x84, 0x5e};
const std::vector<uint8_t> kKey = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const std::array<uint8_t, 16> kIv = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};

TEST(Aes128, DecryptsWhatOpensslEncryptedAndDropsThePadding) {
  std::vector<uint8_t> plain;
  ASSERT_TRUE(decryptAes128Cbc(kKey, kIv, kCipher, plain));
  EXPECT_EQ(std::string(plain.begin(), plain.end()), "twenty bytes of ts!!");
}

TEST(Aes128, RefusesWhatCannotBeTheSegment) {
  const std::vector<uint8_t> reversedKey(kKey.rbegin(), kKey.rend());
  const std::vector<uint8_t> shortKey(kKey.begin(), kKey.begin() + 15);
  const std::vector<uint8_t> cut(kCipher.begin(), kCipher.begin() + 20);
  const struct {
    const char* what;
    std::vector<uint8_t> key;
    std::vector<uint8_t> cipher;
  } cases[] = {{"wrong key, bad padding", reversedKey, kCipher},
               {"15-byte key", shortKey, kCipher},
               {"cut inside a block", kKey, cut},
               {"empty", kKey, {}}};
  for (const auto& c : cases) {
    std::vector<uint8_t> plain = {1, 2, 3};
    EXPECT_FALSE(decryptAes128Cbc(c.key, kIv, c.cipher, plain)) << c.what;
    EXPECT_TRUE(plain.empty()) << c.what;
  }
}

}  // namespace
}  // namespace quillix::stream
