#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/job_types.h"

namespace quillix {

// What the program writes into and beside a finished file besides its picture and sound.
struct FinishingFacts {
  std::string title;   // the name the job was saved under
  std::string source;  // the page the video was played on, or the video's own URL
  std::string date;    // the local date of the download, "YYYY-MM-DD"
  // WebVTT files the program wrote into the video folder, in the order they go into the file.
  std::vector<SubtitleFile> subtitles;
  // A JPEG picture for the cover of a sound file; empty for none.
  std::string coverJpeg;
};

// The facts of a job's finished file at `now`: its display name, its source (sourceTagOf), the
// local date and those of its subtitle files that are the program's own (isOwnSubtitleFile).
FinishingFacts finishingFactsOf(const DownloadJob& job, std::time_t now);

// The source a file is tagged with: the page (the Referer the request carried, which the browser
// companion fills with the page's address) when it is an http or https URL, else the video's URL
// without its query and fragment; control characters left out, cut to a bounded length.
std::string sourceTagOf(const DownloadJob& job);

// "YYYY-MM-DD" of `time` in the local time zone.
std::string localDateText(std::time_t time);

// Whether an output of this name takes a cover picture (MP3 and M4A sound files).
bool takesCover(const std::string& output);

// Puts a copy of each subtitle file beside `output`: "<stem>.<language>.vtt", forced ones as
// "<stem>.<language>.forced.vtt", and a SubRip ".srt" of the same name too for outputs whose
// players look for one beside the file (AVI, WMV, MPG, and a kept FLV or MPEG-TS). The language
// is kept only as far as it is a language tag (letters, digits and '-'), else "und". Each goes
// under a free name and never replaces a file. Returns the paths written.
std::vector<std::string> placeSidecars(const std::string& output, const std::vector<SubtitleFile>& subtitles);

// How the tagging of a file ended.
enum class Tagging {
  Written,   // the file holds the tags (and text tracks and cover) now
  NotTaken,  // its container keeps no tags: the file stays as it was
  Failed,    // ffmpeg failed or wrote nothing: the file stays as it was
};

// Writes the title, the source and the date into `output` where its container keeps tags (WMV,
// AVI, the MP4 family, MP3, WAV, Matroska), the subtitles as text tracks where it carries them (the
// MP4 family as mov_text, Matroska as WebVTT) with their language, name, forced and default flags,
// and the cover into an MP3 or M4A. One run of the installed ffmpeg, without a shell, copies the
// streams into a free temporary name beside the output: the output is read with its container's
// demuxer only, each subtitle file as WebVTT only and the cover as a single JPEG, all through the
// file protocol alone. The copy takes the output's place only when ffmpeg ended with status 0 and
// wrote a non-empty file on a disk that is not full; otherwise it is removed, and the output stays
// byte for byte.
Tagging writeIntoFile(const std::string& output, const FinishingFacts& facts);

}  // namespace quillix
