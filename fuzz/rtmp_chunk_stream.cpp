// Feeds arbitrary bytes to the RTMP client as the server's side of a connection, after a
// well-formed handshake, and turns whatever arrives into FLV bytes as a download does. The
// bytes arrive in pieces of varying length, each in its own allocation, so a read past the end
// of what has arrived is caught.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/net/tcp_stream.h"
#include "rtmp/flv_output.h"
#include "rtmp/rtmp_connection.h"

namespace {

constexpr size_t HandshakeAnswerSize = 1 + 2 * 1536;

class PiecewiseStream final : public quillix::net::ByteStream {
 public:
  PiecewiseStream(const uint8_t* data, size_t size) {
    addPiece(std::vector<uint8_t>(HandshakeAnswerSize, 0).data(), HandshakeAnswerSize);
    uint32_t state = size > 0 ? data[0] : 1;
    for (size_t at = 0; at < size;) {
      state = state * 1103515245u + 12345u;
      const size_t length = std::min<size_t>(1 + (state >> 16) % 300, size - at);
      addPiece(data + at, length);
      at += length;
    }
  }

  ptrdiff_t receive(std::span<uint8_t> into) override {
    while (current_ < pieces_.size() && offset_ == sizes_[current_]) {
      ++current_;
      offset_ = 0;
    }
    if (current_ == pieces_.size() || into.empty()) return 0;
    const size_t count = std::min(into.size(), sizes_[current_] - offset_);
    std::memcpy(into.data(), pieces_[current_].get() + offset_, count);
    offset_ += count;
    return static_cast<ptrdiff_t>(count);
  }

  ptrdiff_t send(std::span<const uint8_t> bytes) override { return static_cast<ptrdiff_t>(bytes.size()); }
  bool setTimeoutMs(int) override { return true; }

 private:
  void addPiece(const uint8_t* bytes, size_t length) {
    auto piece = std::make_unique<uint8_t[]>(length);
    std::memcpy(piece.get(), bytes, length);
    pieces_.push_back(std::move(piece));
    sizes_.push_back(length);
  }

  std::vector<std::unique_ptr<uint8_t[]>> pieces_;
  std::vector<size_t> sizes_;
  size_t current_ = 0;
  size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillix::rtmp;
  RtmpClient client;
  RtmpConnectParams params;
  params.app = "vod";
  params.tcUrl = "rtmp://127.0.0.1/vod";
  params.playPath = "clip";
  if (!client.connectOver(std::make_unique<PiecewiseStream>(data, size))) return 0;
  std::vector<uint8_t> buffer(4096);
  FlvOutputState state;
  int32_t mediaTimestamp = 0;
  while (nextFlvBytes(client, buffer, state, mediaTimestamp) != -1 && client.isConnected()) {
  }
  return 0;
}
