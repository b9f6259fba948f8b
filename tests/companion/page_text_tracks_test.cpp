// The subtitle files a page names for its video (its <track> elements): what a message may bring
// of them, and how they reach the video's detection and job, whether the extension knew them when
// it handed the video over or heard of them later.
#include "base/page_text_tracks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "capture/detection_table.h"
#include "capture/joined_text_tracks.h"
#include "capture/known_streams.h"
#include "capture/paired_tracks.h"
#include "companion/browser_detection.h"
#include "companion/browser_message.h"
#include "engine/job_table.h"
#include "engine/offer.h"
#include "platform/sys/time_service.h"

namespace quillix::companion {
namespace {

// "url|language|label|default" for each track, to compare in one line.
std::vector<std::string> described(const std::vector<PageTextTrack>& tracks) {
  // One "url|language|label|default" string per track, in order, with the flag written as 1 or 0.
  std::vector<std::string> lines;
  for (const PageTextTrack& t : tracks)
    lines.push_back(t.url + "|" + t.language + "|" + t.label + "|" + (t.isDefault ? "1" : "0"));
  return lines;
}

// The tracks a media message with this "textTracks" member (JSON) keeps; nothing when the
// message itself is refused.
std::optional<std::vector<std::string>> tracksTaken(const std::string& list) {
  // The list is spliced in as raw JSON, so a case can supply any value for textTracks, not only a
  // list.
  const BrowserMessage parsed = parseBrowserMessage(
      R"({"type":"media","url":"https://v.test/clip.mp4","method":"GET","status":200,"headers":{"Cookie":"s=1"},)"
      R"("textTracks":)" +
      list + "}");
  const auto* request = std::get_if<BrowserRequest>(&parsed);
  // A refused message gives nullopt; an unusable textTracks member instead leaves an accepted
  // message with an empty list, as the "not a list" case expects.
  if (request == nullptr) return std::nullopt;
  return described(request->textTracks);
}

// Wraps members as a one-element list: track("\"url\":\"x\"") gives [{"url":"x"}].
std::string track(const std::string& members) { return "[{" + members + "}]"; }

TEST(TextTrackMessageTest, KeepsEachFileWithinItsRulesAndDropsOnlyTheOthers) {
  const std::string url = R"("url":"https://s.test/en.vtt")";
  const std::string longUrl = "https://s.test/" + std::string(MaxTextTrackUrlBytes - 19, 'a') + ".vtt";
  struct Case {
    const char* name;
    std::string list;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"every member",
       track(url + R"(,"language":"en","label":"English","default":true)"),
       {"https://s.test/en.vtt|en|English|1"}},
      {"only the URL", track(url), {"https://s.test/en.vtt|und||0"}},
      {"a region in the language", track(url + R"(,"language":"pt-BR")"), {"https://s.test/en.vtt|pt-BR||0"}},
      {"a language that is no tag", track(url + R"(,"language":"../en")"), {"https://s.test/en.vtt|und||0"}},
      {"an underscore in the language", track(url + R"(,"language":"en_US")"), {"https://s.test/en.vtt|und||0"}},
      {"a language of 64 bytes",
       track(url + R"(,"language":")" + std::string(64, 'x') + "\""),
       {"https://s.test/en.vtt|" + std::string(64, 'x') + "||0"}},
      {"a language of 65 bytes", track(url + R"(,"language":")" + std::string(65, 'x') + "\""), {}},
      {"a label of 256 bytes",
       track(url + R"(,"label":")" + std::string(254, 'l') + "\\u00e9\""),
       {"https://s.test/en.vtt|und|" + std::string(254, 'l') + "\xc3\xa9|0"}},
      {"a label of 257 bytes", track(url + R"(,"label":")" + std::string(255, 'l') + "\\u00e9\""), {}},
      {"a control character in the label", track(url + R"(,"label":"Eng\u0007lish")"), {}},
      {"a line break in the language", track(url + R"(,"language":"en\n")"), {}},
      {"a label that is no text", track(url + R"(,"label":{"text":"x"})"), {}},
      {"a default that is no flag", track(url + R"(,"default":"yes")"), {}},
      {"a default of 1", track(url + R"(,"default":1)"), {}},
      {"a URL of 8 KiB", track(R"("url":")" + longUrl + "\""), {longUrl + "|und||0"}},
      {"a URL beyond 8 KiB", track(R"("url":")" + longUrl + "a\""), {}},
      {"no URL", track(R"("language":"en")"), {}},
      {"a relative URL", track(R"("url":"/en.vtt")"), {}},
      {"a file URL", track(R"("url":"file:///etc/passwd")"), {}},
      {"a data URL", track(R"("url":"data:text/vtt,WEBVTT")"), {}},
      {"a blob URL", track(R"("url":"blob:https://s.test/1")"), {}},
      {"a URL with credentials", track(R"("url":"https://u:p@s.test/en.vtt")"), {}},
      {"a line break in the URL", track(R"("url":"https://s.test/en.vtt\r\nX: 1")"), {}},
      {"not an object", R"(["https://s.test/en.vtt"])", {}},
      {"not a list", R"({"url":"https://s.test/en.vtt"})", {}},
      {"a bad file between good ones",
       R"([{"url":"https://s.test/en.vtt","language":"en"},{"url":"ftp://s.test/x.vtt"},)"
       R"({"url":"http://s.test/fr.vtt","language":"fr","label":"Français"}])",
       {"https://s.test/en.vtt|en||0",
        "http://s.test/fr.vtt|fr|Fran\xc3\xa7"
        "ais|0"}},
      {"a file named twice keeps its first description",
       R"([{"url":"https://s.test/en.vtt","label":"First"},{"url":"https://s.test/en.vtt","label":"Second"}])",
       {"https://s.test/en.vtt|und|First|0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tracksTaken(c.list), c.kept) << c.name;

  // Twenty tracks, 0.vtt to 19.vtt, joined by commas with none before the first.
  std::string many = "[";
  for (int n = 0; n < 20; ++n)
    many += std::string(n == 0 ? "" : ",") + R"({"url":"https://s.test/)" + std::to_string(n) + R"(.vtt"})";
  const std::optional<std::vector<std::string>> kept = tracksTaken(many + "]");
  ASSERT_TRUE(kept);
  // The cap is MaxPageTextTracks; with sixteen, the last one kept is 15.vtt.
  ASSERT_EQ(kept->size(), MaxPageTextTracks);
  EXPECT_EQ(kept->back(), "https://s.test/15.vtt|und||0") << "the first sixteen are kept";
}

// A note of files named later names its tab and video as the popup's questions do, and carries
// nothing else; a note left without a file to take is refused whole.
TEST(TextTrackMessageTest, ANoteNamesItsTabAndVideoAndAtLeastOneFile) {
  // A note must keep at least one file. A media message, by contrast, merely loses its tracks when
  // its list is empty or bad.
  const std::string tracks = R"("textTracks":[{"url":"https://s.test/en.vtt","language":"en"}])";
  struct Case {
    std::string json;
    std::string expected;  // "note TAB URL TRACKS" or the refusal's reason
  };
  // A missing or negative tabId, a non-http URL, an extra member such as headers, or a list with
  // nothing usable each refuse the note whole, with the reason shown.
  const std::vector<Case> cases = {
      {R"({"type":"textTracks","tabId":7,"url":"https://v.test/clip.mp4",)" + tracks + "}",
       "note 7 https://v.test/clip.mp4 1"},
      {R"({"type":"textTracks","url":"https://v.test/clip.mp4",)" + tracks + "}", "tabId is not a tab's number"},
      {R"({"type":"textTracks","tabId":-7,"url":"https://v.test/clip.mp4",)" + tracks + "}",
       "tabId is not a tab's number"},
      {R"({"type":"textTracks","tabId":7,"url":"chrome://settings",)" + tracks + "}",
       "only http and https URLs are taken"},
      {R"({"type":"textTracks","tabId":7,"url":"https://v.test/clip.mp4","headers":{},)" + tracks + "}",
       "the note carries an unknown member"},
      {R"({"type":"textTracks","tabId":7,"url":"https://v.test/clip.mp4"})",
       "the note names no subtitle file that can be taken"},
      {R"({"type":"textTracks","tabId":7,"url":"https://v.test/clip.mp4","textTracks":[{"url":"ftp://s.test/a"}]})",
       "the note names no subtitle file that can be taken"},
  };
  for (const Case& c : cases) {
    const BrowserMessage parsed = parseBrowserMessage(c.json);
    std::string got;
    // If the message is neither a note nor a refusal, got stays empty and matches no expectation.
    if (const auto* note = std::get_if<TextTracksNote>(&parsed)) {
      got = "note " + std::to_string(note->tabId) + " " + note->url + " " + std::to_string(note->tracks.size());
    }
    if (const auto* refusal = std::get_if<Refusal>(&parsed)) got = refusal->reason;
    EXPECT_EQ(got, c.expected) << c.json;
  }
}

PageTextTrack subtitles(const std::string& language) {
  return {"https://s.test/" + language + ".vtt", language, language + " subtitles", false};
}

BrowserRequest videoRequest(int64_t tabId, const std::string& url, const std::string& type,
                            std::vector<PageTextTrack> tracks) {
  BrowserRequest r;
  r.url = url;
  r.method = "GET";
  r.status = 200;
  // The content type tells the video from the sound in the pairing test below.
  r.contentType = type;
  r.contentLength = 5'000'000;
  r.tabId = tabId;
  r.textTracks = std::move(tracks);
  return r;
}

class PageTextTrackIntakeTest : public ::testing::Test {
 protected:
  static constexpr int64_t Tab = 3;
  const std::string clip = "https://v.test/clip.mp4";

  // Also called again at the start of each loop round in the tests below. Each round therefore
  // starts with no detections, no known streams, no open offer and every job Free, while TearDown
  // runs once after the whole test.
  void SetUp() override {
    clearDetections();
    forgetKnownStreams();
    OfferOpen = false;
    for (DownloadJob& job : JobTable) job.state.store(static_cast<int32_t>(JobState::Free));
    sys::setTimeSpeedUp(100);
  }
  void TearDown() override {
    DropOffer();
    sys::setTimeSpeedUp(1);
  }

  // Takes the offer of the one pending detection once no partner track may come.
  static int takeTheOffer() {
    // Waits 100 ms past the pairing window so the video is no longer held back for a partner track
    // and can be taken.
    sys::sleepMs(TrackPairingMs + 100);
    const std::optional<int> row = TakeNextDetection();
    EXPECT_TRUE(row);
    // Yields row 0 when nothing was taken, after the failed expectation is recorded.
    return row.value_or(0);
  }

  static std::vector<std::string> pendingTracks() {
    for (const Detection& row : DetectionTable) {
      // The first row with an offer pending is read. The sentinel string when there is none makes
      // a comparison fail visibly instead of matching an empty list.
      if (row.offerPending.load() == 1) return described(row.pageTextTracks);
    }
    return {"no pending detection"};
  }

  static bool join(int64_t tabId, const std::string& url, std::vector<PageTextTrack> tracks) {
    return joinTextTracks(TextTracksNote{tabId, url, std::move(tracks)});
  }
};

// The files the message brought travel with the detection into the job that downloads it.
TEST_F(PageTextTrackIntakeTest, AVideosMessageWithFilesGivesADetectionAndAJobWithThem) {
  PageTextTrack english = subtitles("en");
  english.isDefault = true;
  // English is the default track, so its flag of 1 must survive into the job.
  ASSERT_TRUE(offerBrowserRequest(videoRequest(Tab, clip, "video/mp4", {english, subtitles("de")})));
  EXPECT_EQ(pendingTracks(), described({english, subtitles("de")}));
  takeTheOffer();
  const std::optional<int> slot = AcceptOffer("(Use default name)");
  ASSERT_TRUE(slot);
  // The job copies the detection's tracks in message order.
  EXPECT_EQ(described(JobTable[*slot].pageTextTracks), described({english, subtitles("de")}));
}

// A file the page names later joins its tab's video wherever that video is by then: a detection
// waiting for its offer takes it into its request; one on offer, accepted or dismissed keeps it
// aside, and its job's files are its own followed by those.
TEST_F(PageTextTrackIntakeTest, AFileNamedLaterJoinsTheTabsVideoWhereverItIs) {
  enum class Stage { Pending, OnOffer, Accepted };
  // Each stage joins at a different point: before the offer is taken, while it is on offer, or
  // after acceptance.
  for (const Stage stage : {Stage::Pending, Stage::OnOffer, Stage::Accepted}) {
    SCOPED_TRACE(static_cast<int>(stage));
    SetUp();
    ASSERT_TRUE(offerBrowserRequest(videoRequest(Tab, clip, "video/mp4", {subtitles("en")})));
    std::optional<int> slot;
    if (stage != Stage::Pending) takeTheOffer();
    if (stage == Stage::Accepted) slot = AcceptOffer("(Use default name)");
    // Succeeds because fr is new, even though en is already known; the repeat then fails for fr
    // alone.
    EXPECT_TRUE(join(Tab, clip, {subtitles("en"), subtitles("fr")}));
    EXPECT_FALSE(join(Tab, clip, {subtitles("fr")})) << "a file joined once is not joined again";
    if (stage == Stage::Pending) takeTheOffer();
    if (stage != Stage::Accepted) slot = AcceptOffer("(Use default name)");
    ASSERT_TRUE(slot);
    const DownloadJob& job = JobTable[*slot];
    const std::vector<std::string> both = described({subtitles("en"), subtitles("fr")});
    // Only a join before the offer reaches the request, giving the job two tracks. At a later
    // stage the job keeps its one and fr is held aside under its seenKey.
    EXPECT_EQ(described(job.pageTextTracks).size(), stage == Stage::Pending ? 2U : 1U);
    // pageTextTracksOfJob appends the files held aside under the key to the job's own, giving en
    // then fr at every stage.
    EXPECT_EQ(described(pageTextTracksOfJob(job.pageTextTracks, job.seenKey)), both);
    // Frees the slot before the next round, whose SetUp clears the tables again.
    JobTable[*slot].state.store(static_cast<int32_t>(JobState::Free));
  }
}

TEST_F(PageTextTrackIntakeTest, AFileJoinsOnlyTheVideoOfItsOwnTabAndRequest) {
  ASSERT_TRUE(offerBrowserRequest(videoRequest(Tab, clip, "video/mp4", {})));
  // Neither another tab nor another URL of the same tab takes the file, so the pending detection
  // stays without tracks.
  EXPECT_FALSE(join(Tab + 1, clip, {subtitles("en")})) << "another tab";
  EXPECT_FALSE(join(Tab, "https://v.test/other.mp4", {subtitles("en")})) << "another video of the tab";
  EXPECT_EQ(pendingTracks(), std::vector<std::string>{});
  EXPECT_TRUE(join(Tab, clip, {subtitles("en")}));
  EXPECT_EQ(pendingTracks(), described({subtitles("en")}));
}

// A page that plays its video and its sound as two files names its subtitles for the one video
// both make, whichever file brought them.
TEST_F(PageTextTrackIntakeTest, PairedVideoAndSoundFilesKeepThePagesFilesOfBoth) {
  const std::string video = "https://v.test/video.mp4", audio = "https://v.test/audio.m4a";
  for (const bool audioFirst : {false, true}) {
    SetUp();
    const BrowserRequest videoFile = videoRequest(Tab, video, "video/mp4", {subtitles("en")});
    const BrowserRequest audioFile = videoRequest(Tab, audio, "audio/mp4", {subtitles("en"), subtitles("es")});
    // The two requests arrive in either order, and in both the pending detection holds en once
    // followed by es.
    offerBrowserRequest(audioFirst ? audioFile : videoFile);
    offerBrowserRequest(audioFirst ? videoFile : audioFile);
    EXPECT_EQ(pendingTracks(), described({subtitles("en"), subtitles("es")})) << "audio first: " << audioFirst;
  }
}

TEST_F(PageTextTrackIntakeTest, AVideoTakesAtMostSixteenFilesAndFewKeysKeepFilesAside) {
  ASSERT_TRUE(offerBrowserRequest(videoRequest(Tab, clip, "video/mp4", {})));
  // Twenty joins of distinct files; results are ignored because the later ones meet the cap.
  for (int n = 0; n < 20; ++n) join(Tab, clip, {subtitles("x" + std::to_string(n))});
  EXPECT_EQ(pendingTracks().size(), MaxPageTextTracks);

  {
    // joinTextTracksToKey is called under the detection lock. MaxKeysWithJoinedTextTracks + 1 keys
    // each get twenty files, one key more than is kept.
    const std::lock_guard lock(detectionLock());
    for (size_t key = 0; key <= MaxKeysWithJoinedTextTracks; ++key) {
      for (int n = 0; n < 20; ++n)
        joinTextTracksToKey("key" + std::to_string(key), {subtitles("x" + std::to_string(n))});
    }
  }
  // key1 survives with the capped number of files; key0, joined to first, was pushed out by the
  // last key.
  EXPECT_EQ(pageTextTracksOfJob({}, "key1").size(), MaxPageTextTracks);
  EXPECT_TRUE(pageTextTracksOfJob({}, "key0").empty()) << "the key joined to least recently gives way";
}

// A video offered again is judged from its kept request, which holds the files named later.
TEST_F(PageTextTrackIntakeTest, AVideoOfferedAgainHasTheFilesNamedAfterItsFirstOffer) {
  ASSERT_TRUE(offerBrowserRequest(videoRequest(Tab, clip, "video/mp4", {subtitles("en")})));
  takeTheOffer();
  // The offer is dismissed before the file is named, so the join must reach the kept request
  // rather than a pending row.
  DropOffer();
  ASSERT_TRUE(join(Tab, clip, {subtitles("it")}));
  const std::vector<ListedVideo> listed = listTabVideos(Tab);
  ASSERT_FALSE(listed.empty());
  // The tab has one listed video here, the clip; offering it again makes a new pending detection
  // from the kept request.
  ASSERT_TRUE(offerTabVideoAgain(Tab, listed.back().video.id));
  EXPECT_EQ(pendingTracks(), described({subtitles("en"), subtitles("it")}));
}

}  // namespace
}  // namespace quillix::companion
