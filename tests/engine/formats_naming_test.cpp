/*
 * Checks the output format table row by row and how its encoder command templates are expanded. It
 * also checks the rules that turn a captured Detection into a job's download, display and output
 * names. Format and folder choice live in shared globals that SelectFormat and SelectOutputFolder
 * update together, so SelectionTest resets the folders and both selections before each test. It
 * restores the headless UI hooks afterwards, because some tests replace the folder chooser.
 * JobNamingTest builds on that state, and many of its cases check that a sniffed or typed name
 * stays one plain file name inside the output folder.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "capture/detection_table.h"
#include "engine/folders.h"
#include "engine/job_naming.h"
#include "engine/output_formats.h"
#include "engine/selection.h"
#include "platform/sys/processes.h"
#include "platform/sys/ui_hooks.h"

namespace quillix {
namespace {

struct FormatRow {
  const char* listText;
  const char* commandTemplate;
  const char* extension;
};

// Templates shared by several rows: Ipod640 by the 640x480 iPod and iPhone rows, Mp3 by the three
// small iPod rows and the compatible MP3 row, and Flash by the SWF and M4A rows.
constexpr const char* Ipod640 =
    " -i $$INP$$ -vcodec mpeg4 -sameq -acodec libfaac $$MUTE$$ -y -ab 64 -ar 44100 -s 640x480 -aspect 4:3 $$OUT$$";
constexpr const char* Mp3 = " -i $$INP$$ -y -acodec libmp3lame $$OUT$$";
constexpr const char* Flash = " -i $$INP$$ -b 360 -r 29.97 -s 320x240 $$MUTE$$ -sameq -y -ab 48 -ar 22050 $$OUT$$";

// The format list as the user and the encoder see it, row by row.
const FormatRow ExpectedFormats[FormatCount] = {
    {"Windows Media Video (WMV)", " -i $$INP$$ -vcodec wmv2 -acodec wmav2 -sameq -y $$MUTE$$ $$OUT$$", "wmv"},
    {"Microsoft MPEG-4 (AVI)", " -i $$INP$$ -vcodec msmpeg4v2 -b 360 -r 29.97 $$MUTE$$ -ar 44100 -sameq -y $$OUT$$",
     "avi"},
    {"Xvid 4:3 (AVI)", " -i $$INP$$ -vcodec libxvid -b 360 -r 29.97 -aspect 4:3 $$MUTE$$ -ar 44100 -sameq -y $$OUT$$",
     "avi"},
    {"Xvid 16:9 (AVI)", " -i $$INP$$ -vcodec libxvid -b 360 -r 29.97 -aspect 16:9 $$MUTE$$ -ar 44100 -sameq -y $$OUT$$",
     "avi"},
    {"MPEG (MPG)", " -i $$INP$$ -vcodec mpeg1video -r 29.97 $$MUTE$$ -ar 44100 -sameq -y $$OUT$$", "mpg"},
    {"iPod Video (320x240) (MP4)",
     " -i $$INP$$ -vcodec mpeg4 -sameq -acodec libfaac $$MUTE$$ -y -ab 64 -ar 44100 -s 320x240 -aspect 4:3 $$OUT$$",
     "mp4"},
    {"iPod Video (640x480) (MP4)", Ipod640, "mp4"},
    {"iPhone Video (MP4)", Ipod640, "mp4"},
    {"iPod Nano (MP3)", Mp3, "mp3"},
    {"iPod Mini (MP3)", Mp3, "mp3"},
    {"iPod Shuffle (MP3)", Mp3, "mp3"},
    {"Apple QuickTime (MOV)", " -i $$INP$$ -b 360 -r 29.97 $$MUTE$$ -ar 44100 -sameq -y $$OUT$$", "mov"},
    {"Sony PSP",
     " -i $$INP$$ -vcodec libxvid -sameq -aspect 4:3 -s 368x208 -acodec libfaac $$MUTE$$ -y -ab 64 -ar 24000 $$OUT$$",
     "mp4"},
    {"Sony PSP (AVC)",
     " -i $$INP$$ -vcodec libx264 -sameq -b 400 -r 29.97 -s 368x208 -acodec libfaac -bufsize 128 -g 250 -qscale 25 "
     "-maxrate 1500 $$MUTE$$ -y -ab 64 -ar 48000 $$OUT$$",
     "mp4"},
    {"Zune MPEG-4", " -i $$INP$$ -y -s 320x240 -vcodec mpeg4 -sameq -acodec libfaac $$MUTE$$ -ab 128 -ar 48000 $$OUT$$",
     "mp4"},
    {"Zune MPEG-4 (AVC)",
     " -i $$INP$$ -y -s 320x240 -sameq -bufsize 128 -g 250 -qscale 25 -maxrate 1500 -vcodec libx264 -acodec libfaac "
     "$$MUTE$$ -ab 64 -ar 48000 $$OUT$$",
     "mp4"},
    {"3GP (for Mobile)",
     " -i $$INP$$ -y -b 120 -sameq -r 11 -bt 60 -s 176x144 -vcodec h263 -acodec libamr_nb $$MUTE$$ -ab 12.2k -ac 1 -ar "
     "8000 $$OUT$$",
     "3gp"},
    {"3G2 (for Mobile)",
     " -i $$INP$$ -y -b 120 -sameq -r 11 -bt 60 -s 176x144 -vcodec mpeg4 -acodec libamr_nb $$MUTE$$ -ab 12.2k -ac 1 "
     "-ar 8000 $$OUT$$",
     "3g2"},
    {"Flash SWF", Flash, "swf"},
    {"M4A", Flash, "m4a"},
    {"MP3 (Compatible)", Mp3, "mp3"},
    {"MP3 (Best Quality)", " -i $$INP$$ -y -acodec libmp3lame -ar 48000 -ab 128 $$OUT$$", "mp3"},
    {"MP4", " -i $$INP$$ -vcodec mpeg4 -sameq -acodec libfaac $$MUTE$$ -y $$OUT$$", "mp4"},
    {"WAV", " -i $$INP$$ -y $$OUT$$", "wav"},
    {"AAC", " -i $$INP$$ -acodec libfaac -y $$OUT$$", "aac"},
    {"AC3", " -i $$INP$$ -acodec ac3 -y $$OUT$$", "ac3"},
};

TEST(FormatTableTest, EveryRowReadsExactlyAsTheUserAndTheEncoderExpect) {
  for (int row = 0; row < FormatCount; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(FormatTable[row].index, row);
    EXPECT_EQ(FormatTable[row].listText, ExpectedFormats[row].listText);
    EXPECT_EQ(FormatTable[row].commandTemplate, ExpectedFormats[row].commandTemplate);
    EXPECT_EQ(FormatTable[row].extension, ExpectedFormats[row].extension);
  }
}

TEST(ExpandTemplateTest, FillsEveryPlaceholderByTheMuteMode) {
  const std::string in = "/p/video/QX3.flv";
  const std::string out = "/o/name.wmv";
  // KeepAudio puts a single space where $$MUTE$$ stood, hence the three spaces before the output,
  // while Mute puts -an; both paths come back wrapped in double quotes.
  EXPECT_EQ(ExpandTemplate(FormatTable[0].commandTemplate, in, out, KeepAudio),
            " -i \"/p/video/QX3.flv\" -vcodec wmv2 -acodec wmav2 -sameq -y   \"/o/name.wmv\"");
  EXPECT_EQ(ExpandTemplate(FormatTable[0].commandTemplate, in, out, Mute),
            " -i \"/p/video/QX3.flv\" -vcodec wmv2 -acodec wmav2 -sameq -y -an \"/o/name.wmv\"");
  // A mode that is neither KeepAudio nor Mute leaves the placeholder as written.
  EXPECT_EQ(ExpandTemplate(FormatTable[0].commandTemplate, in, out, static_cast<MuteMode>(2)),
            " -i \"/p/video/QX3.flv\" -vcodec wmv2 -acodec wmav2 -sameq -y $$MUTE$$ \"/o/name.wmv\"");
  // Row 8 has no $$MUTE$$, so Mute adds nothing; the output path's extension is not checked
  // against the template.
  EXPECT_EQ(ExpandTemplate(FormatTable[8].commandTemplate, in, out, Mute),
            " -i \"/p/video/QX3.flv\" -y -acodec libmp3lame \"/o/name.wmv\"");
  // Every occurrence of a placeholder is filled, adjacent ones included, so two $$MUTE$$ in a row
  // give -an-an.
  EXPECT_EQ(ExpandTemplate("$$INP$$+$$INP$$ $$MUTE$$$$MUTE$$ $$OUT$$", "a", "b", Mute), "\"a\"+\"a\" -an-an \"b\"");
}

TEST(ExpandTemplateTest, TemplatesWithoutTheMutePlaceholderIgnoreTheMode) {
  // These are exactly the rows whose templates lack $$MUTE$$: the four Mp3 rows, MP3 (Best
  // Quality), WAV, AAC and AC3.
  for (int row : {8, 9, 10, 20, 21, 23, 24, 25}) {
    SCOPED_TRACE(row);
    const std::string_view tmpl = FormatTable[row].commandTemplate;
    EXPECT_EQ(ExpandTemplate(tmpl, "i", "o", KeepAudio), ExpandTemplate(tmpl, "i", "o", Mute));
  }
}

class SelectionTest : public ::testing::Test {
 protected:
  // The folders are globals shared by all tests, so they are set here before each one;
  // OutputFolder starts at the video folder, and format row 0 and folder row 0 give every test the
  // same starting selection.
  void SetUp() override {
    ProgramFolder = "/prog/";
    VideoFolder = "/prog/video/";
    DesktopFolder = "/home/u/Desktop/";
    MusicFolder = "/home/u/Music/";
    MyVideoFolder = "/home/u/Videos/";
    OutputFolder = VideoFolder;
    SelectFormat(0);
    SelectOutputFolder(0);
  }
  // chooserAnswers replaces the chooseFolder hook, and restoring the headless hooks keeps that
  // answer from reaching later tests.
  void TearDown() override { sys::installHeadlessUiHooks(); }

  void chooserAnswers(std::optional<std::string> answer) {
    // The answer is captured by value, so the hook keeps its own copy after this call; nullopt
    // plays a cancelled chooser.
    sys::uiHooks().chooseFolder = [answer](const std::string&) { return answer; };
  }
};

TEST_F(SelectionTest, IpodFormatsMoveTheFolderListToItunesAndOtherFormatsOnlyClearTheImport) {
  // Rows 5 to 10 are the iPod and iPhone formats. Picking one after folder 1 moves the shown
  // folder row to the iTunes choice, puts output back in the video folder and turns the iTunes
  // import on.
  for (int format : {5, 6, 7, 8, 9, 10}) {
    SCOPED_TRACE(format);
    SelectOutputFolder(1);
    SelectFormat(format);
    EXPECT_EQ(ShownSelection.folderRow, ItunesFolderChoice);
    EXPECT_EQ(OutputFolder.get(), "/prog/video/");
    EXPECT_TRUE(ImportToItunes);
    EXPECT_EQ(SelectedExtension.get(), FormatTable[format].extension);
  }
  // A non-iPod format clears the import but leaves the shown folder row on the iTunes choice; once
  // an ordinary folder is chosen, neither format 4 nor 11 moves it.
  SelectFormat(11);
  EXPECT_FALSE(ImportToItunes);
  EXPECT_EQ(ShownSelection.folderRow, ItunesFolderChoice);
  EXPECT_EQ(SelectedTemplate.get(), FormatTable[11].commandTemplate);
  for (int format : {4, 11}) {
    SelectOutputFolder(2);
    SelectFormat(format);
    EXPECT_EQ(ShownSelection.folderRow, 2);
    EXPECT_EQ(OutputFolder.get(), "/home/u/Music/");
  }
}

TEST_F(SelectionTest, TheItunesFolderResetsTheFormatToTheSmallIpodVideo) {
  SelectFormat(7);
  // Choosing the iTunes folder forces the format back to ItunesFormat, whose template and
  // extension match row 5, even though row 7 was selected; leaving that folder turns the import
  // off.
  SelectOutputFolder(ItunesFolderChoice);
  EXPECT_EQ(ShownSelection.formatRow, ItunesFormat);
  EXPECT_EQ(SelectedTemplate.get(), FormatTable[5].commandTemplate);
  EXPECT_EQ(SelectedExtension.get(), "mp4");
  EXPECT_EQ(OutputFolder.get(), "/prog/video/");
  EXPECT_TRUE(ImportToItunes);
  SelectOutputFolder(3);
  EXPECT_FALSE(ImportToItunes);
  EXPECT_EQ(OutputFolder.get(), "/home/u/Videos/");
}

TEST_F(SelectionTest, FolderChoicesAndOutOfRangePicks) {
  const std::tuple<int, std::string> choices[] = {
      {0, "/prog/video/"}, {1, "/home/u/Desktop/"}, {2, "/home/u/Music/"}, {3, "/home/u/Videos/"}};
  for (const auto& [choice, folder] : choices) {
    SelectOutputFolder(choice);
    EXPECT_EQ(OutputFolder.get(), folder);
  }
  SelectFormat(3);
  // Format picks below 0 or at FormatCount are ignored, leaving row 3's template and extension;
  // folder choice 6 likewise keeps the folder from choice 3.
  SelectFormat(-1);
  SelectFormat(FormatCount);
  EXPECT_EQ(SelectedExtension.get(), "avi");
  EXPECT_EQ(SelectedTemplate.get(), FormatTable[3].commandTemplate);
  SelectOutputFolder(6);
  EXPECT_EQ(OutputFolder.get(), "/home/u/Videos/");
}

TEST_F(SelectionTest, AChosenFolderGetsItsSlashAndACancelledChooserChangesNothing) {
  // The answers run in order against the same state, so each cancelled, empty or bare-separator
  // answer keeps /data/ from the case before, and a name without a trailing slash gets one; the
  // shown row stays on the specify choice throughout.
  const std::tuple<std::optional<std::string>, std::string> answers[] = {
      {"/data/clips", "/data/clips/"},
      {"/data/", "/data/"},
      {std::nullopt, "/data/"},  // cancelled
      {"", "/data/"},
      {"/", "/data/"},  // a bare separator is too short to be taken
      {"/a", "/a/"},
  };
  for (const auto& [answer, folder] : answers) {
    chooserAnswers(answer);
    SelectOutputFolder(SpecifyFolderChoice);
    EXPECT_EQ(OutputFolder.get(), folder);
    EXPECT_EQ(ShownSelection.folderRow, SpecifyFolderChoice);
  }
}

TEST(SiteNameTest, ShortensHostsOfEveryShape) {
  const std::tuple<const char*, const char*> cases[] = {
      {"http://www.site.com", "site"},
      {"http://site.com", "site"},
      {"http://a.b.c.d.e", "b.c.d"},
      {"http://localhost", "localhost"},
      {"http://www.site.com:8080", "site"},
      {"http://127.0.0.1:8080", "0.0"},
      {"http://.com", "com"},
      {"http://site.", "site"},
      {"http://x.", "x"},
      {"http://", ""},
      {"http://http://a.b.c", "b"},
      {"https://www.site.com", "site"},
      {"https://site.com:8443", "site"},
      {"https://localhost:8443", "localhost"},
      {"https://[2001:db8::7]:8443", "2001:db8::7"},
  };
  for (const auto& [host, site] : cases) EXPECT_EQ(SiteNameOf(host), site) << host;
}

TEST(SourceExtensionTest, TheFirstMatchingRuleWins) {
  // Rules are tried in a fixed order, and matching ignores case. The first rule that matches gives
  // the extension, wherever its text sits in the path. So .flv anywhere beats a trailing .webm,
  // the videoplayback and get_video paths give flv, and some site names in the path or host give
  // flv or avi. Among the plain extensions, mp3 beats mp4, which beats wmv, then mov and avi.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/a/clip.FLV?x=.mp4", "http://h.com", "flv"},
      {"/videoplayback?id=1&type=.mp4", "http://h.com", "flv"},
      {"/get_video?video_id=abc.mp3", "http://h.com", "flv"},
      {"/r/velvetclips.com/x.avi", "http://h.com", "flv"},
      {"/r/VIDEO.DIVXDEN.ORG/x.mp4", "http://h.com", "avi"},
      {"/r/clipcanal.com/x.mp4", "http://h.com", "flv"},
      {"/x.mp4", "http://cdn.NIGHTREELS.net", "flv"},
      {"/x.mp4", "http://www.vidshare.tv", "flv"},
      {"/x.mp3?f=.mp4", "http://h.com", "mp3"},
      {"/x.mp4?f=.wmv", "http://h.com", "mp4"},
      {"/x.wmv?f=.mov", "http://h.com", "wmv"},
      {"/x.mov?f=.avi", "http://h.com", "mov"},
      {"/x.avi?f=.mpg", "http://h.com", "avi"},
      {"/x.mpg", "http://h.com", "mpg"},
      {"/x.mpeg", "http://h.com", "mpeg"},
      {"/x.txt", "http://clipcanal.com", ""},
      // Today's media types name a file that only their own rule accepts; what the designed rules
      // accept keeps its designed extension.
      {"/x.ogg", "http://clipcanal.com", "ogg"},
      {"/a/clip.WEBM?x=1", "http://h.com", "webm"},
      {"/videoplayback/clip.opus", "http://h.com", "opus"},
      {"/x.mpeg/clip.mkv", "http://h.com", "mkv"},
      {"/x.flv.webm", "http://h.com", "flv"},
      {"/x.webm.part", "http://h.com", ""},
      {"/watch", "http://www.velvetclips.com", ""},
  };
  // At the end, a name ending in .part gives nothing, and the velvetclips host with the path
  // /watch gives nothing either.
  for (const auto& [path, host, extension] : cases) EXPECT_EQ(SourceExtensionOf(path, host), extension) << path;
}

// What a row read back from the store may name in the video folder: the names the program gives
// and nothing that merely looks like one or could lead out of the folder.
TEST(OwnDownloadNameTest, OnlyNamesTheProgramGivesCount) {
  // The NUL case is built with an explicit length of 10 so the NUL and the bytes after it stay in
  // the name. Accepted names are QX and digits, then an optional counter such as (2) and dot
  // suffixes; each suffix may be empty and may carry its own counter.
  const std::tuple<std::string, bool> cases[] = {
      {"QX0.flv", true},
      {"QX12 (2).mp4", true},
      {"QX3.", true},
      {"QX3 (2).parts", true},
      {"QX3 (2).video (2).ts", true},
      {"QX5.audio.mp4", true},
      {"QX", false},
      {"QX.flv", false},
      {"QXa.flv", false},
      {"qx1.flv", false},
      {"QX1/../victim", false},
      {"QX1 (2", false},
      {"QX1 ().flv", false},
      {"QX1 (2)x", false},
      {"QX1.fl-v", false},
      {"QX1.flv ", false},
      {std::string("QX1.flv\0/x", 10), false},
      {"QX1.flv.merging/..", false},
  };
  for (const auto& [name, own] : cases) EXPECT_EQ(isOwnDownloadName(name), own) << name;
}

TEST(OwnDownloadNameTest, FilesAndPiecesFoldersOnlyDirectlyInsideTheVideoFolder) {
  const std::string video = "/prog/video/";
  // A file counts only directly inside the folder as given: a .parts name is a pieces folder, not
  // a file, and nothing inside one counts. An empty folder accepts nothing, and a bare prefix
  // match such as /prog/videoQX1.flv against /prog/video is not enough.
  EXPECT_TRUE(isOwnDownloadFile("/prog/video/QX1.flv", video));
  EXPECT_FALSE(isOwnDownloadFile("/prog/video/QX1.parts", video));
  EXPECT_FALSE(isOwnDownloadFile("/prog/video/QX1.parts/QX2.flv", video));
  EXPECT_FALSE(isOwnDownloadFile("/prog/videoQX1.flv", "/prog/video"));
  EXPECT_FALSE(isOwnDownloadFile("/prog/QX1.flv", video));
  EXPECT_FALSE(isOwnDownloadFile("/prog/video/QX1.flv", ""));
  EXPECT_TRUE(isOwnPartsFolder("/prog/video/QX1 (2).parts", video));
  EXPECT_FALSE(isOwnPartsFolder("/prog/video/QX1.flv", video));
  // A path that climbs out with .. is rejected even when its last name looks like a pieces folder.
  EXPECT_FALSE(isOwnPartsFolder("/prog/video/../QX1.parts", video));
}

TEST(OwnOutputNameTest, TheDisplayNameTakenNumbersAndTheFormatsExtension) {
  // A name counts only when it is the display name, any number of counters like (2), and exactly
  // the format's extension. So clipper.avi is not clip's, and with an empty display name nothing
  // counts.
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"clip.avi", "clip", true},         {"clip (2).avi", "clip", true},
      {"clip (2) (3).avi", "clip", true}, {"clip (2).avi", "clip (2)", true},
      {"clip.mp4", "clip", false},        {"clip.avi.avi", "clip", false},
      {"clipper.avi", "clip", false},     {".avi", "", false},
      {"id_rsa", "id_rsa", false},
  };
  for (const auto& [name, displayName, own] : cases) {
    EXPECT_EQ(isOwnOutputName(name, displayName, "avi"), own) << name << " of " << displayName;
  }
}

class JobNamingTest : public SelectionTest {
 protected:
  // Both helpers rewrite the one detection_ member and clear the other kind's fields, so an HTTP
  // detection never carries a tcUrl and an RTMP one never carries a host or path; a reference
  // returned earlier sees the rewrite.
  const Detection& httpDetection(std::string host, std::string path) {
    detection_.host = std::move(host);
    detection_.path = std::move(path);
    detection_.rtmpTcUrl.clear();
    return detection_;
  }
  const Detection& rtmpDetection(std::string tcUrl) {
    detection_.host.clear();
    detection_.path.clear();
    detection_.rtmpTcUrl = std::move(tcUrl);
    return detection_;
  }

 private:
  Detection detection_;
};

TEST_F(JobNamingTest, HttpJobsAreNamedAfterSlotSiteAndSelection) {
  // Format 1 makes the output .avi. The download is QX, the slot and the source extension in the
  // video folder, and the default display name is the site name, _video_ and the slot, keeping the
  // host's capitals.
  SelectFormat(1);
  const JobNames names = nameNewJob(httpDetection("http://www.Tube.com", "/v/clip.mp4"), 7, "(Use default name)");
  EXPECT_EQ(names.sourceExt, "mp4");
  EXPECT_EQ(names.downloadPath, "/prog/video/QX7.mp4");
  EXPECT_EQ(names.displayName, "Tube_video_7");
  EXPECT_EQ(names.outputPath, "/prog/video/Tube_video_7.avi");
  EXPECT_EQ(names.convertTemplate, FormatTable[1].commandTemplate);

  const JobNames unknown = nameNewJob(httpDetection("http://h.com", "/stream"), 12, "My clip");
  EXPECT_EQ(unknown.displayName, "My clip");
}

// A file no rule names keeps a media type of its own name; nothing ends in a bare dot.
TEST_F(JobNamingTest, AFileNoRuleNamesKeepsItsOwnMediaTypeOrBin) {
  // The extension comes from the path's last name, lowercased and without its query; with none, or
  // just a bare dot, the file gets .bin, and every result must still pass isOwnDownloadFile.
  const std::pair<const char*, const char*> cases[] = {
      {"/live/live00590.ts", "/prog/video/QX4.ts"},
      {"/v/CLIP.M4V?x=1", "/prog/video/QX4.m4v"},
      {"/stream", "/prog/video/QX4.bin"},
      {"/get.php?id=3", "/prog/video/QX4.bin"},
      {"/x.", "/prog/video/QX4.bin"},
  };
  for (const auto& [path, download] : cases) {
    const JobNames names = nameNewJob(httpDetection("http://h.com", path), 4, "(Use default name)");
    EXPECT_EQ(names.downloadPath, download) << path;
    EXPECT_TRUE(isOwnDownloadFile(names.downloadPath, "/prog/video/")) << path;
  }
}

TEST_F(JobNamingTest, RtmpJobsAreFlvAndNamedAfterTheService) {
  // Folder choice 1 sends the output to the desktop with row 0's wmv extension. The RTMP job
  // downloads as flv and is named RTMP, while a tcUrl holding .HULU.com gives Hulu even with a
  // numeric host.
  SelectOutputFolder(1);
  const JobNames rtmp = nameNewJob(rtmpDetection("rtmp://fms.example.com/app"), 3, "(Use default name)");
  EXPECT_EQ(rtmp.sourceExt, "flv");
  EXPECT_EQ(rtmp.downloadPath, "/prog/video/QX3.flv");
  EXPECT_EQ(rtmp.displayName, "RTMP_video_3");
  EXPECT_EQ(rtmp.outputPath, "/home/u/Desktop/RTMP_video_3.wmv");
  EXPECT_EQ(nameNewJob(rtmpDetection("rtmp://10.0.0.1:1935/ondemand?x.HULU.com"), 4, "(Use default name)").displayName,
            "Hulu_video_4");
}

TEST_F(JobNamingTest, OnlyTheExactDefaultTextAsksForTheDefaultName) {
  // The marker must match exactly: a change of case or a leading or trailing space makes it an
  // ordinary typed name.
  const Detection& http = httpDetection("http://www.site.com", "/a.flv");
  for (const char* typed : {"(use default name)", "(Use default name) ", " (Use default name)"}) {
    EXPECT_EQ(nameNewJob(http, 0, typed).displayName, typed);
  }
  EXPECT_EQ(nameNewJob(http, 0, "(Use default name)").displayName, "site_video_0");
}

// Plain captured requests, requests read through the key log and the browser's (without a page
// title) hold their scheme and Host value alike: the default name never spells either scheme nor a
// port's colon.
TEST_F(JobNamingTest, EverySourceNamesAVideoAfterItsHostAlone) {
  const std::tuple<const char*, const char*> cases[] = {
      {"http://www.clipharbor.com", "clipharbor_video_2"},
      {"https://www.clipharbor.com", "clipharbor_video_2"},
      {"https://clipharbor.test", "clipharbor_video_2"},
      {"http://clipharbor.test:8080", "clipharbor_video_2"},
      {"https://localhost:8443", "localhost_video_2"},
      {"https://[::1]:8443", "::1_video_2"},
      {"http://[2001:db8::7]", "2001:db8::7_video_2"},
      {"HTTPS://cdn.clipharbor.com:443", "clipharbor_video_2"},
  };
  for (const auto& [host, name] : cases) {
    EXPECT_EQ(nameNewJob(httpDetection(host, "/v.mp4"), 2, "(Use default name)").displayName, name) << host;
  }
}

TEST_F(JobNamingTest, ASniffedHostCannotLeadTheDefaultNameOutOfTheOutputFolder) {
  // Slashes, double quotes, backslashes, control bytes and the dots that open a label all leave
  // the sniffed host. The outputPath check confirms the name lands as one file directly in the
  // video folder.
  const std::tuple<const char*, const char*> cases[] = {
      {"http://x./../../etc/cron.d/y.z", "etccron.dy_video_2"},
      {"http://a.\"evil\\\" -y /tmp/o.z", "evil -y tmpo_video_2"},
      {"http://a.b\x01\x1f\x7f.c", "b_video_2"},
      {"http://a.../.b.c", "b_video_2"},
  };
  for (const auto& [host, name] : cases) {
    const JobNames names = nameNewJob(httpDetection(host, "/v.flv"), 2, "(Use default name)");
    EXPECT_EQ(names.displayName, name) << host;
    EXPECT_EQ(names.outputPath, "/prog/video/" + std::string(name) + ".wmv");
  }
  // The site part is cut so the whole name fits MaxNameBytes: _video_2 is 8 bytes, so the 300 x's
  // become MaxNameBytes - 8 of them.
  const std::string longHost = "http://www." + std::string(300, 'x') + ".com";
  EXPECT_EQ(nameNewJob(httpDetection(longHost, "/v.flv"), 2, "(Use default name)").displayName,
            std::string(MaxNameBytes - 8, 'x') + "_video_2");
}

// A Host may spell the site's name with percent escapes: the default name reads as people write
// it, and an escape that would lead the file out of its folder or disguise its name stays as written.
TEST_F(JobNamingTest, ADefaultNameReadsTheSitesNameAsPeopleWriteIt) {
  const std::tuple<const char*, const char*> cases[] = {
      {"http://www.%E8%A7%86%E9%A2%91.test", "\u89C6\u9891_video_2"},  // "video" in Chinese
      {"http://x.%2F..%2F%2E%2E%5Cetc.z", "%2F%2F%5Cetc_video_2"},
      {"http://a.%2E%2E.z", "_video_2"},
      {"http://a.%E2%80%AEgpj%00%0A.z", "%E2%80%AEgpj%00%0A_video_2"},
      {"http://a.%C0%AF%E8%A7.z", "%C0%AF%E8%A7_video_2"},
  };
  // The first host decodes to two Chinese characters. In the others, escapes of a slash,
  // backslash, control, format character or broken UTF-8 stay as written. Escaped dots go like
  // plain ones, which leaves a.%2E%2E.z with an empty site part.
  for (const auto& [host, name] : cases) {
    const JobNames names = nameNewJob(httpDetection(host, "/v.flv"), 2, "(Use default name)");
    EXPECT_EQ(names.displayName, name) << host;
    EXPECT_EQ(names.outputPath, "/prog/video/" + std::string(name) + ".wmv");
  }
}

// A typed name is cleaned as a default name is: it stays one file in the output folder and one
// argument of the encoder's command line. What leaves nothing usable gets the default name.
TEST_F(JobNamingTest, TypedNamesStayOneFileNameInTheOutputFolder) {
  const std::string accent = "\xc3\xa9";  // two bytes of UTF-8
  // Leading dots, slashes, zero-width characters, double quotes and control bytes are dropped
  // while inner and trailing dots stay, and when nothing is left the default site_video_0 is used.
  // The last two cases hold only with MaxNameBytes at 200: 198 a's and the two-byte character fill
  // it exactly, so the b after them is cut.
  const std::tuple<std::string, std::string> cases[] = {
      {"../../x", "x"},
      {"....escapeme", "escapeme"},
      {".hidden.name.", "hidden.name."},
      {"/.x", "x"},
      {"\u200B.x", "x"},
      {"/etc/cron.d/job", "etccron.djob"},
      {"x.wav\" -t 1 -f wav \"injected", "x.wav -t 1 -f wav injected"},
      {"line\nbreak\x1b[2J\x7f", "linebreak[2J"},
      {"", "site_video_0"},
      {".", "site_video_0"},
      {"..", "site_video_0"},
      {"/\"\t", "site_video_0"},
      {"...", "site_video_0"},
      {"./..", "site_video_0"},
      {std::string(300, 'a'), std::string(MaxNameBytes, 'a')},
      // 199 bytes and then a character of two: it does not fit and goes whole.
      {std::string(199, 'a') + accent + "b", std::string(199, 'a')},
      {std::string(198, 'a') + accent + "b", std::string(198, 'a') + accent},
  };
  const Detection& http = httpDetection("http://www.site.com", "/a.flv");
  for (const auto& [typed, name] : cases) {
    const JobNames names = nameNewJob(http, 0, typed);
    EXPECT_EQ(names.displayName, name) << typed;
    EXPECT_EQ(names.outputPath, "/prog/video/" + name + ".wmv") << typed;
  }
}

// A name must show as what it is: no character may reorder, hide or break it when the list, a
// file manager or a terminal shows it. Every format character goes, with the line and paragraph
// separators and the C1 controls; text that is not well-formed UTF-8 loses the bytes that start no
// character, so no lenient reader can join them into one of those characters.
TEST_F(JobNamingTest, NamesLoseEveryCharacterThatCouldDisguiseThem) {
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {"right-to-left override", "Holiday \u202Egpj.exe", "Holiday gpj.exe"},
      {"leading paragraph separator", "\u2029clip", "clip"},
      {"line separator", "a\u2028b", "ab"},
      {"marks, embeddings, isolates", "\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u061Cx", "x"},
      {"zero-width and invisible characters", "a\u200B\u200C\u200D\u2060\u2064\uFEFF\u00ADb", "ab"},
      {"other format characters", "\u0600\u0605\u06DD\u070F\u180E\u206F\uFFF9\uFFFBx", "x"},
      {"beyond the first plane", "\U000110BD\U0001D173\U0001D17A\U000E0001\U000E0041\U000E007Fx", "x"},
      {"C1 controls", "a\u0085b\u009Bc", "abc"},
      {"neighbours that are shown", "\u00AC\u2027\u202F\u2070\uFEFE\U000E0080x",
       "\u00AC\u2027\u202F\u2070\uFEFE\U000E0080x"},
      {"right-to-left override in four bytes (overlong)",
       "a\xF0\x82\x80\xAE"
       "b",
       "ab"},
      {"paragraph separator cut short, then a letter",
       "a\xE2\x80"
       "b",
       "ab"},
      {"stray continuation bytes",
       "a\x80\xAE"
       "b",
       "ab"},
      {"surrogate and bytes beyond U+10FFFF",
       "a\xED\xA0\x80\xF4\x90\x80\x80\xF5\xFF"
       "b",
       "ab"},
      {"Latin-1 byte", "caf\xE9", "caf"},
  };
  const Detection& http = httpDetection("http://www.site.com", "/a.flv");
  for (const auto& [name, typed, expected] : cases) {
    EXPECT_EQ(nameNewJob(http, 0, typed).displayName, expected) << name;
  }
  // When every character is removed, the default name is used; a sniffed host loses the same
  // characters before it is named.
  EXPECT_EQ(nameNewJob(http, 0, "\u202E\u2029").displayName, "site_video_0") << "nothing left: the default name";
  EXPECT_EQ(nameNewJob(httpDetection("http://www.\u202Eelif.com", "/a.flv"), 0, "(Use default name)").displayName,
            "elif_video_0");
}

// Any absolute folder may be chosen, one whose name holds double quotes too: its output path
// stays one argument of the encoder and adds no option to it.
TEST_F(JobNamingTest, AChosenFolderWithDoubleQuotesStaysInsideTheOutputArgument) {
  // The chosen folder holds quotes and text that looks like encoder options; it is kept verbatim
  // in the output path.
  const std::string folder = "/tmp/p2/a.wav\" -f wav \"/victim/precious.txt\" -f null \"";
  chooserAnswers(folder);
  SelectOutputFolder(SpecifyFolderChoice);
  // Row 23 is the WAV row, whose template has no $$MUTE$$, so the expected arguments are just -i,
  // the input, -y and the output.
  SelectFormat(23);
  const JobNames names = nameNewJob(httpDetection("http://h.com", "/v/clip.mp4"), 0, "Wedding");
  EXPECT_EQ(names.outputPath, folder + "/Wedding.wav");
  const std::string line =
      "codec.dll" + ExpandTemplate(names.convertTemplate, names.downloadPath, names.outputPath, KeepAudio);
  EXPECT_EQ(sys::splitCommandLine(line),
            (std::vector<std::string>{"codec.dll", "-i", names.downloadPath, "-y", names.outputPath}));
}

}  // namespace
}  // namespace quillix
