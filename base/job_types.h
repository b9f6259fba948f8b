#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/change_signal.h"
#include "base/relaxed_atomic.h"
#include "base/shared_text.h"
#include "base/subtitle_choice.h"
#include "base/variant_quality.h"

// The plain types of a request heard or forwarded and of the job that downloads it, shared by
// every folder; the tables that hold them belong to capture (detections) and the engine (jobs).
namespace quillix {

// Slots and rows 0 to 1022 are used; the last entry of each table is never offered or dispatched.
inline constexpr int UsableSlots = 1023;
inline constexpr int DefaultRtmpPort = 1935;

// One request header as the client sent it.
struct HeaderField {
  std::string name;
  std::string value;

  bool operator==(const HeaderField&) const = default;
};

// The protocol of a stream of many segments; None for a single file.
enum class StreamKind : uint8_t { None, Hls, Dash };

// A file that may be one half of a video played as a video-only and an audio-only file.
enum class MediaTrack : uint8_t { Unknown, Mp4Video, Mp4Audio };

// What a sniffed HTTP GET request tells about a video.
struct HttpRequestFields {
  std::string host;  // "http://" + the Host header value as sent
  std::string path;  // request target with its query, as sent
  std::string referer;
  std::string userAgent;
  std::string cookie;
  // The headers the request really carried (Referer, User-Agent, Cookie, ...). The recorded fields
  // above hold the request line where a header was missing; these never do. Sent by stream jobs,
  // and by a file download once the server refused it without them.
  std::vector<HeaderField> pageHeaders;
  StreamKind stream = StreamKind::None;
  // Set for what the browser companion forwarded: its downloads send pageHeaders from the first
  // attempt, and its default name is the page's title.
  bool fromBrowser = false;
  std::string pageTitle;
  // The audio-only file a page played beside this video-only one ("https://host:port" and the
  // request target); empty for a single file. The download fetches both and merges them.
  std::string audioHost;
  std::string audioPath;
  // The subtitle files the page named for this video (its <track> elements), when the companion
  // saw them in the video's tab.
  std::vector<PageTextTrack> pageTextTracks;

  bool operator==(const HttpRequestFields&) const = default;
};

// The machine that sent a request. This machine's requests (from one of its own addresses, plain
// or read through the key log, or forwarded by the browser companion) may be fetched before the person
// answers their offer; requests heard from other hosts are offered but fetched only once accepted.
struct RequestClient {
  bool thisMachine = false;
  std::string address;  // as written ("10.0.0.5"); empty when unknown, and for the companion

  static RequestClient ofThisMachine() { return {true, {}}; }
  // Pairing and pieced requests ask whether two requests came from one client: any two of this
  // machine's are, others only from the same address.
  bool sameClientAs(const RequestClient& other) const {
    return thisMachine ? other.thisMachine : !other.thisMachine && address == other.address;
  }
};

// The client of a request pieced together from two frames: this machine's only when both parts
// were, otherwise named by the first part that was not.
RequestClient piecedClient(const RequestClient& first, const RequestClient& second);

// What sniffed RTMP connect and play commands tell about a stream.
struct RtmpRequestFields {
  std::string rtmpServiceHost;
  std::string rtmpApp;
  std::string rtmpSwfUrl;
  std::string rtmpPageUrl;
  std::string rtmpTcUrl;
  std::string rtmpHost;
  std::string rtmpPlayPath;
  int32_t rtmpPort = 0;

  // Everything downstream tells RTMP from HTTP by this one test.
  bool isRtmp() const { return rtmpTcUrl.size() > 4; }
  bool operator==(const RtmpRequestFields&) const = default;
};

// The options dialog's choices that a job's conversion reads when it runs (engine/selection.h):
// whether to convert at all, the chosen format's extension (which names the muted conversion of
// FLV video), the folder the download is kept in, whether a converted FLV download is deleted and
// whether the output goes to the media library.
struct ConversionChoices {
  bool noConversion = false;
  bool deleteSourceFlv = false;
  bool importToItunes = false;
  std::string outputFolder;
  std::string extension;

