#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/subtitle_choice.h"
#include "base/variant_quality.h"
#include "capture/detection_table.h"
#include "engine/media_still.h"
#include "stream/variant_pick.h"

namespace quillix {

// The request of a detection, copied so that a worker can read it while the row is reused, with
// the client that sent it.
struct OfferedRequest : HttpRequestFields, RtmpRequestFields {
  RequestClient client;
  // The file's size the browser saw announced, -1 when unknown.
  int64_t announcedBytes = -1;
};

enum class OfferKind : uint8_t { File, Rtmp, Hls, Dash };

// A language of subtitles on offer: a text track of the stream or one its page names.
struct OfferedSubtitles {
  std::string language;  // as the stream or the page names it
  std::string name;      // their own name for it; may be empty
  bool forced = false;

  bool operator==(const OfferedSubtitles&) const = default;
};

// What the offer dialog says about the video on offer. The request tells the host, the name and
// the kind at once; the rest is learnt from the server and fills in later (or never).
struct OfferFacts {
  std::string host;
  // The host of the audio file merged into a video, when it is another one.
  std::string audioHost;
  // The file name as people write it (readableUrlName), or an RTMP stream's play path.
  std::string fileName;
  OfferKind kind = OfferKind::File;
  // A file's size: the server's answer to the probe tells it, else what the browser saw announced.
  std::optional<int64_t> sizeBytes;
  std::optional<double> seconds;  // a stream's length
  bool live = false;
  // The pictures a stream offers to choose from, and the one its job fetches unless the person
  // picks another.
  std::vector<stream::VariantTraits> variants;
  size_t chosenVariant = 0;
  // The picture size when no variant tells it (read from the still).
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<MediaStill> still;
  // The subtitles on offer: the stream's in its own order (once the server told them), then
  // those the page names.
  std::vector<OfferedSubtitles> subtitles;
  // The address of the other host whose request this is; empty for this machine's own.
  std::string heardFrom;
  // What went wrong while the server was asked, when something did; empty otherwise.
  std::string probeFailure;
};

// One entry of the quality choice: what it reads and what the job is then told to fetch.
struct QualityChoice {
  std::string text;
  VariantQuality quality;
  size_t variant = 0;
};

// One entry of the subtitle choice: what it reads and which languages the job then keeps.
struct SubtitleEntry {
  std::string text;
  SubtitleChoice choice;
};

OfferedRequest copyRequest(const Detection& detection);

// What the request itself tells: host, file (or playlist) name and kind, and a file's size when
// the browser saw it announced.
OfferFacts describeRequest(const OfferedRequest& request);

// The line under the dialog's heading, such as "media.test · clip.m3u8 · HLS · 1:05 · 1280x720":
// host (and the audio's host after a "+" when it is another one), name, kind, the size when known,
// for streams the length and the picture size of the variant that will be fetched, and last
// "heard from 10.0.0.5" when another host sent the request. Characters that would not show as
// themselves are shown escaped (escapedText).
std::string offerLine(const OfferFacts& facts);

// One entry per picture height the stream offers, tallest first, when there are at least two; the
// entry of the best variant asks for the best, the others for their height.
std::vector<QualityChoice> qualityChoices(const OfferFacts& facts);

// "None", one entry per language on offer in the order they come, and "All"; nothing when no
// language is on offer. An entry reads the language's name, the stream's own name for it when
// that says more, and "(forced)" when only forced subtitles come in that language. A language
// that no choice can name (more than a language tag) is kept only by "All".
std::vector<SubtitleEntry> subtitleChoices(const OfferFacts& facts);

// The entry of `choices` the offer starts from: the first one of the locale's language (see
// preselectedSubtitles), else None.
size_t preselectedSubtitleEntry(const std::vector<SubtitleEntry>& choices, std::string_view localeName);

// The locale the person reads messages in: the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty, as the C library looks them up; empty when none is.
std::string messagesLocale();

}  // namespace quillix
