// Reads arbitrary bytes as subtitle text. The first byte picks the reader: 0 WebVTT, 1 TTML, 2
// fragmented MP4 text (the next two bytes give the init segment's length, the segment follows it),
// 3 the start of an MPEG-TS segment. Checks the promises every cue makes: text that is
// cue text already (no markup beyond balanced <i>, <b>, <u>, nothing that splits a cue), within
// its bound, times in order, and a WebVTT file written from the cues that reads back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "subtitles/cue_text.h"
#include "subtitles/mp4_text.h"
#include "subtitles/timed_text.h"
#include "subtitles/timeline.h"
#include "subtitles/ttml.h"
#include "subtitles/webvtt.h"

namespace {

using namespace quillix::subtitles;

void checkCues(const std::vector<Cue>& cues, bool timesFitWebVtt) {
  if (cues.size() > MaxCues) std::abort();
  size_t bytes = 0;
  for (const Cue& cue : cues) {
    if (cue.endMs < cue.startMs || cue.text.empty() || cue.text.size() > MaxCueBytes) std::abort();
    if (cue.text.find("-->") != std::string::npos || cue.text.find("\n\n") != std::string::npos) std::abort();
    if (normalizeWebVttCueText(cue.text) != cue.text) std::abort();
    bytes += cue.text.size();
  }
  if (bytes > MaxLanguageBytes) std::abort();

  TimedText joined;
  joined.add(cues, 0);
  const auto ordered = joined.cues();
  for (size_t i = 1; i < ordered.size(); ++i) {
    if (ordered[i].startMs < ordered[i - 1].startMs) std::abort();
  }
  if (!timesFitWebVtt) return;
  const auto again = readWebVtt(writeWebVtt(cues));
  if (!again || again->cues != cues) std::abort();
  writeSrt(cues);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (data[0] % 4) {
    case 0:
      if (const auto file = readWebVtt(text)) checkCues(file->cues, true);
      break;
    case 1:
      if (const auto cues = readTtml(text)) checkCues(*cues, true);
      break;
    case 2: {
      if (rest.size() < 2) break;
      const size_t initSize = std::min<size_t>(static_cast<size_t>(rest[0] << 8 | rest[1]), rest.size() - 2);
      const auto init = rest.subspan(2, initSize);
      const auto segment = rest.subspan(2 + initSize);
      if (const auto cues = readMp4TextSegment(init, segment)) checkCues(*cues, false);
      firstMp4Time(init, segment);
      break;
    }
    default:
      if (const auto pts = firstTsPts(rest); pts && (*pts < 0 || *pts >= (int64_t{1} << 33))) std::abort();
      hlsCueShiftMs(TimestampMap{static_cast<int64_t>(size) << 30, 0}, firstTsPts(rest).value_or(0), 0);
  }
  return 0;
}
