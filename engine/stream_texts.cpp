#include "engine/stream_texts.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <span>
#include <utility>

#include "engine/subtitle_files.h"
#include "platform/sys/files.h"
#include "subtitles/cue.h"
#include "subtitles/mp4_text.h"
#include "subtitles/timeline.h"
#include "subtitles/ttml.h"
#include "subtitles/webvtt.h"

namespace quillix {
namespace {

using stream::TextForm;

// The readers of presentation times look at the first MiB of a piece and its init.
constexpr size_t TimeReadBytes = size_t{1} << 20;
// A recording that meets more discontinuities than this places the later ones as the last.
constexpr size_t MaxDomains = 100'000;
// Longer than any stream is played: a time beyond it from a playlist is taken as this.
constexpr double LongestSeconds = 1e9;

int64_t millisecondsOf(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  return std::llround(std::clamp(seconds, -LongestSeconds, LongestSeconds) * 1000);
}

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The first bytes of a part file; empty for none.
std::string partPrefix(const std::string& path, size_t limit) {
  if (path.empty()) return {};
  return readFilePrefix(path, limit).value_or(std::string());
}

// The first presentation time of a picture piece in 90 kHz ticks, when its container tells one.
std::optional<int64_t> firstTimeOf(stream::Container container, const std::string& initPath,
                                   const std::string& segmentPath) {
  const std::string segment = partPrefix(segmentPath, TimeReadBytes);
  if (container == stream::Container::MpegTs) return subtitles::firstTsPts(bytesOf(segment));
  if (container != stream::Container::Mp4) return std::nullopt;
  const std::string init = partPrefix(initPath, TimeReadBytes);
  return subtitles::firstMp4Time(bytesOf(init), bytesOf(segment));
}

std::string pieceIdentity(const stream::Piece& piece) {
  if (!piece.range) return piece.url;
  return piece.url + "#" + std::to_string(piece.range->offset) + "+" + std::to_string(piece.range->length);
}

std::string trackIdentity(const stream::TextTrack& track) {
  return std::to_string(static_cast<int>(track.form)) + "\n" + track.language + "\n" + track.name + "\n" +
         track.playlistUrl;
}

// The cues of one text piece on its own timeline, with the X-TIMESTAMP-MAP of a WebVTT one;
// nothing when it is not of its track's form.
struct PieceCues {
  std::vector<subtitles::Cue> cues;
  std::optional<subtitles::TimestampMap> map;
};

std::optional<PieceCues> readPiece(TextForm form, const std::string& initPath, const std::string& path) {
  const std::optional<std::string> text = readBoundedFile(path, subtitles::MaxDocumentBytes);
  if (!text) return std::nullopt;
  switch (form) {
    case TextForm::WebVtt: {
      std::optional<subtitles::WebVttFile> file = subtitles::readWebVtt(*text);
      if (!file) return std::nullopt;
      return PieceCues{std::move(file->cues), file->timestampMap};
    }
    case TextForm::Ttml: {
      std::optional<std::vector<subtitles::Cue>> cues = subtitles::readTtml(*text);
      if (!cues) return std::nullopt;
      return PieceCues{std::move(*cues), std::nullopt};
    }
    case TextForm::Mp4WebVtt:
    case TextForm::Mp4Ttml:
      break;
  }
  const std::optional<std::string> init =
      initPath.empty() ? std::string() : readBoundedFile(initPath, subtitles::MaxDocumentBytes);
  if (!init) return std::nullopt;
  std::optional<std::vector<subtitles::Cue>> cues = subtitles::readMp4TextSegment(bytesOf(*init), bytesOf(*text));
  if (!cues) return std::nullopt;
  return PieceCues{std::move(*cues), std::nullopt};
}

}  // namespace

void PictureClock::take(const stream::Segment& segment, stream::Container container, const std::string& initPath,
                        const std::string& segmentPath) {
  if (protocol_ == stream::Protocol::Dash) {
    if (!dashStartMs_) {
      const std::optional<int64_t> time =
          container == stream::Container::Mp4 ? firstTimeOf(container, initPath, segmentPath) : std::nullopt;
      dashStartMs_ = millisecondsOf(segment.mediaZeroSeconds) + time.value_or(0) / 90;
    }
    return;
  }
  if ((!taken_ || segment.discontinuity) && domains_.size() < MaxDomains) {
    domains_.push_back({millisecondsOf(playedSeconds_), firstTimeOf(container, initPath, segmentPath)});
  }
  taken_ = true;
  if (std::isfinite(segment.seconds) && segment.seconds > 0) {
    playedSeconds_ = std::min(playedSeconds_ + segment.seconds, LongestSeconds);
  }
}

PictureClock::Domain PictureClock::domain(size_t index) const {
  if (domains_.empty()) return {};
  return domains_[std::min(index, domains_.size() - 1)];
}

StreamTexts::StreamTexts(DownloadJob& job, stream::FetchSettings settings, std::string partsFolder, std::string stem)
    : job_(job), fetcher_(std::move(settings)), partsFolder_(std::move(partsFolder)), stem_(std::move(stem)) {}

StreamTexts::Language* StreamTexts::languageOf(const stream::TextTrack& track) {
  const std::string identity = trackIdentity(track);
  const auto found = std::find_if(languages_.begin(), languages_.end(),
                                  [&identity](const Language& language) { return language.identity == identity; });
  if (found != languages_.end()) return &*found;
  if (languages_.size() >= MaxSubtitleFiles) return nullptr;
  Language& added = languages_.emplace_back();
  added.identity = identity;
  added.number = languages_.size() - 1;
  return &added;
}

std::string StreamTexts::partPath(const Language& language, const std::string& name) const {
  return partsFolder_ + "/t" + std::to_string(language.number) + "-" + name + ".seg";
}

// The pieces after the last one taken, each with the part file of its init, which is named once
// per URL and range and asked for while it is not on the disk.
std::vector<StreamTexts::TextPiece> StreamTexts::takeNewPieces(Language& language, const stream::TextTrack& track,
                                                               std::vector<stream::PartRequest>& parts) {
  std::vector<TextPiece> pieces;
  std::set<std::string> initsAsked;
  const std::optional<uint64_t> before = language.lastTaken;
  for (const stream::Segment& segment : track.segments) {
    if (before && segment.sequence <= *before) continue;
    if (language.anyTaken && segment.discontinuity) ++language.discontinuities;
    language.anyTaken = true;
    language.lastTaken = std::max(language.lastTaken.value_or(0), segment.sequence);
    TextPiece piece{segment, {}, partPath(language, std::to_string(language.nextPart++)), language.discontinuities};
    if (segment.initIndex >= 0 && static_cast<size_t>(segment.initIndex) < track.inits.size()) {
      const stream::Piece& init = track.inits[static_cast<size_t>(segment.initIndex)];
      const std::string identity = pieceIdentity(init);
      const auto known = std::find(language.inits.begin(), language.inits.end(), identity);
      piece.initPath = partPath(language, "init" + std::to_string(known - language.inits.begin()));
      if (known == language.inits.end()) language.inits.push_back(identity);
      if (!sys::fileExists(piece.initPath) && initsAsked.insert(piece.initPath).second) {
        parts.push_back({init, {}, piece.initPath});
      }
    }
    parts.push_back({segment, {}, piece.path});
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

void StreamTexts::take(const stream::StreamPlan& plan, const PictureClock& clock,
                       const std::function<bool()>& stopped) {
  for (const stream::TextTrack& track : plan.texts) {
    if (!track.read) continue;
    Language* language = languageOf(track);
    if (language == nullptr) continue;
    std::vector<stream::PartRequest> parts;
    const std::vector<TextPiece> pieces = takeNewPieces(*language, track, parts);
    if (pieces.empty()) continue;
    const bool fetched = fetcher_.fetch(
                             parts, [](size_t) {}, stopped) == stream::FetchResult::Complete;
    bool grew = false;
    for (const TextPiece& piece : pieces) {
      if (fetched) grew = place(*language, track, piece, clock) || grew;
      sys::deleteFile(piece.path);
    }
    if (grew) write(*language, track);
    // A stream that is over brings no more cues: what was written need not be kept in memory.
    if (!plan.live) language->text = subtitles::TimedText();
  }
}

bool StreamTexts::place(Language& language, const stream::TextTrack& track, const TextPiece& piece,
                        const PictureClock& clock) {
  std::optional<PieceCues> read = readPiece(track.form, piece.initPath, piece.path);
  if (!read || read->cues.empty()) return false;
  int64_t shiftMs = 0;
  if (clock.protocol() == stream::Protocol::Dash) {
    shiftMs = millisecondsOf(piece.segment.mediaZeroSeconds) - clock.startMs();
  } else {
    const PictureClock::Domain domain = clock.domain(piece.domain);
    auto firstMap = language.firstMapPts.find(piece.domain);
    if (firstMap == language.firstMapPts.end() && read->map) {
      firstMap = language.firstMapPts.emplace(piece.domain, read->map->mpegTs).first;
    }
    const int64_t pts = domain.firstPts                          ? *domain.firstPts
                        : firstMap != language.firstMapPts.end() ? firstMap->second
                                                                 : 0;
    // Cues of other forms are timed on the stream's own clock, as if mapped to MPEG-TS time 0.
    const std::optional<subtitles::TimestampMap> map = track.form == TextForm::WebVtt ? read->map : std::nullopt;
    shiftMs = subtitles::hlsCueShiftMs(map, pts, domain.startMs);
  }
  // Only new cues make the file worth writing again: a live playlist repeats what it had.
  const size_t before = language.text.size();
  language.text.add(read->cues, shiftMs);
  return language.text.size() > before;
}

void StreamTexts::write(Language& language, const stream::TextTrack& track) {
  const std::vector<subtitles::Cue> cues = language.text.cues();
  if (cues.empty()) return;
  if (language.file) {
    replaceFileContent(job_.subtitleFiles[*language.file].path, subtitles::writeWebVtt(cues));
    return;
  }
  const SubtitleFile facts{{}, track.language, track.name, track.forced, track.isDefault};
  if (addSubtitleFile(job_, stem_, facts, cues)) language.file = job_.subtitleFiles.size() - 1;
}

}  // namespace quillix
