#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/job_types.h"
#include "engine/stream_texts.h"
#include "platform/http/page_headers.h"
#include "stream/joiner.h"
#include "stream/plan_reader.h"
#include "stream/segment_fetcher.h"

namespace quillix {

// One run of the stream worker over one job. The job is owned by this run from start to end.
class StreamJob {
 public:
  StreamJob(DownloadJob& job, std::vector<std::string> headerLines);

  JobState run();

 private:
  // A segment on its way into the joined file of its track.
  struct Entry {
    size_t track = 0;
    std::string initPath;
    std::string segmentPath;
    stream::Segment segment;  // its times place the stream's subtitles
  };
  // The segments one read of the plan brought and their parts; `finished` follows `parts`.
  struct Batch {
    std::vector<Entry> entries;
    std::vector<stream::PartRequest> parts;
    std::vector<bool> isSegment;
    std::vector<bool> finished;
  };

  // Downloads or records the plan; a job that does not end in ConvertQueued keeps no subtitles.
  JobState take(const stream::StreamPlan& plan);
  JobState downloadWhole(const stream::StreamPlan& plan);
  JobState record(stream::StreamPlan plan);
  // The segments of `plan` that come after the ones already taken, in order, with the part
  // requests for them and for their init segments.
  Batch takeNewSegments(const stream::StreamPlan& plan);
  stream::FetchResult fetchBatch(Batch& batch);
  bool appendFinished(const Batch& batch);

  // Names, creates and opens one joined file per track.
  bool openTracks(const stream::StreamPlan& plan);
  // Closes and removes the joined files of a download that failed while joining.
  void dropTracks();
  bool joinerReachedReserve() const;
  // The end of a failed job, with the reason the list shows; one that stopped at the disk
  // reserve says so.
  JobState failed(std::string reason, FailureKind kind = FailureKind::Unknown);
  JobState failedAt(bool reserveReached, std::string otherwise);
  // The reason of a job whose piece failed, with what the fetcher says of it.
  std::string pieceFailure() const;
  // The kind of the fault of the last piece or text the fetcher failed on.
  FailureKind pieceFailureKind() const;
  JobState finishOutput(const stream::StreamPlan& plan);

  std::string partPath(size_t track, const std::string& name) const;
  // The part file of a track's init segment, named once per URL and range so that an init that
  // comes back on a reload is neither fetched nor joined twice.
  std::string initPath(size_t track, const stream::Track& source, int initIndex);
  // Asked between steps of every fetch; it also keeps the stream known to the capture side, so
  // that the requests of this very job are not offered as videos of their own.
  bool stopped();
  // Asked between steps of the subtitles' fetches, which a stopped recording still finishes: only
  // the program's end stops them. It keeps the stream known as stopped() does.
  bool quitting();
  void keepStreamKnown();
  // Tells the capture side which playlists and segments belong to the stream.
  void rememberPlan(const stream::StreamPlan& plan);
  stream::PlanReading readPlan();
  void countPart(uint64_t bytes);
  uint64_t joinedBytes() const;
  // Waits `milliseconds` in short steps; false when the person stopped the recording meanwhile.
  bool waitUnlessStopped(int64_t milliseconds);

  DownloadJob& job_;
  std::string partsFolder_;
  std::string stem_;
  http::PageHeaders pageHeaders_;
  stream::SegmentFetcher fetcher_;
  stream::PlanReader reader_;
  PictureClock clock_;
  StreamTexts texts_;
  stream::Container pictureContainer_ = stream::Container::MpegTs;
  std::vector<std::string> trackPaths_;
  std::vector<std::unique_ptr<stream::TrackJoiner>> joiners_;
  std::vector<std::optional<uint64_t>> lastTaken_;
  std::vector<std::vector<std::string>> recordedInits_;
  uint64_t nextOrdinal_ = 0;
  bool recording_ = false;  // a live recording takes only segments after the ones taken
  uint64_t doneBytes_ = 0;
  const std::string streamUrl_;
  int64_t lastKeepAliveMs_ = 0;
};

}  // namespace quillix
