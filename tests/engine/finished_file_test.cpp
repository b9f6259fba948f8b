// What the conversion worker puts into and beside a finished file: tags, text tracks, a cover and
// subtitle files, with the real codec.dll and ffmpeg, read back with ffprobe.
#include "engine/finished_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/conversion_worker.h"
#include "engine/folders.h"
#include "engine/job_table.h"
#include "engine/output_formats.h"
#include "engine/selection.h"
#include "engine/subtitle_files.h"
#include "platform/sys/processes.h"
#include "subtitles/webvtt.h"
#include "tests/engine/conversion_folder.h"
#include "tests/support/files.h"
#include "tests/support/media.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

constexpr int Slot = 7;
constexpr int WmvFormat = 0;
constexpr int Mp3Format = 8;
constexpr int M4aFormat = 19;
constexpr int Mp4Format = 22;
constexpr const char* Page = "https://lectures.example/watch?v=42";

const std::string EnglishVtt =
    "WEBVTT\n\n00:00:00.100 --> 00:00:00.400\nfirst <i>line</i>\n\n00:00:00.500 --> 00:00:00.900\nsecond\n";
const std::string FrenchVtt = "WEBVTT\n\n00:00:00.200 --> 00:00:00.600\npremier\n";

// What ffprobe tells of a finished file: its tags, and per stream its type, codec, language and
// flags ("video mjpeg attached", "subtitle mov_text eng forced").
struct Tagged {
  std::map<std::string, std::string> tags;
  std::vector<std::string> streams;
};

Tagged probeTags(const std::string& path) {
  std::istringstream in(test::ffprobeOutput({"-show_entries",
                                             "format_tags=title,comment,date:stream=codec_type,codec_name:stream_tags="
                                             "language:stream_disposition=attached_pic,forced",
                                             "-of", "flat"},
                                            path));
  Tagged tagged;
  std::map<std::string, std::map<std::string, std::string>> streams;
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    if (key.starts_with("format.tags.")) tagged.tags[key.substr(12)] = value;
    if (!key.starts_with("streams.stream.")) continue;
    const size_t dot = key.find('.', 15);
    streams[key.substr(15, dot - 15)][key.substr(dot + 1)] = value;
  }
  for (auto& [index, fields] : streams) {
    std::string text = fields["codec_type"] + " " + fields["codec_name"];
    if (!fields["tags.language"].empty()) text += " " + fields["tags.language"];
    if (fields["disposition.attached_pic"] == "1") text += " attached";
    if (fields["disposition.forced"] == "1") text += " forced";
    tagged.streams.push_back(text);
  }
  return tagged;
}

// The cues of the `index`th text track of a file, as ffmpeg reads them out as WebVTT.
std::vector<subtitles::Cue> textTrackCues(const std::string& path, int index) {
  const std::string vtt = path + ".track.vtt";
  sys::runProcess({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", path, "-map", "0:s:" + std::to_string(index), "-f",
                   "webvtt", vtt});
  const std::optional<subtitles::WebVttFile> file = subtitles::readWebVtt(readFile(vtt));
  fs::remove(vtt);
  return file ? file->cues : std::vector<subtitles::Cue>();
}

class FinishedFileTest : public test::ConversionFolderTest {
 protected:
  // A finished download in the slot as a download thread leaves it, with English subtitles and
  // forced French ones in the video folder.
  DownloadJob& queue(const std::string& sourceExt, const std::string& content, bool programWritten = false) {
    DownloadJob& job = JobTable[Slot];
    job.sourceExt = sourceExt;
    job.downloadPath = VideoFolder + "QX7." + sourceExt;
    job.displayName = "Lecture 1";
    job.outputPath = OutputFolder.get() + "Lecture 1." + SelectedExtension.get();
    job.convertTemplate = SelectedTemplate.get();
    job.referer = Page;
    job.programWritten = programWritten;
    writeFile(job.downloadPath, content);
    writeFile(VideoFolder + "QX7.0.vtt", EnglishVtt);
    writeFile(VideoFolder + "QX7.1.vtt", FrenchVtt);
    job.subtitleFiles = {{VideoFolder + "QX7.0.vtt", "en", "English", false, true},
                         {VideoFolder + "QX7.1.vtt", "fr", "Francais", true, false}};
    job.handOver(JobState::ConvertQueued);
    return job;
  }

