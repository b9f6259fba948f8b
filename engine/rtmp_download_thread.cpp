#include "engine/rtmp_download_thread.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/failure_sentence.h"
#include "engine/job_table.h"
#include "engine/worker_start.h"
#include "platform/sys/disk_reserve.h"
#include "platform/sys/threads.h"
#include "platform/sys/time_service.h"
#include "rtmp/flv_file_writer.h"
#include "rtmp/flv_output.h"
#include "rtmp/request_params.h"
#include "rtmp/rtmp_connection.h"
#include "rtmp/rtmp_failure.h"

namespace quillix {
namespace {

using rtmp::RtmpFailure;

constexpr int64_t StartDelayMs = 1000;
constexpr size_t InitialBufferBytes = 1048576;
// Asking for ten hours of buffer makes a server send a recorded stream as fast as it can.
constexpr uint32_t InitialBufferMs = 36000000;
constexpr uint32_t BufferMarginMs = 5000;

// Keeps the words for `failure` as the job's failure reason, unless the run has one already: the
// first failure is the cause, and what fails after it follows from it.
void recordFailure(DownloadJob& job, RtmpFailure failure, const std::string& subject = {},
                   const std::string& cause = {}) {
  if (job.failureReason.get().empty()) {
    job.setFailure(failureKindOf(failure), rtmp::rtmpFailureText(failure, subject, cause));
  }
}

// Runs one step of the download. A failure thrown inside it is recorded and goes no further, so
// that the job always reaches its final state.
template <typename Step>
void guarded(DownloadJob& job, Step step) {
  try {
    step();
  } catch (const std::exception& error) {
    recordFailure(job, RtmpFailure::Exception, {}, error.what());
  } catch (...) {
    recordFailure(job, RtmpFailure::UnknownException);
  }
}

// One download of one job: the client, the output buffer, the file and what has been written.
class RtmpDownload {
 public:
  // The buffer's room is reserved, not filled: memory is taken as far as messages need it.
  explicit RtmpDownload(DownloadJob& job) : job_(job) {
    buffer_.reserve(InitialBufferBytes);
    client_.setBufferMs(InitialBufferMs);
  }

  ~RtmpDownload() { finishFile(); }
  RtmpDownload(const RtmpDownload&) = delete;
  RtmpDownload& operator=(const RtmpDownload&) = delete;

  void run() {
    guarded(job_, [this] {
      if (!createFile()) return;
      if (!client_.connect(rtmp::paramsFor(job_))) {
        recordFailure(job_, RtmpFailure::ServerUnreachable, job_.rtmpTcUrl);
        return;
      }
      while (downloadRound()) {
      }
    });
    guarded(job_, [this] { finishFile(); });
    client_.close();
  }

  // A stream that breaks off counts as downloaded; a file the disk did not take whole (a full
  // disk) does not, so that the user can download it again once there is room.
  bool downloaded() const { return file_ && file_->written() > 0 && !fileFailed_; }

 private:
  // Every run starts the file empty: there is no resuming a stream.
  bool createFile() {
    std::error_code ignored;
    std::filesystem::remove(job_.downloadPath, ignored);
    file_.emplace(job_.downloadPath);
    if (!file_->isOpen()) recordFailure(job_, RtmpFailure::CannotCreateFile, job_.downloadPath, std::strerror(errno));
    return file_->isOpen();
  }

  // Returns false once the stream has ended or the file cannot take more bytes.
  bool downloadRound() {
    int produced = 0;
    guarded(job_, [&] { produced = rtmp::nextFlvBytes(client_, buffer_, flv_, job_.mediaTimestamp); });
    bool keepGoing = produced != -1 && client_.isConnected();
    if (produced > 0) {
      guarded(job_, [&] { keepGoing = writeBytes(static_cast<size_t>(produced)) && keepGoing; });
    }
    return keepGoing;
  }

  // Bytes that cannot be written end the download, so the file stays a clean prefix of the stream.
  bool writeBytes(size_t count) {
    if (!sys::keepsDiskReserve(file_->descriptor(), count)) {
      fileFailed_ = true;
      recordFailure(job_, RtmpFailure::DiskFull, {}, sys::diskFullText(file_->descriptor()));
      job_.diskFull = 1;
      return false;
    }
    if (!file_->write({buffer_.data(), count})) {
      fileFailed_ = true;
      recordFailure(job_, RtmpFailure::CannotWriteFile, job_.downloadPath, std::strerror(errno));
      return false;
    }
    job_.doneBytes = static_cast<int32_t>(std::min<uint64_t>(file_->written(), std::numeric_limits<int32_t>::max()));
    raiseBufferForLongStreams();
    return true;
  }

  // A stream longer than the buffer asked for so far gets its whole length plus a margin.
  void raiseBufferForLongStreams() {
    const double durationMs = client_.getDuration() * 1000.0;
    if (!(durationMs > bufferAskedMs_) || bufferAskedMs_ == std::numeric_limits<uint32_t>::max()) return;
    constexpr double largest = std::numeric_limits<uint32_t>::max() - BufferMarginMs;
    bufferAskedMs_ = durationMs >= largest ? std::numeric_limits<uint32_t>::max()
                                           : static_cast<uint32_t>(std::floor(durationMs)) + BufferMarginMs;
    client_.setBufferMs(bufferAskedMs_);
    client_.sendBufferLength();
  }

  // The type flags are known only now. Closing writes what is still buffered, and may fail like
  // any write.
  void finishFile() {
    if (file_ && !file_->finish(flv_.flvTypeFlags)) fileFailed_ = true;
  }

  DownloadJob& job_;
  rtmp::RtmpClient client_;
  std::vector<uint8_t> buffer_;
  rtmp::FlvOutputState flv_;
  uint32_t bufferAskedMs_ = InitialBufferMs;
  std::optional<rtmp::FlvFileWriter> file_;
  bool fileFailed_ = false;
};

}  // namespace

int RtmpDownloadThread(int slot) {
  DownloadJob& job = JobTable[static_cast<size_t>(slot)];
  job.mediaTimestamp = 0;
  job.doneBytes = 0;
  job.diskFull = 0;
  job.setFailure(FailureKind::Unknown, "");
  sys::sleepMs(StartDelayMs);
  job.handOver(JobState::RtmpDownloading);
  std::optional<RtmpDownload> download;
  guarded(job, [&] {
    download.emplace(job);
    download->run();
  });
  const bool downloaded = download && download->downloaded();
  download.reset();
  if (!downloaded) recordFailure(job, RtmpFailure::NoMedia);
  job.handOver(downloaded ? JobState::ConvertQueued : JobState::RtmpFailed);
  return 0;
}

void startRtmpDownloadThread(int slot) { sys::startDetachedThread(RtmpDownloadThread, slot); }

}  // namespace quillix
