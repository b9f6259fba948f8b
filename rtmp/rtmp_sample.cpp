#include "rtmp/rtmp_sample.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "rtmp/flv_file_writer.h"
#include "rtmp/flv_output.h"
#include "rtmp/request_params.h"
#include "rtmp/rtmp_connection.h"
#include "rtmp/rtmp_failure.h"

namespace quillix::rtmp {
namespace {

using Clock = std::chrono::steady_clock;

// Receives wait in steps of this at most, so that a stop is seen soon.
constexpr int StepMs = 100;

// The sample's connection: every wait on it ends at the sample's deadline or once it is stopped,
// whatever the client waits for, so that a server trickling bytes into a long message cannot hold
// it open.
class BoundedStream final : public net::ByteStream {
 public:
  BoundedStream(std::unique_ptr<net::ByteStream> inner, Clock::time_point stopAt, const std::function<bool()>& stopped)
      : inner_(std::move(inner)), stopAt_(stopAt), stopped_(stopped) {}

  // The inner stream says that a step ran out by failing with EAGAIN, as a socket's receive
  // time-out does; then the next step follows unless the wait is over.
  ptrdiff_t receive(std::span<uint8_t> into) override {
    const Clock::time_point waitEnd = std::min(Clock::now() + std::chrono::milliseconds(waitMs_), stopAt_);
    for (;;) {
      const int64_t left = msUntil(waitEnd);
      if (left <= 0 || stopped_() || !inner_->setTimeoutMs(static_cast<int>(std::min<int64_t>(left, StepMs)))) {
        return -1;
      }
      const ptrdiff_t got = inner_->receive(into);
      if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return got;
    }
  }

  ptrdiff_t send(std::span<const uint8_t> bytes) override {
    const int64_t left = std::min<int64_t>(msUntil(stopAt_), waitMs_);
    if (left <= 0 || stopped_() || !inner_->setTimeoutMs(static_cast<int>(left))) return -1;
    return inner_->send(bytes);
  }

  bool setTimeoutMs(int milliseconds) override {
    waitMs_ = milliseconds;
    return true;
  }

 private:
  static int64_t msUntil(Clock::time_point end) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  }

  std::unique_ptr<net::ByteStream> inner_;
  Clock::time_point stopAt_;
  const std::function<bool()>& stopped_;
  int waitMs_ = static_cast<int>(ReplyWaitMs);
};

}  // namespace

std::optional<RtmpSample> recordRtmpSample(const RtmpRequestFields& request, const std::string& path, int32_t mediaMs,
                                           size_t maxBytes, Clock::time_point stopAt,
                                           const std::function<bool()>& stopped) {
  FlvFileWriter file(path);
  if (!file.isOpen()) return std::nullopt;
  RtmpClient client;
  const auto bounded = [&](std::unique_ptr<net::ByteStream> tcp) -> std::unique_ptr<net::ByteStream> {
    return std::make_unique<BoundedStream>(std::move(tcp), stopAt, stopped);
  };
  if (!client.connect(paramsFor(request), bounded)) return std::nullopt;
  std::vector<uint8_t> buffer;
  FlvOutputState flv;
  int32_t mediaTimestamp = 0;
  RtmpSample sample;
  // A sample cut short by a failure keeps what came before it.
  try {
    while (client.isConnected() && mediaTimestamp < mediaMs && file.written() < maxBytes && Clock::now() < stopAt &&
           !stopped()) {
      const int produced = nextFlvBytes(client, buffer, flv, mediaTimestamp);
      if (produced < 0) break;
      if (!file.write({buffer.data(), static_cast<size_t>(produced)})) {
        sample.failure = rtmpFailureText(RtmpFailure::CannotWriteFile, path, std::strerror(errno));
        break;
      }
    }
  } catch (const std::exception& error) {
    sample.failure = rtmpFailureText(RtmpFailure::Exception, {}, error.what());
  } catch (...) {
    sample.failure = rtmpFailureText(RtmpFailure::UnknownException);
  }
  file.finish(flv.flvTypeFlags);
  sample.seconds = client.getDuration();
  sample.hasMedia = file.written() > FlvFileHeaderSize;
  client.close();
  return sample;
}

}  // namespace quillix::rtmp
