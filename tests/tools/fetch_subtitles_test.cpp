#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/peers/http_peers.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/subtitle_streams.h"
#include "tests/tools/cli_fetch.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;
using test::TimedCue;

// Players place a cue within a frame or two of where it belongs; more is a visible slip.
constexpr int64_t ToleranceMs = 100;

// "hh:mm:ss.mmm", "mm:ss.mmm" or SubRip's "hh:mm:ss,mmm" in milliseconds; -1 when it is none.
int64_t cueTimeMs(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  const size_t fraction = text.find_last_of(".,");
  if (fraction == std::string::npos || text.size() - fraction != 4) return -1;
  int64_t ms = std::atoll(text.c_str() + fraction + 1);
  int64_t unit = 1000;
  std::istringstream parts(text.substr(0, fraction));
  std::vector<int64_t> fields;
  for (std::string field; std::getline(parts, field, ':');) fields.push_back(std::atoll(field.c_str()));
  if (fields.size() < 2 || fields.size() > 3) return -1;
  for (auto field = fields.rbegin(); field != fields.rend(); ++field, unit *= 60) ms += *field * unit;
  return ms;
}

// The cues of a WebVTT or SubRip file: each block with a timing line, its text the lines after it.
std::vector<TimedCue> readCueFile(const std::string& path) {
  std::vector<TimedCue> cues;
  std::istringstream lines(test::readFile(path));
  std::optional<TimedCue> cue;
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if (line.empty()) {
      if (cue) cues.push_back(*cue);
      cue.reset();
    } else if (const size_t arrow = line.find(" --> "); arrow != std::string::npos && !cue) {
      const std::string end = line.substr(arrow + 5);
      cue = TimedCue{cueTimeMs(line.substr(0, arrow)), cueTimeMs(end.substr(0, end.find(' '))), {}};
    } else if (cue) {
      cue->text += (cue->text.empty() ? "" : "\n") + line;
    }
  }
  if (cue) cues.push_back(*cue);
  return cues;
}

// WebVTT cue text as SubRip shows it: SubRip has no character references.
std::string subRipText(std::string text) {
  for (const auto& [reference, character] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    for (size_t at = text.find(reference); at != std::string::npos; at = text.find(reference, at + 1)) {
      text.replace(at, std::string_view(reference).size(), character);
    }
  }
  return text;
}

void expectCuesNear(const std::vector<TimedCue>& found, const std::vector<TimedCue>& expected, bool withText) {
  ASSERT_EQ(found.size(), expected.size()) << ::testing::PrintToString(found);
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_LE(std::llabs(found[i].startMs - expected[i].startMs), ToleranceMs) << "cue " << i << ": " << found[i];
    EXPECT_LE(std::llabs(found[i].endMs - expected[i].endMs), ToleranceMs) << "cue " << i << ": " << found[i];
    if (withText) {
      EXPECT_EQ(found[i].text, expected[i].text) << "cue " << i;
    }
  }
}

// A text track of a media file as ffprobe reads it, with the cues of its samples.
struct TextTrackInside {
  std::map<std::string, std::string> fields;  // "codec_name", "tag:language", "disposition:forced", ...
  std::vector<TimedCue> cues;

  std::string field(const std::string& name) const {
    const auto found = fields.find(name);
    return found == fields.end() ? "" : found->second;
  }
};

std::vector<TextTrackInside> textTracksInside(const std::string& file) {
  std::vector<TextTrackInside> tracks;
  std::map<int, size_t> byStreamIndex;
  std::istringstream streams(test::ffprobeOutput(
      {"-select_streams", "s", "-show_entries",
       "stream=index,codec_name:stream_disposition=default,forced:stream_tags=language,handler_name", "-of",
       "compact=p=0"},
      file));
  for (std::string line; std::getline(streams, line);) {
    TextTrackInside track;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '|');) {
      const size_t equals = field.find('=');
      if (equals != std::string::npos) track.fields[field.substr(0, equals)] = field.substr(equals + 1);
    }
    // A transport stream's programs print as lines of their own, empty ones here.
    if (track.field("index").empty()) continue;
    byStreamIndex[std::atoi(track.field("index").c_str())] = tracks.size();
    tracks.push_back(track);
  }
  // "stream index,pts_time,duration_time,size" per sample. MP4 muxers fill the time between two
  // cues with an empty sample (two bytes: a text length of 0), which shows nothing.
  std::istringstream packets(test::ffprobeOutput(
      {"-select_streams", "s", "-show_entries", "packet=stream_index,pts_time,duration_time,size", "-of", "csv=p=0"},
      file));
  for (std::string line; std::getline(packets, line);) {
    int index = 0, size = 0;
    double pts = 0, duration = 0;
    if (std::sscanf(line.c_str(), "%d,%lf,%lf,%d", &index, &pts, &duration, &size) != 4 || size <= 2) continue;
    const auto toMs = [](double seconds) { return static_cast<int64_t>(seconds * 1000 + 0.5); };
    if (byStreamIndex.contains(index))
      tracks[byStreamIndex[index]].cues.push_back({toMs(pts), toMs(pts + duration), {}});
  }
  return tracks;
}

