#include "engine/http_download_thread.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_ranges.h"
#include "base/size_text.h"
#include "capture/query_piece.h"
#include "capture/text_util.h"
#include "engine/download_file.h"
#include "engine/failure_sentence.h"
#include "engine/file_connections.h"
#include "engine/job_table.h"
#include "engine/page_header_lines.h"
#include "engine/page_text_tracks.h"
#include "engine/paired_tracks_download.h"
#include "engine/range_file.h"
#include "engine/ranged_download.h"
#include "engine/subtitle_files.h"
#include "engine/worker_start.h"
#include "platform/http/http_session.h"
#include "platform/http/http_status.h"
#include "platform/http/page_headers.h"
#include "platform/http/request_checks.h"
#include "platform/sys/threads.h"
#include "platform/sys/time_service.h"

namespace quillix {
namespace {

constexpr int StartPauseMs = 1000;
constexpr const char* AnyType = "Accept:*/*";
constexpr const char* ResumeAgent = "User-Agent:Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";
constexpr const char* KeepAlive = "Connection:Keep-Alive";
constexpr int ConnectTimeoutMs = 10000;
constexpr int ReceiveTimeoutMs = 60000;
constexpr int DataReceiveTimeoutMs = 60000;
constexpr int ConnectRetries = 3;
constexpr int ConnectBackoffMs = 2000;
constexpr size_t ReadSize = 1024;
constexpr int64_t CompletionTolerance = 5120;
// A file at least this large, whose server takes ranges, comes over several connections at once.
constexpr int64_t SmallestFileInRanges = 4 << 20;
// A file fetched in pieces comes in pieces of at least this size, or of the page's own when larger.
constexpr int64_t MinPieceBytes = 1 << 20;
// What a sniffed request may repeat once a server refuses the fixed headers.
constexpr std::string_view SniffedHeaders[] = {"Referer", "User-Agent", "Cookie"};

http::SessionOptions sessionOptions() {
  return {FixedAgent, ConnectTimeoutMs, ReceiveTimeoutMs, DataReceiveTimeoutMs, ConnectRetries, ConnectBackoffMs};
}

void append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

// The rest of the file from `offset`, of the version its first bytes came from: a server whose
// file has changed since answers with the whole new file. A validator no header may carry is left
// out, since the session would refuse the whole request.
std::vector<std::string> rangeLines(int64_t offset, const std::string& validator) {
  std::vector<std::string> lines = {"Range: bytes=" + std::to_string(offset) + "-"};
  if (!validator.empty() && !http::hasControlCharacter(validator)) lines.push_back("If-Range: " + validator);
  return lines;
}

// A sniffed request resumed with the fixed headers.
std::vector<std::string> resumeLines(int64_t offset, const std::string& validator) {
  std::vector<std::string> lines = {AnyType};
  append(lines, rangeLines(offset, validator));
  append(lines, {ResumeAgent, KeepAlive});
  return lines;
}

bool isSniffedHeader(const HeaderField& header) {
  return std::find(std::begin(SniffedHeaders), std::end(SniffedHeaders), header.name) != std::end(SniffedHeaders);
}

// The page's headers a download repeats, as lines: all of a browser's, and of a sniffed request
// the ones it really carried that a server may ask for. Nothing when one of them holds a control
// character: the download then sends no request at all.
std::optional<std::vector<std::string>> repeatedHeaderLines(const HttpRequestFields& request) {
  std::vector<HeaderField> repeated;
  std::copy_if(request.pageHeaders.begin(), request.pageHeaders.end(), std::back_inserter(repeated),
               [&request](const HeaderField& header) { return request.fromBrowser || isSniffedHeader(header); });
  return pageHeaderLines(repeated);
}

// The request's own headers, with a range when resuming. Without a User-Agent among them the
// session's fixed agent is sent; the session keeps each header from the hops it may not go to.
std::vector<std::string> pageRequestLines(const std::vector<std::string>& pageLines, int64_t offset,
                                          const std::string& validator) {
  std::vector<std::string> lines = {AnyType};
  if (offset != 0) append(lines, rangeLines(offset, validator));
  append(lines, pageLines);
  return lines;
}

// The header lines of a job's first request, before any server has refused it.
std::vector<std::string> firstHeaderLines(const DownloadJob& job, const std::vector<std::string>& pageLines) {
  return job.fromBrowser ? pageRequestLines(pageLines, 0, {}) : std::vector<std::string>();
}

// One run of the thread over one file of a job: attempts until the file is complete or the
// retries are used up. A source in pieces is fetched piece after piece in the page's own form.
class HttpDownload {
 public:
  HttpDownload(DownloadJob& job, std::vector<std::string> pageLines, DownloadFile& file, std::string path,
               FileSource source)
      : job_(job),
        pageLines_(std::move(pageLines)),
        file_(file),
        path_(std::move(path)),
        source_(std::move(source)),
        url_(source_.origin + source_.target),
        piece_(source_.inPieces ? queryPieceOf(source_.target) : std::nullopt),
        pieceBytes_(std::max(MinPieceBytes, piece_ ? piece_->length().value_or(0) : 0)),
        sendPageHeaders_(job.fromBrowser) {}