  bool operator==(const ConversionChoices&) const = default;
};

enum class JobState : int32_t {
  Free = 0,
  Queued = 1,
  Downloading = 2,
  ConvertQueued = 3,
  Converting = 4,
  DecodingFlv = 5,
  Assembling = 6,
  ImportingItunes = 7,
  Done = 8,
  HttpFailed = 9,
  HttpRestart = 10,
  RtmpDownloading = 11,
  RtmpFailed = 12,
  RtmpRestart = 13,
  // The encoder failed or wrote nothing; the download is kept.
  ConversionFailed = 14,
  // A stream of many segments: fetched, recorded live, failed, restarted, or refused for its DRM.
  StreamDownloading = 15,
  StreamRecording = 16,
  StreamFailed = 17,
  StreamRestart = 18,
  StreamProtected = 19,
};

// What kind of fault failed a job's last attempt, where the worker knows it, so that the list can
// say it in a plain sentence before the detail in `failureReason`. Unknown says nothing more
// than the failed state itself.
enum class FailureKind : uint8_t {
  Unknown,
  ServerStatus,          // the server answered an error status (`failureStatus`)
  UntrustedCertificate,  // the site's certificate is not trusted
  NoSuchHost,            // the server's name was not found
  NoConnection,          // the server refused the connection or cannot be reached
  NoAnswer,              // the server stopped answering in time
  DiskFull,              // the disk would have kept less than the reserve free
  FileNotWritten,        // the download could not be written where it goes
  OutputNotWritten,      // the converted file could not be written where it goes
  NotMedia,              // the encoder refused the download: it is not video or sound
  MergeFailed,           // the video and its separate sound could not be joined
  StreamRefused,         // the RTMP server cannot be reached or refused the stream
};

// Moves on with every job handed over and when the program stops (engine's `stopProgram`): the
// dispatcher and the keeping of progress wait on it while no job needs them.
ChangeSignal& jobChanges();

// A byte count as the list shows it: in 32 bits, a download beyond 2 GiB shown at the largest.
inline int32_t listNumber(uint64_t bytes) {
  return static_cast<int32_t>(std::min<uint64_t>(bytes, std::numeric_limits<int32_t>::max()));
}
inline int32_t listNumber(int64_t bytes) { return listNumber(static_cast<uint64_t>(std::max<int64_t>(bytes, 0))); }

// One accepted video. Its slot index is its identity: list row, file number, worker parameter.
// Whoever owns the slot writes the other fields first and hands it on by storing `state` last.
struct DownloadJob : HttpRequestFields, RtmpRequestFields {
  std::atomic<int32_t> state{0};
  RelaxedAtomic<int32_t> totalBytes;
  RelaxedAtomic<int32_t> doneBytes;
  RelaxedAtomic<int32_t> retryCount;
  RelaxedAtomic<uint8_t> poorConnection;
  // Set when the download stopped because its disk would have kept less than the reserve free;
  // the list then says why the job failed. The next download of the job clears it.
  RelaxedAtomic<uint8_t> diskFull;
  // Why the last attempt failed, in words a person can act on (a server's status, a refused
  // connection, a full disk, the encoder's last error line); the list shows it beside a failed or
  // retrying row. Written by the job's worker while the list reads it.
  SharedText failureReason;
  // What kind of fault that was, and the server's status for ServerStatus; set with the reason.
  RelaxedAtomic<FailureKind> failureKind;
  RelaxedAtomic<int32_t> failureStatus;
  std::string outputPath;
  std::string downloadPath;
  std::string sourceExt;
  std::string displayName;
  std::string convertTemplate;
  int32_t mediaTimestamp = 0;
  // The variant a stream job fetches when its playlist offers several.
  VariantQuality quality;
  // The subtitle languages the job keeps, and the files they were joined into once its download
  // has them (put beside and inside the finished file by the conversion).
  SubtitleChoice subtitles;
  std::vector<SubtitleFile> subtitleFiles;
  // Set when the download file is one the program wrote (a stream's or a page's video and sound
  // merged): only such a file, or a converted one, takes tags and text tracks. A file kept as it
  // was downloaded stays byte for byte.
  bool programWritten = false;
  // A stream job's segments: done and announced (for a live recording, the ones seen so far).
  RelaxedAtomic<int32_t> doneParts;
  RelaxedAtomic<int32_t> totalParts;
  // Set by the list when the person stops a live recording; the stream worker then joins and
  // converts what it has.
  RelaxedAtomic<uint8_t> stopRequested;
  std::string seenKey;
  // What the server said of the file being downloaded (its ETag, else its Last-Modified, and its
  // size), so that a later start can ask for the rest of that very file.
  std::string validator;
  int64_t expectedBytes = 0;
  // Set by a start-up that put the job back: its download goes on from the bytes on the disk.
  bool resumeFromDisk = false;
  // The files a stream job joins its pieces into, while it joins them.
  std::vector<std::string> joinedTracks;
  // The output the encoder is writing, until the conversion has settled it.
  std::string partialOutput;
  // A job of this run converts with the dialog's choices of the moment it converts. A job put
  // back from the store (keepsChoices set) converts with those in effect when the earlier run
  // last recorded it, which start-up writes here before any worker runs.
  ConversionChoices keptChoices;
  RelaxedAtomic<uint8_t> keepsChoices;

  JobState currentState() const { return static_cast<JobState>(state.load(std::memory_order_acquire)); }
  // The state is recorded (see setJobStateRecorder) before it is stored, while the fields still
  // belong to the one handing the job over; the threads waiting for a job's change learn of it once
  // it is stored.
  void handOver(JobState next) {
    recordJobState(*this, next);
    state.store(static_cast<int32_t>(next), std::memory_order_release);
    jobChanges().notify();
  }
  // The reason of a failed attempt and its kind; an empty reason of kind Unknown clears them.
  void setFailure(FailureKind kind, std::string reason, int32_t status = 0) {
    failureKind = kind;
    failureStatus = status;
    failureReason = std::move(reason);
  }
  // Records details that changed without a change of state; only the job's owner calls this.
  void recordDetails() const { recordJobState(*this, currentState()); }
  // The parts of the download file known to be whole (as ByteRanges::text writes them) while it is
  // fetched in ranges; none for a single transfer. Its download thread publishes them as they
  // grow and the keeping of progress reads them; a start-up that puts the job back sets the
  // stored ones, for its download to go on from.
  void publishWholeRanges(std::optional<std::string> text) {
    std::lock_guard guard(wholeRangesLock_);
    wholeRanges_ = std::move(text);
  }
  std::optional<std::string> wholeRanges() const {
    std::lock_guard guard(wholeRangesLock_);
    return wholeRanges_;
  }

 private:
  static void recordJobState(const DownloadJob& job, JobState next);

  mutable std::mutex wholeRangesLock_;
  std::optional<std::string> wholeRanges_;
};

// Called with every job that changes state, on the thread that hands it over, before the new
// state is stored. Null (the default) records nothing.
using JobStateRecorder = void (*)(const DownloadJob& job, JobState next);
void setJobStateRecorder(JobStateRecorder recorder);

}  // namespace quillix
