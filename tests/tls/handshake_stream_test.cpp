#include "tls/handshake_stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillix::tls {
namespace {

// A handshake message of `type` with a body of `length` bytes.
std::vector<uint8_t> message(uint8_t type, size_t length) {
  std::vector<uint8_t> bytes = {type, static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                                static_cast<uint8_t>(length)};
  bytes.resize(bytes.size() + length, type);
  return bytes;
}

// Certificate, CertificateVerify, Finished and an empty EndOfEarlyData, cut into records of every
// size from one byte to all of them at once: the types come out in order, each once its message
// has ended.
TEST(HandshakeStream, NamesEveryMessageHoweverTheRecordsCutThem) {
  std::vector<uint8_t> flight;
  for (const auto& [type, length] : std::vector<std::pair<uint8_t, size_t>>{{11, 700}, {15, 72}, {20, 32}, {5, 0}}) {
    const std::vector<uint8_t> bytes = message(type, length);
    flight.insert(flight.end(), bytes.begin(), bytes.end());
  }
  for (size_t recordSize = 1; recordSize <= flight.size(); ++recordSize) {
    HandshakeStream stream;
    std::vector<std::pair<uint8_t, size_t>> ended;  // type, bytes given when it ended
    for (size_t at = 0; at < flight.size(); at += recordSize) {
      const size_t size = std::min(recordSize, flight.size() - at);
      stream.add(std::span(flight).subspan(at, size), [&](uint8_t type) { ended.emplace_back(type, at + size); });
    }
    ASSERT_EQ(ended.size(), 4u) << recordSize;
    EXPECT_EQ(ended[0].first, 11);
    EXPECT_EQ(ended[1].first, 15);
    EXPECT_EQ(ended[2].first, 20);
    EXPECT_EQ(ended[3].first, 5);
    EXPECT_GE(ended[2].second, 704u + 76 + 36) << "Finished is named only once it is whole";
  }
}

}  // namespace
}  // namespace quillix::tls
