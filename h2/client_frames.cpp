#include "h2/client_frames.h"

#include <algorithm>
#include <string_view>

#include "base/byte_cursor.h"

namespace quillix::h2 {
namespace {

constexpr std::string_view Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr size_t FrameHeaderLength = 9;
constexpr uint8_t HeadersFrame = 0x1;
constexpr uint8_t ContinuationFrame = 0x9;
constexpr uint8_t EndHeadersFlag = 0x4;
constexpr uint8_t PaddedFlag = 0x8;
constexpr uint8_t PriorityFlag = 0x20;
constexpr size_t PriorityFieldsLength = 5;

// Moves up to `wanted` bytes from the front of `bytes` to the end of `held`.
void takeInto(std::vector<uint8_t>& held, Bytes& bytes, size_t wanted) {
  const size_t taken = std::min(wanted, bytes.size());
  held.insert(held.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
  bytes = bytes.subspan(taken);
}

}  // namespace

ClientFrameReader::ClientFrameReader(RequestSink sink, ReaderLimits limits)
    : sink_(std::move(sink)),
      limits_(limits),
      decoder_(limits.maxTableBytes, limits.maxHeaderListBytes),
      prefaceLeft_(Preface.size()) {}

bool ClientFrameReader::startsWithPreface(Bytes bytes) {
  const size_t compared = std::min(bytes.size(), Preface.size());
  return compared > 0 &&
         std::string_view(reinterpret_cast<const char*>(bytes.data()), compared) == Preface.substr(0, compared);
}

void ClientFrameReader::addBytes(Bytes bytes) {
  while (!bytes.empty() && !broken_) {
    if (prefaceLeft_ > 0) {
      const size_t compared = std::min(prefaceLeft_, bytes.size());
      const std::string_view expected = Preface.substr(Preface.size() - prefaceLeft_, compared);
      broken_ = std::string_view(reinterpret_cast<const char*>(bytes.data()), compared) != expected;
      prefaceLeft_ -= compared;
      bytes = bytes.subspan(compared);
      continue;
    }
    if (skipLeft_ > 0) {
      const size_t skipped = std::min(skipLeft_, bytes.size());
      skipLeft_ -= skipped;
      bytes = bytes.subspan(skipped);
      continue;
    }
    if (held_.size() < FrameHeaderLength) takeInto(held_, bytes, FrameHeaderLength - held_.size());
    if (held_.size() < FrameHeaderLength) return;
    const size_t length = static_cast<size_t>(held_[0]) << 16 | held_[1] << 8 | held_[2];
    const uint8_t type = held_[3];
    if (type != HeadersFrame && type != ContinuationFrame) {
      // A header block may not be interrupted by any other frame.
      broken_ = blockStream_ != 0;
      skipLeft_ = length;
      held_.clear();
      continue;
    }
    if (length > limits_.maxHeaderBlockBytes) {
      broken_ = true;
      return;
    }
    takeInto(held_, bytes, FrameHeaderLength + length - held_.size());
    if (held_.size() < FrameHeaderLength + length) return;
    const uint32_t streamId =
        (static_cast<uint32_t>(held_[5]) << 24 | held_[6] << 16 | held_[7] << 8 | held_[8]) & 0x7FFFFFFFu;
    broken_ = !readFrame(type, held_[4], streamId, Bytes(held_).subspan(FrameHeaderLength));
    held_.clear();
  }
}

bool ClientFrameReader::readFrame(uint8_t type, uint8_t flags, uint32_t streamId, Bytes payload) {
  if (streamId == 0) return false;
  if (type == HeadersFrame) return readHeaders(flags, streamId, payload);
  if (blockStream_ != streamId) return false;
  return appendBlockFragment(payload, (flags & EndHeadersFlag) != 0);
}

bool ClientFrameReader::readHeaders(uint8_t flags, uint32_t streamId, Bytes payload) {
  if (blockStream_ != 0) return false;
  base::ByteCursor cursor(payload);
  size_t padding = 0;
  if ((flags & PaddedFlag) != 0) {
    const auto padLength = cursor.readByte();
    if (!padLength) return false;
    padding = *padLength;
  }
  if ((flags & PriorityFlag) != 0 && !cursor.skip(PriorityFieldsLength)) return false;
  if (padding > cursor.remaining()) return false;
  blockStream_ = streamId;
  block_.clear();
  return appendBlockFragment(cursor.rest().first(cursor.remaining() - padding), (flags & EndHeadersFlag) != 0);
}

bool ClientFrameReader::appendBlockFragment(Bytes fragment, bool lastFragment) {
  if (block_.size() + fragment.size() > limits_.maxHeaderBlockBytes) return false;
  block_.insert(block_.end(), fragment.begin(), fragment.end());
  if (!lastFragment) return true;
  RequestHeaders request{blockStream_, {}};
  if (!decoder_.decode(block_, request.fields)) return false;
  blockStream_ = 0;
  block_.clear();
  sink_(request);
  return true;
}

}  // namespace quillix::h2
