#include "rtmp/rtmp_sample.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "rtmp/flv_output.h"
#include "rtmp/rtmp_connection.h"
#include "rtmp/rtmp_download.h"

namespace quillix::rtmp {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::optional<RtmpSample> recordRtmpSample(const RtmpRequestFields& request, const std::string& path, int32_t mediaMs,
                                           size_t maxBytes, std::chrono::steady_clock::time_point stopAt) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return std::nullopt;
  RtmpClient client;
  if (!client.connect(paramsFor(request))) return std::nullopt;
  std::vector<uint8_t> buffer;
  FlvOutputState flv;
  int32_t mediaTimestamp = 0;
  size_t written = 0;
  try {
    while (client.isConnected() && mediaTimestamp < mediaMs && written < maxBytes &&
           std::chrono::steady_clock::now() < stopAt) {
      const int produced = nextFlvBytes(client, buffer, nullptr, flv, mediaTimestamp);
      if (produced < 0) break;
      if (std::fwrite(buffer.data(), 1, static_cast<size_t>(produced), file.get()) != static_cast<size_t>(produced)) {
        break;
      }
      written += static_cast<size_t>(produced);
    }
  } catch (...) {
    // A stream that breaks off mid-message leaves what came before it.
  }
  // The type flags are known only now; they go into the file header written at the start.
  if (written > 0 && std::fseek(file.get(), FlvTypeFlagsOffset, SEEK_SET) == 0)
    std::fputc(flv.flvTypeFlags, file.get());
  const RtmpSample sample{client.getDuration(), written > FlvFileHeaderSize};
  client.close();
  return sample;
}

}  // namespace quillix::rtmp