  // Goes on after the `offset` bytes an earlier run stored, of the size it was told.
  void resumeFrom(int64_t offset) {
    if (offset <= 0 || offset > job_.expectedBytes) return;
    resumeOffset_ = offset;
    expectedBytes_ = job_.expectedBytes;
    sizeKnown_ = true;
    sizeAnnounced_ = true;
    job_.totalBytes = listNumber(expectedBytes_);
    job_.doneBytes = listNumber(resumeOffset_);
  }

  // Goes on into the holes of a file an earlier run fetched in ranges, `whole` of it being there.
  void resumeRanges(ByteRanges whole) {
    resumeFrom(job_.expectedBytes);
    job_.doneBytes = listNumber(whole.wholeBytes());
    storedRanges_ = std::move(whole);
  }

  DownloadResult run() {
    // A file that was whole when the program ended needs no request.
    if (!storedRanges_ && sizeKnown_ && resumeOffset_ == expectedBytes_ && file_.finish()) {
      return DownloadResult::Complete;
    }
    while (job_.retryCount <= DownloadRetryLimit) {
      switch (nextAttempt()) {
        case Outcome::Complete:
          return DownloadResult::Complete;
        case Outcome::RangeRefused:
          break;  // start again from the first byte at once; this costs no retry
        case Outcome::GaveUp:
          return DownloadResult::Failed;
        case Outcome::Failed:
          if (file_.reserveReached()) return stopAtDiskReserve();
          keepOnlyStoredBytes();
          sys::sleepMs(DownloadRetryPauseMs);
          job_.retryCount += 1;
          break;
      }
    }
    file_.finish();  // the partial file stays for the user; nothing more can be done about errors
    return DownloadResult::Failed;
  }

 private:
  // GaveUp: the ranges used up the retries or met a file that takes no more; the job says why.
  enum class Outcome { Complete, RangeRefused, Failed, GaveUp };

  Outcome nextAttempt() {
    if (storedRanges_) return attemptRanges(std::exchange(storedRanges_, std::nullopt));
    return piece_ ? attemptPieces() : attempt();
  }

  Outcome attempt() {
    const http::Session session(sessionOptions());
    const http::Opened opened = session.open(url_, headerLines(resumeOffset_));
    const std::unique_ptr<http::Response>& response = opened.response;
    if (!response) return failed(opened.failure);
    // An error page is not the video: it costs a retry like a broken connection.
    if (http::isErrorStatus(response->statusCode())) return refused(response->statusCode());
    if (resumeOffset_ != 0 && !continuesAtResumeOffset(*response)) return refuseRange();
    if (!sizeKnown_) takeSize(*response);
    if (resumeOffset_ == 0 && comesInRanges(*response)) {
      response->close();
      return attemptRanges(std::nullopt);
    }
    if (!file_.resumeAt(resumeOffset_)) return notWritten();
    if (!readBody(*response)) return fileFailed_ ? notWritten() : failed(response->failure());
    if (expectedBytes_ - resumeOffset_ > CompletionTolerance) {
      return failed("the connection ended after " + std::to_string(resumeOffset_) + " of " +
                    std::to_string(expectedBytes_) + " bytes");
    }
    // Only a file that is whole on the disk goes on to conversion.
    return file_.finish() ? Outcome::Complete : notWritten();
  }

