#include "subtitles/mp4_text.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <string_view>

#include "subtitles/cue_text.h"
#include "subtitles/mp4_boxes.h"
#include "subtitles/ttml.h"

namespace quillix::subtitles {
namespace {

// Samples past this many in one segment are not read: a trun of default-sized samples names its
// count without spending a byte on each.
constexpr size_t kMaxSamples = size_t{1} << 16;

constexpr uint64_t kMaxTime = uint64_t{1} << 62;

constexpr uint32_t kWebVttEntry = boxType("wvtt");
constexpr uint32_t kTtmlEntry = boxType("stpp");

bool isTextHandler(uint32_t handler) {
  return handler == boxType("text") || handler == boxType("subt") || handler == boxType("sbtl");
}

std::optional<Mp4Track> textTrackOf(std::span<const uint8_t> init, std::span<const uint8_t> segment) {
  for (const Mp4Track& track : readTracksOf(init, segment)) {
    const bool textEntry = track.sampleEntry == kWebVttEntry || track.sampleEntry == kTtmlEntry;
    if (textEntry && isTextHandler(track.handler)) return track;
  }
  return std::nullopt;
}

// A time in the track's time scale in milliseconds, rounded down; the product cannot overflow.
int64_t milliseconds(int64_t time, uint32_t timescale) {
  const __int128 scaled = static_cast<__int128>(time) * 1000;
  const __int128 quotient = scaled / timescale - (scaled % timescale < 0 ? 1 : 0);
  return static_cast<int64_t>(
      std::clamp<__int128>(quotient, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
}

struct Sample {
  int64_t time = 0;  // presentation time in the track's time scale
  int64_t duration = 0;
  std::span<const uint8_t> data;
};

// Turns samples into cues: WebVTT cue boxes, or TTML documents.
class SampleReader {
 public:
  explicit SampleReader(const Mp4Track& track) : track_(track) {}

  void read(const Sample& sample) {
    if (track_.sampleEntry == kTtmlEntry) return readTtmlSample(sample);
    readWebVttSample(sample);
  }

  std::vector<Cue> take() { return cues_.take(); }

 private:
  // Its vttc boxes are the cues shown over the sample; vtte marks a time without any. A cue
  // shown across several samples (split where another begins or ends) is one cue again.
  void readWebVttSample(const Sample& sample) {
    const int64_t start = milliseconds(sample.time, track_.timescale);
    const int64_t end = milliseconds(sample.time + sample.duration, track_.timescale);
    std::vector<size_t> shown;
    Mp4BoxReader boxes(sample.data);
    while (const auto box = boxes.next()) {
      if (box->type != boxType("vttc")) continue;
      const auto payload = findBox(box->payload, boxType("payl"));
      if (!payload) continue;
      const std::string_view source(reinterpret_cast<const char*>(payload->payload.data()), payload->payload.size());
      std::string text = normalizeWebVttCueText(source);
      if (text.empty()) continue;
      const auto continued = std::find_if(lastShown_.begin(), lastShown_.end(), [&](size_t index) {
        const Cue& cue = cues_.at(index);
        return cue.endMs == start && cue.text == text;
      });
      if (continued != lastShown_.end()) {
        cues_.at(*continued).endMs = end;
        shown.push_back(*continued);
      } else if (cues_.add({start, end, std::move(text)})) {
        shown.push_back(cues_.size() - 1);
      }
    }
    lastShown_ = std::move(shown);
  }

  // The document's times are the track's own, whatever the sample's time.
  void readTtmlSample(const Sample& sample) {
    const std::string_view document(reinterpret_cast<const char*>(sample.data.data()), sample.data.size());
    const auto cues = readTtml(document);
    if (!cues) return;
    for (const Cue& cue : *cues) {
      if (!cues_.add(cue)) return;
    }
  }

  const Mp4Track& track_;
  CueCollector cues_;
  std::vector<size_t> lastShown_;
};

// Walks the track's fragments: each traf's samples with their times and data.
class FragmentWalker {
 public:
  FragmentWalker(const Mp4Track& track, std::span<const uint8_t> segment, SampleReader& reader)
      : track_(track), segment_(segment), reader_(reader) {}

  void walk() {
    Mp4BoxReader boxes(segment_);
    while (const auto box = boxes.next()) {
      if (box->type == boxType("moof")) readMovieFragment(*box);
    }
  }

 private:
  void readMovieFragment(const Mp4Box& moof) {
    // The first track fragment's data is counted from the moof, each next one's from where the
    // data of the one before ended.
    uint64_t dataEnd = moof.offset;
    Mp4BoxReader boxes(moof.payload);
    while (const auto box = boxes.next()) {
      if (box->type == boxType("traf")) readTrackFragment(box->payload, moof.offset, dataEnd);
    }
  }

  void readTrackFragment(std::span<const uint8_t> traf, uint64_t moofOffset, uint64_t& dataEnd) {
    const auto tfhd = findBox(traf, boxType("tfhd"));
    const auto header = tfhd ? readTrackFragmentHeader(tfhd->payload) : std::nullopt;
    if (!header || header->trackId != track_.trackId) return;
    uint64_t base = header->baseIsMoof() ? moofOffset : dataEnd;
    if (header->baseDataOffset) base = *header->baseDataOffset;
    if (const auto tfdt = findBox(traf, boxType("tfdt"))) {
      // Capped where the sums of a segment's durations and offsets cannot pass the type's end.
      if (const auto time = readDecodeTime(tfdt->payload))
        decodeTime_ = static_cast<int64_t>(std::min(*time, kMaxTime));
    }
    uint64_t dataAt = base;
    Mp4BoxReader boxes(traf);
    while (const auto box = boxes.next()) {
      if (box->type == boxType("trun") && !readTrackRun(box->payload, *header, base, dataAt)) break;
    }
    dataEnd = dataAt;
  }

  // One trun: false when it does not make sense, so that the fragment's later runs are not read
  // from the wrong place.
  bool readTrackRun(std::span<const uint8_t> trun, const TrackFragmentHeader& header, uint64_t base, uint64_t& dataAt) {
    base::ByteCursor cursor(trun);
    const auto run = readFullBoxHeader(cursor);
    const auto count = cursor.readInt32();
    if (!run || !count) return false;
    if (run->flags & 0x001) {
      const auto offset = cursor.readInt32();
      if (!offset) return false;
      const int64_t at = static_cast<int64_t>(base) + static_cast<int32_t>(*offset);
      if (at < 0) return false;
      dataAt = static_cast<uint64_t>(at);
    }
    if ((run->flags & 0x004) && !cursor.skip(4)) return false;  // the first sample's flags
    const uint32_t fields = run->flags & 0xF00;
    const size_t recordSize = 4 * static_cast<size_t>(std::popcount(fields));
    const uint32_t duration = header.defaultDuration.value_or(track_.defaultDuration);
    const uint32_t size = header.defaultSize.value_or(track_.defaultSize);
    for (uint32_t i = 0; i < *count; ++i) {
      if (samplesRead_ == kMaxSamples || (recordSize > 0 && cursor.remaining() < recordSize)) return false;
      ++samplesRead_;
      Sample sample;
      sample.duration = (fields & 0x100) ? *cursor.readInt32() : duration;
      const uint32_t sampleSize = (fields & 0x200) ? *cursor.readInt32() : size;
      if (fields & 0x400) cursor.skip(4);
      int64_t offset = 0;
      if (fields & 0x800) {
        const uint32_t raw = *cursor.readInt32();
        offset = run->version == 0 ? static_cast<int64_t>(raw) : static_cast<int32_t>(raw);
      }
      sample.time = decodeTime_ + offset;
      decodeTime_ += sample.duration;
      if (dataAt > segment_.size() || sampleSize > segment_.size() - dataAt) return false;
      // Runs may name the same bytes again; reading no more than the segment holds keeps the
      // work of a segment in proportion to its size.
      if (sampleSize > segment_.size() - sampleBytesRead_) return false;
      sampleBytesRead_ += sampleSize;
      sample.data = segment_.subspan(static_cast<size_t>(dataAt), sampleSize);
      dataAt += sampleSize;
      reader_.read(sample);
    }
    return true;
  }

  const Mp4Track& track_;
  std::span<const uint8_t> segment_;
  SampleReader& reader_;
  int64_t decodeTime_ = 0;
  size_t samplesRead_ = 0;
  size_t sampleBytesRead_ = 0;
};

}  // namespace

std::optional<std::vector<Cue>> readMp4TextSegment(std::span<const uint8_t> init, std::span<const uint8_t> segment) {
  const auto track = textTrackOf(init, segment);
  if (!track) return std::nullopt;
  SampleReader reader(*track);
  FragmentWalker(*track, segment.subspan(0, std::min(segment.size(), MaxDocumentBytes)), reader).walk();
  return reader.take();
}

}  // namespace quillix::subtitles
