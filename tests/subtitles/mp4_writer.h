#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quillix::test {

// Writes the few MP4 boxes that fragmented text tracks are made of, as a packager lays them out.
using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

inline void put64(Bytes& out, uint64_t value) {
  put32(out, static_cast<uint32_t>(value >> 32));
  put32(out, static_cast<uint32_t>(value));
}

inline void putText(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

inline Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes box(std::string_view type, const Bytes& payload) {
  Bytes out;
  put32(out, static_cast<uint32_t>(8 + payload.size()));
  putText(out, type);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline Bytes fullBox(std::string_view type, uint8_t version, uint32_t flags, const Bytes& payload) {
  Bytes body;
  put32(body, static_cast<uint32_t>(version) << 24 | flags);
  body.insert(body.end(), payload.begin(), payload.end());
  return box(type, body);
}

struct MovieTrack {
  uint32_t trackId = 1;
  uint32_t timescale = 1000;
  std::string_view handler = "text";
  std::string_view sampleEntry = "wvtt";
  uint8_t mdhdVersion = 0;
  uint32_t defaultDuration = 0;  // trex
  uint32_t defaultSize = 0;
};

inline Bytes trak(const MovieTrack& track) {
  Bytes tkhd, mdhd, hdlr, stsd;
  put64(tkhd, 0);  // creation and modification times
  put32(tkhd, track.trackId);
  put32(tkhd, 0);
  put32(tkhd, 0);  // duration
  if (track.mdhdVersion == 1) {
    put64(mdhd, 0);
    put64(mdhd, 0);
    put32(mdhd, track.timescale);
    put64(mdhd, 0);
  } else {
    put64(mdhd, 0);
    put32(mdhd, track.timescale);
    put32(mdhd, 0);
  }
  put32(mdhd, 0x55C40000);  // language "und"
  put32(hdlr, 0);
  putText(hdlr, track.handler);
  hdlr.resize(hdlr.size() + 13);  // reserved, and an empty name
  put32(stsd, 1);
  Bytes entry(8, 0);  // reserved, data reference index
  entry[7] = 1;
  stsd = joined({stsd, box(track.sampleEntry, entry)});
  const Bytes stbl = box("stbl", fullBox("stsd", 0, 0, stsd));
  const Bytes mdia = box(
      "mdia", joined({fullBox("mdhd", track.mdhdVersion, 0, mdhd), fullBox("hdlr", 0, 0, hdlr), box("minf", stbl)}));
  return box("trak", joined({fullBox("tkhd", 0, 3, tkhd), mdia}));
}

inline Bytes trex(const MovieTrack& track) {
  Bytes payload;
  put32(payload, track.trackId);
  put32(payload, 1);
  put32(payload, track.defaultDuration);
  put32(payload, track.defaultSize);
  put32(payload, 0);
  return fullBox("trex", 0, 0, payload);
}

// An init segment: a moov of the tracks and their fragment defaults.
inline Bytes initSegment(std::initializer_list<MovieTrack> tracks) {
  Bytes traks, trexes;
  for (const MovieTrack& track : tracks) {
    traks = joined({traks, trak(track)});
    trexes = joined({trexes, trex(track)});
  }
  Bytes mvhd(96, 0);
  return joined({box("ftyp", {'i', 's', 'o', '6', 0, 0, 0, 0}),
                 box("moov", joined({fullBox("mvhd", 0, 0, mvhd), traks, box("mvex", trexes)}))});
}

struct FragmentSample {
  uint32_t duration = 0;
  Bytes data;
};

// One moof and its mdat: a tfhd whose base is the moof, a tfdt (64 bits) and a trun naming each
// sample's duration and size, with the data offset to the mdat's payload.
inline Bytes fragment(uint32_t trackId, uint64_t decodeTime, const std::vector<FragmentSample>& samples) {
  Bytes tfhd, tfdt, trun, mdat;
  put32(tfhd, trackId);
  put64(tfdt, decodeTime);
  put32(trun, static_cast<uint32_t>(samples.size()));
  const size_t offsetAt = trun.size();
  put32(trun, 0);
  for (const FragmentSample& sample : samples) {
    put32(trun, sample.duration);
    put32(trun, static_cast<uint32_t>(sample.data.size()));
    mdat.insert(mdat.end(), sample.data.begin(), sample.data.end());
  }
  const auto moofOf = [&] {
    const Bytes traf = box("traf", joined({fullBox("tfhd", 0, 0x020000, tfhd), fullBox("tfdt", 1, 0, tfdt),
                                           fullBox("trun", 0, 0x000301, trun)}));
    return box("moof", joined({fullBox("mfhd", 0, 0, {0, 0, 0, 1}), traf}));
  };
  const uint32_t dataOffset = static_cast<uint32_t>(moofOf().size() + 8);
  for (int i = 0; i < 4; ++i) trun[offsetAt + i] = static_cast<uint8_t>(dataOffset >> (24 - 8 * i));
  return joined({moofOf(), box("mdat", mdat)});
}

// A WebVTT sample: a vttc box for each text (with an identifier and settings as packagers write
// them), or a vtte box when there is none.
inline Bytes webVttSample(std::initializer_list<std::string_view> texts) {
  if (texts.size() == 0) return box("vtte", {});
  Bytes sample;
  for (const std::string_view text : texts) {
    Bytes payl, iden, sttg;
    putText(payl, text);
    putText(iden, "cue-id");
    putText(sttg, "line:90%");
    sample = joined({sample, box("vttc", joined({box("iden", iden), box("sttg", sttg), box("payl", payl)}))});
  }
  return sample;
}

}  // namespace quillix::test