  Outcome failed(std::string reason, FailureKind kind = FailureKind::Unknown) {
    job_.setFailure(kind, std::move(reason));
    return Outcome::Failed;
  }

  Outcome failed(const http::TransferFailure& failure) {
    job_.setFailure(failureKindOf(failure), failure.text(), failure.status);
    return Outcome::Failed;
  }

  Outcome notWritten() { return failed(file_.failure(), FailureKind::FileNotWritten); }

  // Pieces from the first byte not yet stored, each asking for pieceBytes_, until one comes back
  // short or the size a Content-Range announced is reached. A failed piece is asked for again from
  // the bytes that reached the file.
  Outcome attemptPieces() {
    if (!file_.resumeAt(resumeOffset_)) return notWritten();
    for (;;) {
      const http::Session session(sessionOptions());
      const int64_t first = resumeOffset_;
      const std::string url = source_.origin + withQueryPiece(source_.target, first, first + pieceBytes_ - 1);
      const http::Opened opened = session.open(url, headerLines(0));
      const std::unique_ptr<http::Response>& response = opened.response;
      if (!response) return failed(opened.failure);
      // A file whose size is a multiple of the piece ends with a piece that asks beyond it.
      if (response->statusCode() == http::status::RangeNotSatisfiable && first > 0) return finishPieces(first);
      if (http::isErrorStatus(response->statusCode())) return refused(response->statusCode());
      const std::optional<http::ContentRange> range = response->contentRange();
      if (range && range->first != first) return failed("the server answered another piece than the one asked for");
      if (range && range->total) expectedBytes_ = *range->total;
      if (!readBody(*response)) return fileFailed_ ? notWritten() : failed(response->failure());
      const int64_t received = resumeOffset_ - first;
      job_.totalBytes = listNumber(std::max(expectedBytes_, resumeOffset_));
      // A server that ignores the piece sends the whole file at once; any other surplus is no piece.
      if (received > pieceBytes_) {
        return first == 0 && !range ? finishPieces(resumeOffset_) : failed("the server answered more than a piece");
      }
      if (received < pieceBytes_ || (range && range->total && resumeOffset_ >= *range->total)) {
        return finishPieces(resumeOffset_);
      }
      if (range && range->total && fileConnections() > 1 && !singleOnly_) return attemptPiecesSideBySide(*range->total);
    }
  }

  // A file large enough to gain from several connections, whose server takes ranges and names the
  // version of the file, so that every range can be checked to come from the same one.
  bool comesInRanges(const http::Response& response) const {
    return !singleOnly_ && fileConnections() > 1 && response.statusCode() == http::status::Ok &&
           response.acceptsByteRanges() && sizeAnnounced_ && expectedBytes_ >= SmallestFileInRanges &&
           !job_.validator.empty() && !http::hasControlCharacter(job_.validator);
  }

  // The bytes the file misses, in ranges side by side, each naming the version of the first
  // answer. The job's row says the file is in ranges before the file takes its full length, so
  // that a later start never takes its holes for bytes.
  Outcome attemptRanges(std::optional<ByteRanges> whole) {
    const bool resumable = path_ == job_.downloadPath;
    if (resumable && !whole) {
      job_.publishWholeRanges(std::string());
      job_.recordDetails();
    }
    RangeFile file(resumable ? RangeFile::Publish([this](std::string text) { job_.publishWholeRanges(std::move(text)); })
                             : RangeFile::Publish());
    const auto total = static_cast<uint64_t>(expectedBytes_);
    if (!(whole ? file.openToResume(path_, total, *whole) : file.create(path_, total))) {
      return whole ? restartWhole() : gaveUp(FailureKind::FileNotWritten, file.failure());
    }
    const RangedSource source{[this](uint64_t, uint64_t) { return url_; }, true, rangeRequestLines(), job_.validator,
                              total};
    return rangesFetched(file, file.keepsDiskReserve() ? fetchRanges(job_, file, source, fileConnections())
                                                       : RangedResult::DiskFull);
  }