// What a fetch converts to: its options and the extension of its output (none keeps the stream as
// it came, under the job's download name), whether the output's players look for SubRip files
// beside it and whether it carries text tracks.
struct Target {
  const char* label;
  std::vector<std::string> options;
  const char* extension;
  bool subRipBeside;
  bool textInside;
};

// The finished file of a fetch of `stream` to `target` in `out`, and what it keeps. A stream whose
// video and sound came apart is merged into MP4, which carries text tracks; an HLS stream of one
// MPEG-TS variant is joined as it came, its subtitles beside it only.
struct Output {
  std::string path;
  bool subRipBeside;
  bool textInside;
};

Output outputOf(const test::SubtitleStream& stream, const Target& target, const std::string& out) {
  if (*target.extension != '\0') return {out + "/Lecture." + target.extension, target.subRipBeside, target.textInside};
  if (stream.name.starts_with("hls-")) return {out + "/QX0.ts", true, false};
  return {out + "/QX0.mp4", false, true};
}

// Fetches `stream` to `target` with every language kept: each is kept beside the output as WebVTT
// (and SubRip where that output's players expect it) and, where the container carries text tracks,
// inside it with its language and flags, the cues at the times a viewer of the source sees them.
void expectSubtitlesKept(const peers::NginxServer& nginx, const test::SubtitleStream& stream, const Target& target) {
  test::TempFolder program;
  const std::string out = program / "out";
  fs::create_directories(out);
  std::vector<std::string> args = {nginx.url(stream.path), "--subtitles", "all", "--name", "Lecture", "--folder", out};
  args.insert(args.end(), target.options.begin(), target.options.end());
  const test::CliRun run = test::runFetch(program.path(), args);
  ASSERT_EQ(run.status, 0) << run.output;

  const Output output = outputOf(stream, target, out);
  ASSERT_TRUE(fs::exists(output.path)) << run.output;
  for (const test::ExpectedTrack& track : stream.tracks) {
    SCOPED_TRACE(track.language);
    // "Lecture.en.vtt", "Lecture.fr.forced.vtt": the names players match to the video.
    const std::string stem =
        output.path.substr(0, output.path.rfind('.')) + "." + track.language + (track.forced ? ".forced" : "");
    const std::string vtt = stem + ".vtt";
    EXPECT_TRUE(test::readFile(vtt).starts_with("WEBVTT")) << vtt;
    expectCuesNear(readCueFile(vtt), track.cues, true);
    const std::string srt = stem + ".srt";
    EXPECT_EQ(fs::exists(srt), output.subRipBeside);
    if (!output.subRipBeside) continue;
    std::vector<TimedCue> subRip = track.cues;
    for (TimedCue& cue : subRip) cue.text = subRipText(cue.text);
    expectCuesNear(readCueFile(srt), subRip, true);
  }
  EXPECT_TRUE(fs::is_empty(program / "video"));

  const std::vector<TextTrackInside> inside = textTracksInside(output.path);
  if (!output.textInside) {
    EXPECT_EQ(inside.size(), 0u);
    return;
  }
  ASSERT_EQ(inside.size(), stream.tracks.size());
  // MP4 marks a track default by enabling it, and a muxer enables the first track of a kind when
  // none is marked: a stream's first text track is then the one players show.
  const bool noneDefault = std::none_of(stream.tracks.begin(), stream.tracks.end(),
                                        [](const test::ExpectedTrack& track) { return track.isDefault; });
  for (const test::ExpectedTrack& track : stream.tracks) {
    SCOPED_TRACE(track.language);
    const auto found = std::find_if(inside.begin(), inside.end(), [&track](const TextTrackInside& candidate) {
      return candidate.field("tag:language") == track.iso;
    });
    ASSERT_NE(found, inside.end());
    EXPECT_EQ(found->field("codec_name"), "mov_text");
    // MP4 keeps a track's name as its handler's; a track the stream names none keeps the muxer's.
    if (!track.name.empty()) {
      EXPECT_EQ(found->field("tag:handler_name"), track.name);
    }
    EXPECT_EQ(found->field("disposition:forced"), track.forced ? "1" : "0");
    const bool shownFirst = track.isDefault || (noneDefault && &track == &stream.tracks.front());
    EXPECT_EQ(found->field("disposition:default"), shownFirst ? "1" : "0");
    expectCuesNear(found->cues, track.cues, false);
  }
}

TEST(FetchSubtitles, EveryLanguageIsKeptBesideAndInsideTheOutputAtItsTimes) {
  const test::SubtitleStreams& fixtures = test::SubtitleStreams::get();
  ASSERT_EQ(fixtures.streams().size(), 3u);
  const Target targets[] = {
      {"no conversion", {"--no-conversion"}, "", false, false},
      {"MP4", {"--format", "22"}, "mp4", false, true},
      {"WMV", {"--format", "0"}, "wmv", true, false},
  };
  peers::NginxServer nginx(fixtures.root());
  for (const test::SubtitleStream& stream : fixtures.streams()) {
    for (const Target& target : targets) {
      SCOPED_TRACE(stream.name + ", " + target.label);
      expectSubtitlesKept(nginx, stream, target);
    }
  }
}

}  // namespace
}  // namespace quillix
