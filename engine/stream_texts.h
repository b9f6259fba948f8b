#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/job_types.h"
#include "stream/plan_reader.h"
#include "stream/segment_fetcher.h"
#include "stream/stream_plan.h"
#include "subtitles/timed_text.h"

namespace quillix {

// Where the finished file's picture stands on the clocks a stream's subtitles are timed by. The
// finished file begins with the first picture piece taken.
//   HLS: each discontinuity domain of the picture begins where the durations of the pieces
//   before it end, at the first presentation time of its first piece.
//   DASH: the file's time 0 is the first piece's time on the stream's timeline.
class PictureClock {
 public:
  explicit PictureClock(stream::Protocol protocol) : protocol_(protocol) {}

  // Takes the next picture piece in the order the file plays them, while its part files (its init
  // may be empty) are on the disk: only the first piece of a domain is read.
  void take(const stream::Segment& segment, stream::Container container, const std::string& initPath,
            const std::string& segmentPath);

  // One HLS discontinuity domain: where it begins in the finished file, and the first
  // presentation time (90 kHz) of its picture when one was found.
  struct Domain {
    int64_t startMs = 0;
    std::optional<int64_t> firstPts;
  };
  // The domain of the `index`th discontinuity (the last one known for a later index; one that
  // begins at 0 without a time before any piece was taken).
  Domain domain(size_t index) const;
  // DASH: where the finished file begins on the stream's timeline, in milliseconds.
  int64_t startMs() const { return dashStartMs_.value_or(0); }

  stream::Protocol protocol() const { return protocol_; }

 private:
  stream::Protocol protocol_;
  std::vector<Domain> domains_;
  double playedSeconds_ = 0;
  bool taken_ = false;
  std::optional<int64_t> dashStartMs_;
};

// The subtitles of a stream job: the pieces of the text tracks the plan reader read, fetched into
// the parts folder once the picture's pieces are there, their cues placed on the finished file's
// timeline and joined into one WebVTT file per language beside the joined file (the job's
// subtitle files). A live recording takes the new pieces after each reload and rewrites the
// files as they grow, so that a recording that ends in any way keeps what it had.
class StreamTexts {
 public:
  StreamTexts(DownloadJob& job, stream::FetchSettings settings, std::string partsFolder, std::string stem);

  // Fetches the pieces of the plan's read text tracks in the job's languages that came after the ones already taken and
  // places their cues by `clock`. A language whose pieces fail is left as it was (without a file
  // when it had none); the picture goes on without it. A plan that is over (not live) lets go of
  // the cues once they are written.
  void take(const stream::StreamPlan& plan, const PictureClock& clock, const std::function<bool()>& stopped);

 private:
  // One language over the reloads of a plan.
  struct Language {
    std::string identity;  // what tells its track from the others in every reload
    size_t number = 0;     // names its part files
    subtitles::TimedText text;
    std::optional<uint64_t> lastTaken;
    bool anyTaken = false;
    size_t discontinuities = 0;
    // The MPEG-TS time of the first X-TIMESTAMP-MAP of each domain, for a domain whose picture
    // told no time.
    std::map<size_t, int64_t> firstMapPts;
    std::vector<std::string> inits;  // identities, numbering their part files
    size_t nextPart = 0;
    std::optional<size_t> file;  // into the job's subtitle files, once written
  };
  // A text piece on its way: where its part files are and how it is timed.
  struct TextPiece {
    stream::Segment segment;
    std::string initPath;
    std::string path;
    size_t domain = 0;
  };

  Language* languageOf(const stream::TextTrack& track);
  std::vector<TextPiece> takeNewPieces(Language& language, const stream::TextTrack& track,
                                       std::vector<stream::PartRequest>& parts);
  // Adds the cues of a fetched piece; false when none of them was new.
  bool place(Language& language, const stream::TextTrack& track, const TextPiece& piece, const PictureClock& clock);
  void write(Language& language, const stream::TextTrack& track);
  std::string partPath(const Language& language, const std::string& name) const;

  DownloadJob& job_;
  stream::SegmentFetcher fetcher_;
  std::string partsFolder_;
  std::string stem_;
  std::vector<Language> languages_;
};

}  // namespace quillix