  // The rest of a file a player fetches in pieces, once a piece told its length: each piece asked
  // for in the page's own form, side by side.
  Outcome attemptPiecesSideBySide(int64_t total) {
    ByteRanges whole;
    whole.add(0, static_cast<uint64_t>(resumeOffset_));
    RangeFile file;
    if (!file_.extendTo(total) || !file.openToResume(path_, static_cast<uint64_t>(total), whole)) return notWritten();
    const RangedSource source{[this](uint64_t first, uint64_t end) {
                                return source_.origin + withQueryPiece(source_.target, static_cast<int64_t>(first),
                                                                       static_cast<int64_t>(end - 1));
                              },
                              false, headerLines(0), std::string(), static_cast<uint64_t>(total),
                              static_cast<uint64_t>(pieceBytes_)};
    job_.totalBytes = listNumber(total);
    return rangesFetched(file, file.keepsDiskReserve() ? fetchRanges(job_, file, source, fileConnections())
                                                       : RangedResult::DiskFull);
  }

  Outcome rangesFetched(RangeFile& file, RangedResult result) {
    switch (result) {
      case RangedResult::Complete:
        return file.finish() ? Outcome::Complete : gaveUp(FailureKind::FileNotWritten, file.failure());
      case RangedResult::Changed:
        return restartWhole();
      case RangedResult::DiskFull:
        markDiskFull(file.failure(), static_cast<uint64_t>(expectedBytes_) - file.wholeBytes());
        return Outcome::GaveUp;
      case RangedResult::Failed:
        break;
    }
    return Outcome::GaveUp;
  }

  Outcome gaveUp(FailureKind kind, std::string reason) {
    job_.setFailure(kind, std::move(reason));
    return Outcome::GaveUp;
  }

  // The server has another version of the file, or no longer gives ranges: the file starts over
  // from zero in one transfer, and its row no longer names ranges once the file is empty again.
  Outcome restartWhole() {
    singleOnly_ = true;
    const Outcome outcome = refuseRange();
    job_.publishWholeRanges(std::nullopt);
    job_.recordDetails();
    return outcome;
  }

  // What every range carries besides the Range and If-Range its transfer adds.
  std::vector<std::string> rangeRequestLines() const {
    std::vector<std::string> lines = sendPageHeaders_ ? pageRequestLines(pageLines_, 0, {}) : std::vector<std::string>{AnyType};
    const bool hasAgent = std::any_of(lines.begin(), lines.end(),
                                      [](const std::string& line) { return toLowerAscii(line).starts_with("user-agent:"); });
    if (!hasAgent) lines.emplace_back(ResumeAgent);
    return lines;
  }

  Outcome finishPieces(int64_t size) {
    job_.totalBytes = listNumber(size);
    return file_.finish() ? Outcome::Complete : notWritten();
  }

  // Sniffed requests go out with the fixed headers until a server refuses them; browser
  // detections always carry the page's own.
  std::vector<std::string> headerLines(int64_t rangeFrom) const {
    if (sendPageHeaders_) return pageRequestLines(pageLines_, rangeFrom, job_.validator);
    return rangeFrom == 0 ? std::vector<std::string>() : resumeLines(rangeFrom, job_.validator);
  }

  // A server that wants to know who asks (hotlink protection, a session cookie) gets the headers
  // the sniffed request really carried on the next attempt.
  Outcome refused(int status) {
    if (status == http::status::Unauthorized || status == http::status::Forbidden) {
      sendPageHeaders_ = sendPageHeaders_ || !pageLines_.empty();
    }
    return failed(http::TransferFailure{http::TransferFailure::Kind::Status, status});
  }

  // Another attempt would meet the same full disk: the job fails at once and says why. What was
  // stored stays, as after any failure.
  DownloadResult stopAtDiskReserve() {
    markDiskFull(file_.failure(), static_cast<uint64_t>(expectedBytes_ - resumeOffset_));
    file_.finish();
    return DownloadResult::Failed;
  }

  void markDiskFull(std::string reason, uint64_t missingBytes) {
    if (sizeAnnounced_) reason += "; " + sizeText(missingBytes) + " still to download";
    job_.setFailure(FailureKind::DiskFull, std::move(reason));
    job_.diskFull = 1;
  }

