#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/support/files.h"

namespace quillix::test {

// A cue as a viewer sees it: shown from `startMs` to `endMs` of the file's own timeline, its text
// as WebVTT writes it.
struct TimedCue {
  int64_t startMs = 0;
  int64_t endMs = 0;
  std::string text;
};

inline std::ostream& operator<<(std::ostream& out, const TimedCue& cue) {
  return out << cue.startMs << "-" << cue.endMs << " \"" << cue.text << "\"";
}

// A text track a fetch of a stream with subtitles keeps, and its cues on the finished file's timeline.
struct ExpectedTrack {
  std::string language;  // as the stream names it
  std::string iso;       // its ISO 639-2 code, as MP4 keeps it
  std::string name;      // empty when the stream gives none
  bool forced = false;
  bool isDefault = false;
  std::vector<TimedCue> cues;
};

struct SubtitleStream {
  std::string name;
  std::string path;  // of its playlist or manifest, under the root
  std::vector<ExpectedTrack> tracks;
};

// The streams with subtitles tests/peers/make_subtitle_fixtures.py makes, once for the whole test
// program: an HLS master with two languages across a discontinuity, a DASH manifest with a WebVTT
// file and one with TTML in fragmented MP4, each with the cues a viewer of its finished file sees.
class SubtitleStreams {
 public:
  static const SubtitleStreams& get() {
    static const SubtitleStreams streams;
    return streams;
  }
  std::string root() const { return folder_.path().string(); }
  const std::vector<SubtitleStream>& streams() const { return streams_; }

 private:
  SubtitleStreams() {
    using namespace std::chrono_literals;
    peers::ChildProcess make({{"python3", std::string(QUILLIX_SOURCE_DIR) + "/tests/peers/make_subtitle_fixtures.py",
                               folder_.path().string()},
                              {},
                              {},
                              false});
    make.readRest(180s);
    EXPECT_EQ(make.waitExit(10s), 0);
    std::ifstream list(folder_ / "streams.txt");
    for (std::string name, path; list >> name >> path;) streams_.push_back({name, path, expectedTracks(name)});
  }

  // The tracks of a stream's expected.tsv (see the script for its lines).
  std::vector<ExpectedTrack> expectedTracks(const std::string& name) const {
    std::vector<ExpectedTrack> tracks;
    std::ifstream lines(folder_ / (name + "/expected.tsv"));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
      if (fields.size() == 6 && fields[0] == "track") {
        tracks.push_back(
            {fields[1], fields[2], fields[3] == "-" ? "" : fields[3], fields[4] == "1", fields[5] == "1", {}});
      } else if (fields.size() == 5 && fields[0] == "cue") {
        for (ExpectedTrack& track : tracks) {
          if (track.language == fields[1])
            track.cues.push_back({std::stoll(fields[2]), std::stoll(fields[3]), withLineBreaks(fields[4])});
        }
      }
    }
    return tracks;
  }

  // A cue's text with its literal "\n" turned into line breaks.
  static std::string withLineBreaks(std::string text) {
    for (size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 1))
      text.replace(at, 2, "\n");
    return text;
  }

  TempFolder folder_;
  std::vector<SubtitleStream> streams_;
};

}  // namespace quillix::test
