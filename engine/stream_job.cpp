#include "engine/stream_job.h"

#include "engine/failure_sentence.h"

#include <algorithm>
#include <limits>
#include <set>

#include "capture/known_streams.h"
#include "engine/failure_sentence.h"
#include "engine/job_naming.h"
#include "engine/job_table.h"
#include "engine/page_text_tracks.h"
#include "engine/subtitle_files.h"
#include "platform/sys/files.h"
#include "platform/sys/time_service.h"
#include "subtitles/cue.h"

namespace quillix {
namespace {

using stream::PartRequest;
using stream::StreamPlan;
using stream::Track;
using stream::TrackKind;

stream::Protocol protocolOf(const DownloadJob& job) {
  return job.stream == StreamKind::Dash ? stream::Protocol::Dash : stream::Protocol::Hls;
}

// The capture side forgets a stream after two idle minutes; this is well within them.
constexpr int64_t KeepAliveIntervalMs = 10'000;
// Subtitles are worth fewer tries than the picture: a language whose pieces keep failing is left
// out and the video goes on.
constexpr int TextRetries = 3;

// The tracks a plan joins into one video: one track, or video and audio apart.
bool joinable(const StreamPlan& plan) {
  if (plan.tracks.size() == 1) return true;
  return plan.tracks.size() == 2 && plan.tracks[0].kind == TrackKind::Video && plan.tracks[1].kind == TrackKind::Audio;
}

std::string keyUriOf(const Track& track, const stream::Piece& piece) {
  if (piece.keyIndex < 0 || static_cast<size_t>(piece.keyIndex) >= track.keys.size()) return {};
  return track.keys[static_cast<size_t>(piece.keyIndex)].uri;
}

std::string pieceIdentity(const stream::Piece& piece) {
  if (!piece.range) return piece.url;
  return piece.url + "#" + std::to_string(piece.range->offset) + "+" + std::to_string(piece.range->length);
}

}  // namespace

StreamJob::StreamJob(DownloadJob& job, std::vector<std::string> headerLines)
    : job_(job),
      partsFolder_(job.downloadPath),
      stem_(partsFolderStem(job.downloadPath)),
      pageHeaders_(job.host + job.path, std::move(headerLines)),
      fetcher_({pageHeaders_}),
      reader_(fetcher_, protocolOf(job), job.host + job.path, job.quality,
              [&job](const stream::TextTrack& track) { return job.subtitles.wants(track.language); }),
      clock_(protocolOf(job)),
      texts_(job, {pageHeaders_, TextRetries, subtitles::MaxDocumentBytes}, partsFolder_, stem_),
      streamUrl_(job.host + job.path) {}

void StreamJob::keepStreamKnown() {
  const int64_t now = sys::tickMs();
  if (now - lastKeepAliveMs_ >= KeepAliveIntervalMs) {
    keepStreamAlive(streamUrl_);
    lastKeepAliveMs_ = now;
  }
}

bool StreamJob::stopped() {
  keepStreamKnown();
  return job_.stopRequested != 0;
}

bool StreamJob::quitting() {
  keepStreamKnown();
  return StopFlag.load();
}

void StreamJob::rememberPlan(const StreamPlan& plan) {
  for (const std::string& url : reader_.playlistUrls()) rememberStreamPlaylist(streamUrl_, url);
  std::vector<std::string> urls;
  const auto addSegments = [&urls](const std::vector<stream::Segment>& segments) {
    for (const stream::Segment& segment : segments) {
      if (urls.empty() || urls.back() != segment.url) urls.push_back(segment.url);
    }
  };
  for (const Track& track : plan.tracks) {
    for (const stream::Piece& init : track.inits) urls.push_back(init.url);
    for (const stream::SegmentKey& key : track.keys) urls.push_back(key.uri);
    addSegments(track.segments);
  }
  for (const stream::TextTrack& text : plan.texts) {
    for (const stream::Piece& init : text.inits) urls.push_back(init.url);
    for (const stream::SegmentKey& key : text.keys) urls.push_back(key.uri);
    addSegments(text.segments);
  }
  rememberStreamSegments(streamUrl_, urls);
}

namespace {

std::string planErrorText(stream::PlanError error) {
  switch (error) {
    case stream::PlanError::TooLarge:
      return "the playlist is larger than the program reads";
    case stream::PlanError::NoMedia:
      return "the playlist names nothing to play";
    default:
      return "the playlist is not one the program can read";
  }
}

}  // namespace

stream::PlanReading StreamJob::readPlan() {
  stream::PlanReading reading = reader_.read([this] { return stopped(); });
  if (const auto* plan = std::get_if<StreamPlan>(&reading)) rememberPlan(*plan);
  return reading;
}

JobState StreamJob::run() {
  // Subtitle files an earlier run of the job left are made again.
  dropSubtitleFiles(job_);
  const stream::PlanReading reading = readPlan();
  if (const auto* error = std::get_if<stream::PlanError>(&reading)) {
    if (*error != stream::PlanError::Protected) return failed(planErrorText(*error));
    deletePartsFolder(partsFolder_);  // nothing of a protected stream stays on the disk
    return JobState::StreamProtected;
  }
  if (std::holds_alternative<stream::FetchFailed>(reading)) return failed("the playlist could not be fetched", pieceFailureKind());
  const StreamPlan& plan = std::get<StreamPlan>(reading);
  if (!joinable(plan)) return failed("the stream's pieces are in a form that cannot be joined");
  recordedInits_.assign(plan.tracks.size(), {});
  lastTaken_.assign(plan.tracks.size(), std::nullopt);
  pictureContainer_ = plan.tracks.front().container;
  return take(plan);
}

// The page's own subtitle files join those of the stream once the picture is whole.
JobState StreamJob::take(const StreamPlan& plan) {
  const JobState end = plan.live ? record(plan) : downloadWhole(plan);
  if (end != JobState::ConvertQueued) {
    dropSubtitleFiles(job_);
    return end;
  }
  addPageTextTracks(job_, pageHeaders_, stem_, [this] { return quitting(); });
  return end;
}

std::string StreamJob::partPath(size_t track, const std::string& name) const {
  return partsFolder_ + "/" + std::to_string(track) + "-" + name + ".seg";
}

std::string StreamJob::initPath(size_t track, const Track& source, int initIndex) {
  if (initIndex < 0 || static_cast<size_t>(initIndex) >= source.inits.size()) return {};
  std::vector<std::string>& known = recordedInits_[track];
  const std::string identity = pieceIdentity(source.inits[static_cast<size_t>(initIndex)]);
  const auto found = std::find(known.begin(), known.end(), identity);
  const size_t number = static_cast<size_t>(found - known.begin());
  if (found == known.end()) known.push_back(identity);
  return partPath(track, "init" + std::to_string(number));
}

uint64_t StreamJob::joinedBytes() const {
  uint64_t total = 0;
  for (const auto& joiner : joiners_) total += joiner->size();
  return total;
}

void StreamJob::countPart(uint64_t bytes) {
  doneBytes_ += bytes;
  job_.doneParts += 1;
  job_.doneBytes = listNumber(doneBytes_);
}

StreamJob::Batch StreamJob::takeNewSegments(const StreamPlan& plan) {
  Batch batch;
  std::set<std::string> initsAsked;
  const auto ask = [&batch](const PartRequest& part, bool segment) {
    batch.parts.push_back(part);
    batch.isSegment.push_back(segment);
  };
  for (size_t t = 0; t < plan.tracks.size(); ++t) {
    const Track& track = plan.tracks[t];
    for (const stream::Segment& segment : track.segments) {
      if (recording_ && lastTaken_[t] && segment.sequence <= *lastTaken_[t]) continue;
      lastTaken_[t] = segment.sequence;
      Entry entry{t, initPath(t, track, segment.initIndex), partPath(t, std::to_string(nextOrdinal_++)), segment};
      if (!entry.initPath.empty() && initsAsked.insert(entry.initPath).second) {
        const stream::Piece& init = track.inits[static_cast<size_t>(segment.initIndex)];
        ask({init, keyUriOf(track, init), entry.initPath}, false);
      }
      ask({segment, keyUriOf(track, segment), entry.segmentPath}, true);
      batch.entries.push_back(std::move(entry));
    }
  }
  batch.finished.assign(batch.parts.size(), false);
  return batch;
}

stream::FetchResult StreamJob::fetchBatch(Batch& batch) {
  return fetcher_.fetch(
      batch.parts,
      [this, &batch](size_t i) {
        batch.finished[i] = true;
        if (batch.isSegment[i]) countPart(sys::fileSize(batch.parts[i].path).value_or(0));
      },
      [this] { return stopped(); });
}

// The segments join in the order of the plan; a segment that did not arrive ends the joining
// there, so that the joined file never has a gap. A joined segment's part is no longer needed,
// once the clock of the subtitles has read the times of the picture it needs.
bool StreamJob::appendFinished(const Batch& batch) {
  std::set<std::string> finishedParts;
  for (size_t i = 0; i < batch.parts.size(); ++i) {
    if (batch.finished[i]) finishedParts.insert(batch.parts[i].path);
  }
  for (const Entry& entry : batch.entries) {
    if (!finishedParts.contains(entry.segmentPath)) return true;
    if (!entry.initPath.empty() && !sys::fileExists(entry.initPath)) return true;
    if (entry.track == 0 && !job_.subtitles.none()) {
      clock_.take(entry.segment, pictureContainer_, entry.initPath, entry.segmentPath);
    }
    if (!joiners_[entry.track]->append(entry.initPath, entry.segmentPath)) return false;
    job_.doneBytes = listNumber(joinedBytes());
  }
  return true;
}

JobState StreamJob::downloadWhole(const StreamPlan& plan) {
  Batch batch = takeNewSegments(plan);
  job_.totalParts = static_cast<int32_t>(batch.entries.size());
  job_.doneParts = 0;
  const stream::FetchResult fetched = fetchBatch(batch);
  if (fetched != stream::FetchResult::Complete) {
    return failedAt(fetched == stream::FetchResult::DiskFull, pieceFailure());
  }
  // The joined file is made only once every piece is on the disk: a failed stream leaves none.
  if (!openTracks(plan) || !appendFinished(batch)) {
    const bool reserveReached = joinerReachedReserve();
    dropTracks();
    return failedAt(reserveReached, "the joined file could not be written");
  }
  texts_.take(plan, clock_, [this] { return quitting(); });
  return finishOutput(plan);
}

void StreamJob::dropTracks() {
  joiners_.clear();
  for (const std::string& path : trackPaths_) sys::deleteFile(path);
  trackPaths_.clear();
  job_.joinedTracks.clear();
}

bool StreamJob::joinerReachedReserve() const {
  return std::any_of(joiners_.begin(), joiners_.end(), [](const auto& joiner) { return joiner->reserveReached(); });
}

JobState StreamJob::failed(std::string reason, FailureKind kind) {
  job_.setFailure(kind, std::move(reason), kind == FailureKind::ServerStatus ? fetcher_.failedTransfer()->status : 0);
  return JobState::StreamFailed;
}

FailureKind StreamJob::pieceFailureKind() const {
  const std::optional<http::TransferFailure>& transfer = fetcher_.failedTransfer();
  return transfer ? failureKindOf(*transfer) : FailureKind::Unknown;
}

std::string StreamJob::pieceFailure() const {
  const std::string& why = fetcher_.failure();
  return "a piece of the stream could not be fetched" + (why.empty() ? "" : ": " + why);
}

// Another run would meet the same full disk until room is made, so the list tells the person.
JobState StreamJob::failedAt(bool reserveReached, std::string otherwise) {
  if (!reserveReached) return failed(std::move(otherwise), pieceFailureKind());
  job_.diskFull = 1;
  return failed("disk full: the disk that holds " + partsFolder_ + " keeps too little free", FailureKind::DiskFull);
}

bool StreamJob::openTracks(const StreamPlan& plan) {
  const bool apart = plan.tracks.size() == 2;
  for (const Track& track : plan.tracks) {
    const std::string kind = !apart ? "" : track.kind == TrackKind::Audio ? ".audio" : ".video";
    const std::string path = claimDownloadPath(stem_ + kind + "." + stream::trackExtension(track.container));
    auto joiner = std::make_unique<stream::TrackJoiner>();
    if (!joiner->open(path)) return false;
    trackPaths_.push_back(path);
    joiners_.push_back(std::move(joiner));
  }
  // A later start removes what a download was joining, and converts what a recording joined.
  job_.joinedTracks = trackPaths_;
  job_.recordDetails();
  return true;
}

JobState StreamJob::finishOutput(const StreamPlan& plan) {
  for (const auto& joiner : joiners_) {
    if (!joiner->finish()) return failed("the joined file could not be saved");
  }
  std::string output = trackPaths_.front();
  if (trackPaths_.size() == 2) {
    output = claimDownloadPath(stem_ + "." + stream::mergedExtension(plan.tracks[0], plan.tracks[1]));
    const stream::TrackFile video{trackPaths_[0], plan.tracks[0].container};
    const stream::TrackFile audio{trackPaths_[1], plan.tracks[1].container};
    if (!stream::mergeTracks(video, audio, output)) {
      // The pieces stay for a restart, which joins them again.
      dropTracks();
      return failed("the encoder could not merge the stream's picture and sound", FailureKind::MergeFailed);
    }
    for (const std::string& path : trackPaths_) sys::deleteFile(path);
  }
  deletePartsFolder(partsFolder_);
  job_.joinedTracks.clear();
  // Only a merge is a file the program wrote; a single joined track is the stream's own bytes.
  job_.programWritten = trackPaths_.size() == 2;
  job_.downloadPath = output;
  job_.sourceExt = output.substr(output.rfind('.') + 1);
  job_.doneBytes = listNumber(sys::fileSize(output).value_or(0));
  return JobState::ConvertQueued;
}

}  // namespace quillix