  std::vector<std::string> filesIn(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(program_ / folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string out(const std::string& name) const { return program_ / ("out/" + name); }

  // Puts a stand-in for ffmpeg on PATH: the copy that tags a file (the only run that sets
  // metadata) runs `tagging`, every other run is the real ffmpeg's.
  void standInTagging(const std::string& tagging) {
    writeFile(tools_ / "ffmpeg",
              "#!/bin/sh\nfor a; do last=$a; [ \"$a\" = -metadata ] && tags=1; done\n"
              "if [ -n \"$tags\" ]; then " +
                  tagging + "; fi\nexec " + realFfmpeg_ + " \"$@\"\n");
    chmod((tools_ / "ffmpeg").c_str(), 0755);
  }

  const std::string realFfmpeg_ = sys::findInstalledTool("ffmpeg").value_or("ffmpeg");
  const std::string today_ = localDateText(std::time(nullptr));
};

// Every converted output takes title, source and date where its container keeps tags, the text
// tracks where it carries them and a cover where it is a sound file; the subtitles go beside it
// always, with SubRip ones for the players that look for them, and leave the video folder.
TEST_F(FinishedFileTest, ConvertedOutputsAreTaggedWithTheirSubtitlesInsideAndBeside) {
  struct Case {
    int format;
    std::vector<std::string> streams;
    std::vector<std::string> beside;
  };
  const Case cases[] = {
      {Mp4Format,
       {"video mpeg4 und", "audio aac und", "subtitle mov_text eng", "subtitle mov_text fra forced"},
       {"Lecture 1.en.vtt", "Lecture 1.fr.forced.vtt"}},
      {WmvFormat,
       {"video wmv2", "audio wmav2"},
       {"Lecture 1.en.srt", "Lecture 1.en.vtt", "Lecture 1.fr.forced.srt", "Lecture 1.fr.forced.vtt"}},
      {Mp3Format, {"audio mp3", "video mjpeg attached"}, {"Lecture 1.en.vtt", "Lecture 1.fr.forced.vtt"}},
      {M4aFormat, {"audio aac und", "video mjpeg attached"}, {"Lecture 1.en.vtt", "Lecture 1.fr.forced.vtt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatTable[c.format].listText);
    fs::remove_all(program_ / "out");
    fs::create_directories(program_ / "out");
    selectFormat(c.format);
    DownloadJob& job = queue("mp4", readFile(test::mediaFile(test::Media::Mp4)));
    EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
    EXPECT_EQ(job.currentState(), JobState::Done);
    const std::string output = out("Lecture 1." + SelectedExtension.get());
    const Tagged tagged = probeTags(output);
    EXPECT_EQ(tagged.tags,
              (std::map<std::string, std::string>{{"title", "Lecture 1"}, {"comment", Page}, {"date", today_}}));
    EXPECT_EQ(tagged.streams, c.streams);
    std::vector<std::string> beside = c.beside;
    beside.insert(beside.end(), {"Lecture 1." + SelectedExtension.get(), "QX7.mp4"});
    EXPECT_THAT(filesIn("out"), UnorderedElementsAreArray(beside));
    EXPECT_EQ(readFile(out("Lecture 1.en.vtt")), EnglishVtt);
    EXPECT_THAT(filesIn("video"), IsEmpty()) << "subtitle files and the cover are gone";
    EXPECT_TRUE(job.subtitleFiles.empty());
    if (c.format == Mp4Format) {
      const std::vector<subtitles::Cue> cues = textTrackCues(output, 0);
      ASSERT_EQ(cues.size(), 2u);
      EXPECT_EQ(cues[0], (subtitles::Cue{100, 400, "first <i>line</i>"}));
      EXPECT_EQ(cues[1].startMs, 500);
    }
    if (c.format == WmvFormat) {
      EXPECT_EQ(readFile(out("Lecture 1.fr.forced.srt")), "1\n00:00:00,200 --> 00:00:00,600\npremier\n\n");
    }
  }
}

// A tagging that fails, however it fails, leaves the converted output as the encoder wrote it and
// nothing beside it but the subtitles.
TEST_F(FinishedFileTest, AFailingTagStepLeavesTheOutputIntact) {
  struct Case {
    const char* what;
    const char* tagging;
  };
  const Case cases[] = {
      {"fails after writing half", "printf 'half a file' > \"${last#file:}\"; exit 1"},
      {"ends well having written nothing", ": > \"${last#file:}\"; exit 0"},
      {"is killed", "printf 'half a file' > \"${last#file:}\"; kill -9 $$"},
  };
  selectFormat(Mp4Format);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(program_ / "out");
    fs::create_directories(program_ / "out");
    standInTagging(c.tagging);
    DownloadJob& job = queue("mp4", readFile(test::mediaFile(test::Media::Mp4)));
    EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
    EXPECT_EQ(job.currentState(), JobState::Done);
    const Tagged tagged = probeTags(out("Lecture 1.mp4"));
    EXPECT_THAT(tagged.streams, ElementsAre("video mpeg4 und", "audio aac und"));
    EXPECT_EQ(tagged.tags.count("title"), 0u);
    EXPECT_THAT(filesIn("out"), ElementsAre("Lecture 1.en.vtt", "Lecture 1.fr.forced.vtt", "Lecture 1.mp4", "QX7.mp4"));
  }
}

// With "No conversion" a download kept as it came stays byte for byte, beside its subtitles; a
// merge the program wrote takes the tags and text tracks.
TEST_F(FinishedFileTest, AKeptDownloadStaysByteForByteUnlessTheProgramWroteIt) {
  struct Case {
    const char* what;
    std::string sourceExt;
    bool programWritten;
    std::vector<std::string> beside;
  };
  const Case cases[] = {
      {"a single file", "mp4", false, {"QX7.en.vtt", "QX7.fr.forced.vtt"}},
      {"a joined transport stream",
       "ts",
       false,
       {"QX7.en.srt", "QX7.en.vtt", "QX7.fr.forced.srt", "QX7.fr.forced.vtt"}},
      {"a merge of video and audio", "mp4", true, {"QX7.en.vtt", "QX7.fr.forced.vtt"}},
  };
  NoConversion = true;
  selectFormat(Mp4Format);
  const std::string download = readFile(test::mediaFile(test::Media::Mp4));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(program_ / "out");
    fs::create_directories(program_ / "out");
    const std::string content = c.sourceExt == "ts" ? std::string(188 * 4, '\x47') : download;
    queue(c.sourceExt, content, c.programWritten);
    EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
    const std::string kept = out("QX7." + c.sourceExt);
    std::vector<std::string> beside = c.beside;
    beside.push_back("QX7." + c.sourceExt);
    EXPECT_THAT(filesIn("out"), UnorderedElementsAreArray(beside));
    if (!c.programWritten) {
      EXPECT_TRUE(readFile(kept) == content) << "kept byte for byte";
      continue;
    }
    const Tagged tagged = probeTags(kept);
    EXPECT_EQ(tagged.tags.at("title"), "Lecture 1");
    EXPECT_EQ(tagged.streams, (std::vector<std::string>{"video h264 und", "audio aac und", "subtitle mov_text eng",
                                                        "subtitle mov_text fra forced"}));
  }
}

// Files beside the output are made under names of their own: whatever the output folder holds
// already stays as it was, and a language that is no tag names no other place.
TEST(Sidecars, LeaveEveryFileOfTheFolderAsItWas) {
  test::TempFolder folder;
  const std::string vtt = folder / "QX1.0.vtt";
  writeFile(vtt, EnglishVtt);
  const std::vector<std::string> existing = {"Film.en.vtt", "Film.en (2).vtt.writing", "Film.en.vtt.writing",
                                             "Film.und.vtt.writing"};
  for (const std::string& name : existing) writeFile(folder / name, "kept " + name);
  const std::vector<SubtitleFile> subtitles = {{vtt, "en", "English", false, false},
                                               {vtt, "../../x", "Other", false, false}};
  const std::vector<std::string> written = placeSidecars(folder / "Film.mp4", subtitles);
  EXPECT_THAT(written, ElementsAre(folder / "Film.en (2).vtt", folder / "Film.und.vtt"));
  for (const std::string& name : existing) EXPECT_EQ(readFile(folder / name), "kept " + name);
  EXPECT_EQ(readFile(folder / "Film.und.vtt"), EnglishVtt);
}

// A job's subtitle file in the video folder takes a name no file had, or none at all: a name
// whose numbered forms cannot be made leaves the file that has it alone.
TEST(SubtitleFiles, TakeNoExistingFile) {
  test::TempFolder folder;
  // Its numbered form " (2)" would pass the longest file name.
  const std::string stem = folder / std::string(248, 'n');
  writeFile(stem + ".0.vtt", "kept");
  DownloadJob job;
  EXPECT_FALSE(addSubtitleFile(job, stem, {{}, "en", "English", false, false}, {{0, 1000, "text"}}));
  EXPECT_EQ(readFile(stem + ".0.vtt"), "kept");
  EXPECT_TRUE(job.subtitleFiles.empty());
}

// The source a file is tagged with: the page when the request named one, else the video's own
// URL without its query.
TEST(SourceTag, IsThePageElseTheVideoWithoutItsQuery) {
  struct Case {
    const char* referer;
    const char* host;
    const char* path;
    const char* source;
  };
  const Case cases[] = {
      {"https://site.example/watch?v=1", "http://cdn.example", "/v.mp4?token=secret", "https://site.example/watch?v=1"},
      {"", "http://cdn.example", "/v.mp4?token=secret#t=3", "http://cdn.example/v.mp4"},
      {"GET /v.mp4 HTTP/1.1", "https://cdn.example:8443", "/a/v.m3u8", "https://cdn.example:8443/a/v.m3u8"},
      {"javascript:alert(1)", "http://cdn.example", "/v.flv", "http://cdn.example/v.flv"},
      {"https://site.example/\r\nx", "http://cdn.example", "/v.flv", "https://site.example/x"},
  };
  for (const Case& c : cases) {
    DownloadJob job;
    job.referer = c.referer;
    job.host = c.host;
    job.path = c.path;
    EXPECT_EQ(sourceTagOf(job), c.source) << c.referer;
  }
}

}  // namespace
}  // namespace quillix
