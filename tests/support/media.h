#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sys/processes.h"
#include "tests/support/files.h"

namespace quillix::test {

// Real media files made with ffmpeg: unless said otherwise, one second of a test picture (320x240,
// 25 frames/s) and a tone, in the containers and codecs downloads arrive in.
enum class Media {
  H263Flv,  // Sorenson H.263 video, MP3 sound
  H264Flv,  // H.264 video, AAC sound
  Mp4,      // H.264 video, AAC sound
  Mp3,      // sound only
  Tone3s,   // three seconds of MP3 sound, for building FLV files around real frames
  // A page's main video as the browser companion offers it, though a browser fetches it whole:
  // two seconds of a noisy picture at 6 Mbit/s and a tone, about 1.5 MiB in MP4.
  MainMp4,
  // A page's preview that the companion does not offer: four seconds of a small picture (160x90)
  // at 100 kbit/s without sound, about 50 KB in MP4, as pages loop them muted.
  PreviewMp4,
  // A file a player fetches in pieces, large enough for five pieces of 1 MiB: six seconds of a
  // noisy 640x360 picture at 7 Mbit/s and a tone, about 5 MiB in MP4, in the constrained baseline
  // H.264 that browsers take into a source buffer.
  PiecesMp4,
};

inline std::vector<std::string> mediaArguments(Media kind) {
  const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1"};
  const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1"};
  std::vector<std::string> args;
  auto add = [&args](const std::vector<std::string>& more) { args.insert(args.end(), more.begin(), more.end()); };
  switch (kind) {
    case Media::H263Flv:
      add(picture), add(tone), add({"-c:v", "flv", "-c:a", "libmp3lame", "-f", "flv"});
      break;
    case Media::H264Flv:
      add(picture), add(tone), add({"-c:v", "libx264", "-c:a", "aac", "-f", "flv"});
      break;
    case Media::Mp4:
      add(picture), add(tone), add({"-c:v", "libx264", "-c:a", "aac", "-f", "mp4"});
      break;
    case Media::Mp3:
      add(tone), add({"-c:a", "libmp3lame", "-f", "mp3"});
      break;
    case Media::Tone3s:
      add({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3"});
      add({"-c:a", "libmp3lame", "-b:a", "64k", "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3"});
      break;
    case Media::MainMp4:
      // The noise keeps the encoder from squeezing the test picture below its bit rate.
      add({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2"});
      add({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"});
      add({"-vf", "noise=alls=40:allf=t", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "6M", "-maxrate", "6M",
           "-bufsize", "2M", "-c:a", "aac", "-f", "mp4"});
      break;
    case Media::PreviewMp4:
      add({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=4"});
      add({"-an", "-c:v", "libx264", "-b:v", "100k", "-f", "mp4"});
      break;
    case Media::PiecesMp4:
      add({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=6"});
      add({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=6"});
      add({"-vf", "noise=alls=40:allf=t", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"});
      add({"-g", "50", "-b:v", "7M", "-maxrate", "7M", "-bufsize", "2M", "-c:a", "aac", "-f", "mp4"});
      break;
  }
  return args;
}

inline const char* mediaName(Media kind) {
  switch (kind) {
    case Media::H263Flv:
      return "h263.flv";
    case Media::H264Flv:
      return "h264.flv";
    case Media::Mp4:
      return "clip.mp4";
    case Media::Mp3:
      return "clip.mp3";
    case Media::Tone3s:
      return "tone3s.mp3";
    case Media::MainMp4:
      return "main.mp4";
    case Media::PreviewMp4:
      return "preview.mp4";
    case Media::PiecesMp4:
      return "pieces.mp4";
  }
  return "";
}

// The path of a media file, made on first use and kept in the build tree for later test runs.
// Parallel tests may make the same file at once; each writes its own copy and renames it into place.
inline std::string mediaFile(Media kind) {
  const std::filesystem::path folder = std::filesystem::path(QUILLIX_BIN_DIR) / "test-media";
  const std::filesystem::path target = folder / mediaName(kind);
  if (std::filesystem::exists(target)) return target.string();
  std::filesystem::create_directories(folder);
  const std::string partial = target.string() + ".part" + std::to_string(getpid());
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  const std::vector<std::string> args = mediaArguments(kind);
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(partial);
  if (sys::runProcess(argv) != 0) throw std::runtime_error("ffmpeg could not make " + target.string());
  std::filesystem::rename(partial, target);
  return target.string();
}

// What ffprobe prints about `path` with these options. It writes a report file beside `path`,
// which is read back and removed.
inline std::string ffprobeOutput(const std::vector<std::string>& options, const std::string& path) {
  const std::string report = path + ".probe";
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-o", report, path});
  sys::runProcess(argv);
  std::string output = readFile(report);
  std::filesystem::remove(report);
  return output;
}

// What ffprobe finds in a file.
struct Probe {
  std::string formatName;  // empty when ffprobe cannot read the file
  std::string majorBrand;  // for the MP4 family
  int videoStreams = 0;
  int audioStreams = 0;
  double audioDuration = 0;  // of the last audio stream, in seconds
};

inline Probe probe(const std::string& path) {
  std::istringstream in(ffprobeOutput(
      {"-show_entries", "format=format_name:format_tags=major_brand:stream=codec_type,duration", "-of", "flat"}, path));
  Probe result;
  std::string streamType;
  // Lines look like: streams.stream.0.codec_type="audio"
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    if (key == "format.format_name") result.formatName = value;
    if (key == "format.tags.major_brand") result.majorBrand = value;
    if (key.ends_with(".codec_type")) {
      streamType = value;
      if (value == "video") ++result.videoStreams;
      if (value == "audio") ++result.audioStreams;
    }
    if (key.ends_with(".duration") && key.starts_with("streams.") && streamType == "audio") {
      result.audioDuration = std::strtod(value.c_str(), nullptr);
    }
  }
  return result;
}

// The packets ffprobe finds in a file, to compare a copy with its original.
struct PacketProbe {
  // Packets per stream type ("audio", "video") and the time of the last one in seconds.
  std::map<std::string, int> packets;
  std::map<std::string, double> lastTime;
  // The container's duration as ffprobe prints it.
  std::string duration;
};

inline PacketProbe probePackets(const std::string& path) {
  PacketProbe result;
  std::istringstream lines(ffprobeOutput({"-show_entries", "packet=codec_type,pts_time", "-of", "csv=p=0"}, path));
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const std::string type = line.substr(0, comma);
    ++result.packets[type];
    result.lastTime[type] = std::max(result.lastTime[type], std::stod(line.substr(comma + 1)));
  }
  result.duration = ffprobeOutput({"-show_entries", "format=duration", "-of", "csv=p=0"}, path);
  return result;
}

}  // namespace quillix::test