  // Bytes are appended only to an answer that starts exactly where the file ends, and of the
  // version of the file the stored bytes came from: the same validator (a server may ignore the
  // If-Range that named it and answer with a part of a newer version, or name none) and the size
  // the first answer announced.
  bool continuesAtResumeOffset(const http::Response& response) const {
    const std::optional<http::ContentRange> range = response.contentRange();
    if (response.statusCode() != http::status::PartialContent || !range || range->first != resumeOffset_) {
      return false;
    }
    if (!job_.validator.empty() && response.validator() != job_.validator) return false;
    return !sizeAnnounced_ || !range->total || *range->total == expectedBytes_;
  }

  // The server sent the whole file, another part than the one asked for, or a part of another
  // file or version: download it again from zero, taking the size and validator of the next
  // answer.
  Outcome refuseRange() {
    resumeOffset_ = 0;
    sizeKnown_ = false;
    job_.doneBytes = 0;
    job_.poorConnection = 1;
    return file_.resumeAt(0) ? Outcome::RangeRefused : Outcome::Failed;
  }

  // After a failed attempt only the bytes that reached the file count; the next attempt asks for
  // the rest from there.
  void keepOnlyStoredBytes() {
    file_.flush();
    resumeOffset_ = file_.storedBytes();
    job_.doneBytes = listNumber(resumeOffset_);
  }

  // The size comes from the first response of the run, which never asks for a range. It is
  // recorded with the file's validator, so that a later start can ask for the rest of this file;
  // without a size a later start begins afresh. The validator is kept whether or not a size came:
  // the next attempt of this run names it and checks the part it gets against it.
  void takeSize(const http::Response& response) {
    sizeKnown_ = true;
    sizeAnnounced_ = response.contentLength() > 0;
    expectedBytes_ = std::max<int64_t>(response.contentLength(), 1);
    job_.totalBytes = listNumber(expectedBytes_);
    job_.doneBytes = 0;
    job_.validator = response.validator();
    job_.expectedBytes = sizeAnnounced_ ? expectedBytes_ : 0;
    job_.recordDetails();
  }

  // Reads until a read brings fewer than two bytes; false when the transfer or the disk failed.
  bool readBody(http::Response& response) {
    std::array<uint8_t, ReadSize> buffer{};
    for (;;) {
      const std::optional<size_t> count = response.read(buffer);
      if (!count) return false;
      fileFailed_ = !file_.write(std::span(buffer).first(*count));
      if (fileFailed_) return false;
      resumeOffset_ += static_cast<int64_t>(*count);
      job_.doneBytes = listNumber(resumeOffset_);
      if (*count < 2) return true;
    }
  }

  DownloadJob& job_;
  const std::vector<std::string> pageLines_;  // the page's headers it may repeat
  DownloadFile& file_;
  const std::string path_;
  const FileSource source_;
  const std::string url_;
  const std::optional<QueryPiece> piece_;
  const int64_t pieceBytes_;
  int64_t resumeOffset_ = 0;
  int64_t expectedBytes_ = 1;
  bool sizeKnown_ = false;
  bool sizeAnnounced_ = false;
  bool sendPageHeaders_;
  std::optional<ByteRanges> storedRanges_;  // of a file an earlier run fetched in ranges
  bool singleOnly_ = false;                 // the server changed the file or gave up ranges in this run
  bool fileFailed_ = false;  // the last read failed at the file, not at the connection
};

// A server that answers the URL without its piece parameters with the whole file gives it at once;
// a 206 or an error means the file comes only in the page's pieces.
bool answersWhole(const DownloadJob& job, const std::vector<std::string>& pageLines, const std::string& url) {
  const http::Session session(sessionOptions());
  const std::unique_ptr<http::Response> response = session.open(url, firstHeaderLines(job, pageLines)).response;
  return response && http::isSuccessStatus(response->statusCode()) &&
         response->statusCode() != http::status::PartialContent;
}

// What an earlier run left in the download file: its first `bytes`, or, fetched in ranges, the
// `ranges` that are whole.
struct KeptBytes {
  int64_t bytes = 0;
  std::optional<ByteRanges> ranges;
};

// A job put back by a start-up goes on from the bytes its file holds when the server said which
// version of the file they belong to; every other run starts the file afresh, as does a file in
// ranges whose stored ranges do not fit it or whose validator no range could name (each range
// carries it in If-Range). Nothing when the file cannot be opened.
std::optional<KeptBytes> openDownloadFile(DownloadJob& job, DownloadFile& file, const std::string& path) {
  const bool resume = std::exchange(job.resumeFromDisk, false) && path == job.downloadPath &&
                      !job.validator.empty() && job.expectedBytes > 0;
  if (resume) {
    if (const std::optional<int64_t> kept = file.openToResume(path)) {
      const std::optional<std::string> stored = job.wholeRanges();
      if (!stored) return KeptBytes{*kept, std::nullopt};
      const auto total = static_cast<uint64_t>(job.expectedBytes);
      std::optional<ByteRanges> ranges = ByteRanges::parse(*stored, total);
      if (ranges && *kept == job.expectedBytes && !http::hasControlCharacter(job.validator)) {
        return KeptBytes{*kept, std::move(ranges)};
      }
    }
  }
  job.publishWholeRanges(std::nullopt);
  if (!file.create(path)) return std::nullopt;
  return KeptBytes{};
}

}  // namespace

std::optional<std::vector<std::string>> firstBytesHeaders(const HttpRequestFields& request, size_t bytes) {
  const std::optional<std::vector<std::string>> pageLines = repeatedHeaderLines(request);
  if (!pageLines) return std::nullopt;
  std::vector<std::string> lines = {AnyType, "Range: bytes=0-" + std::to_string(bytes == 0 ? 0 : bytes - 1)};
  if (request.fromBrowser) append(lines, *pageLines);
  return lines;
}

FileSource fileSourceOf(const DownloadJob& job, const std::vector<std::string>& pageLines, std::string origin,
                        const std::string& target) {
  if (!queryPieceOf(target)) return {std::move(origin), target, false};
  const std::string whole = withoutQueryPiece(target);
  const bool inPieces = !answersWhole(job, pageLines, origin + whole);
  return {std::move(origin), inPieces ? target : whole, inPieces};
}

DownloadResult downloadFile(DownloadJob& job, const std::vector<std::string>& pageLines, const FileSource& source,
                            const std::string& path) {
  DownloadFile file;
  std::optional<KeptBytes> kept = openDownloadFile(job, file, path);
  if (!kept) {
    job.setFailure(FailureKind::FileNotWritten, file.failure());
    return DownloadResult::Failed;
  }
  HttpDownload download(job, pageLines, file, path, source);
  if (kept->ranges) {
    download.resumeRanges(std::move(*kept->ranges));
  } else {
    download.resumeFrom(kept->bytes);
  }
  return download.run();
}

// A job whose page headers cannot be sent again fails before any request, without retries: every
// attempt would carry the same headers.
DownloadResult downloadJob(DownloadJob& job) {
  const std::optional<std::vector<std::string>> pageLines = repeatedHeaderLines(job);
  if (!pageLines) {
    job.setFailure(FailureKind::Unknown, UnsendableHeaders);
    return DownloadResult::Failed;
  }
  const DownloadResult result =
      !job.audioPath.empty()
          ? downloadPairedTracks(job, *pageLines)
          : downloadFile(job, *pageLines, fileSourceOf(job, *pageLines, job.host, job.path), job.downloadPath);
  // The page's subtitle files are fetched as the video is, with the headers it may repeat.
  if (result == DownloadResult::Complete) {
    addPageTextTracks(job, http::PageHeaders(job.host + job.path, *pageLines), pathWithoutExtension(job.downloadPath),
                      [] { return StopFlag.load(); });
  }
  return result;
}

int HttpDownloadThread(int slot) {
  DownloadJob& job = JobTable[slot];
  sys::sleepMs(StartPauseMs);
  job.diskFull = 0;
  job.setFailure(FailureKind::Unknown, "");
  job.programWritten = false;
  dropSubtitleFiles(job);
  job.handOver(JobState::Downloading);
  const DownloadResult result = downloadJob(job);
  const bool complete = result == DownloadResult::Complete;
  job.handOver(complete ? JobState::ConvertQueued : JobState::HttpFailed);
  return complete ? 0 : 1;
}

void startHttpDownloadThread(int slot) { sys::startDetachedThread(HttpDownloadThread, slot); }

}  // namespace quillix
