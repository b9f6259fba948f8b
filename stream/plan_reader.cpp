#include "stream/plan_reader.h"

#include <algorithm>
#include <chrono>

#include "stream/dash_manifest.h"
#include "stream/hls_playlist.h"
#include "stream/plan_limits.h"

namespace quillix::stream {
namespace {

// A longer playlist or manifest is refused by its reader, so no more of it is fetched.
constexpr size_t TextLimit = kMaxPlaylistBytes;
// A subtitle playlist is tried a few times only: the picture goes on without it, and a live
// reload asks for it again.
constexpr int TextTrackRetries = 2;

int64_t nowUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Video and audio read from two media playlists make one plan; it is live while either is.
StreamPlan joinPlans(StreamPlan video, StreamPlan audio) {
  for (Track& track : audio.tracks) video.tracks.push_back(std::move(track));
  video.live = video.live || audio.live;
  if (audio.reloadSeconds > 0) {
    video.reloadSeconds =
        video.reloadSeconds > 0 ? std::min(video.reloadSeconds, audio.reloadSeconds) : audio.reloadSeconds;
  }
  return video;
}

// A media playlist named by a master must not be a master again: one that names itself, or two
// that name each other, would be read without end.
PlanReading mediaPlanOf(std::string_view text, const std::string& url, TrackKind kind) {
  HlsReading reading = readHlsPlaylist(text, url, kind);
  if (auto* plan = std::get_if<StreamPlan>(&reading)) return std::move(*plan);
  if (auto* error = std::get_if<PlanError>(&reading)) return *error;
  return PlanError::Malformed;
}

}  // namespace

PlanReader::PlanReader(SegmentFetcher& fetcher, Protocol protocol, std::string url, VariantQuality quality,
                       TextWanted textWanted)
    : fetcher_(fetcher),
      protocol_(protocol),
      url_(std::move(url)),
      quality_(quality),
      textWanted_(std::move(textWanted)) {}

PlanReading PlanReader::read(const std::function<bool()>& stopped) {
  if (protocol_ == Protocol::Hls) return readHls(stopped);
  const std::optional<std::string> text = fetcher_.fetchText(url_, TextLimit, stopped);
  if (!text) return FetchFailed{};
  std::variant<StreamPlan, PlanError> plan = readDashManifest(*text, url_, nowUnixSeconds(), quality_);
  if (auto* error = std::get_if<PlanError>(&plan)) return *error;
  return std::get<StreamPlan>(std::move(plan));
}

std::vector<std::string> PlanReader::playlistUrls() const {
  std::vector<std::string> urls{url_};
  const auto add = [&urls](const std::string& url) {
    if (!url.empty() && std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(url);
  };
  add(videoUrl_);
  add(audioUrl_);
  for (const TextTrack& text : texts_) add(text.playlistUrl);
  return urls;
}

PlanReading PlanReader::readHls(const std::function<bool()>& stopped) {
  if (videoUrl_.empty()) {
    const std::optional<std::string> text = fetcher_.fetchText(url_, TextLimit, stopped);
    if (!text) return FetchFailed{};
    HlsReading reading = readHlsPlaylist(*text, url_, TrackKind::Muxed, quality_);
    if (auto* error = std::get_if<PlanError>(&reading)) return *error;
    if (auto* plan = std::get_if<StreamPlan>(&reading)) {
      videoUrl_ = url_;  // a media playlist: reloads read it again
      return std::move(*plan);
    }
    auto& choice = std::get<HlsVariantChoice>(reading);
    videoUrl_ = choice.videoUrl;
    audioUrl_ = choice.audioUrl;
    variants_.assign(choice.variants.begin(), choice.variants.end());
    chosenVariant_ = choice.chosen;
    texts_ = std::move(choice.subtitles);
  }
  PlanReading video = readMedia(videoUrl_, audioUrl_.empty() ? TrackKind::Muxed : TrackKind::Video, stopped);
  if (!audioUrl_.empty() && std::holds_alternative<StreamPlan>(video)) {
    PlanReading audio = readMedia(audioUrl_, TrackKind::Audio, stopped);
    if (!std::holds_alternative<StreamPlan>(audio)) return audio;
    video = joinPlans(std::get<StreamPlan>(std::move(video)), std::get<StreamPlan>(std::move(audio)));
  }
  if (auto* plan = std::get_if<StreamPlan>(&video)) {
    plan->variants = variants_;
    plan->chosenVariant = chosenVariant_;
    plan->texts = readTexts(stopped);
  }
  return video;
}

// Every rendition is listed; only those the job keeps are fetched and read.
std::vector<TextTrack> PlanReader::readTexts(const std::function<bool()>& stopped) {
  std::vector<TextTrack> texts = texts_;
  for (TextTrack& text : texts) {
    if (textWanted_ && textWanted_(text)) readText(text, stopped);
  }
  return texts;
}

// A subtitle playlist is a media playlist like any other; one with an init section holds
// fragmented MP4 rather than WebVTT files.
void PlanReader::readText(TextTrack& text, const std::function<bool()>& stopped) {
  const std::optional<std::string> playlist =
      fetcher_.fetchText(text.playlistUrl, TextLimit, stopped, TextTrackRetries);
  if (!playlist) return;
  PlanReading reading = mediaPlanOf(*playlist, text.playlistUrl, TrackKind::Muxed);
  auto* plan = std::get_if<StreamPlan>(&reading);
  if (plan == nullptr) return;
  Track& track = plan->tracks.front();
  if (track.container == Container::Mp4 && text.form == TextForm::WebVtt) text.form = TextForm::Mp4WebVtt;
  text.inits = std::move(track.inits);
  text.keys = std::move(track.keys);
  text.segments = std::move(track.segments);
  text.read = true;
}

PlanReading PlanReader::readMedia(const std::string& url, TrackKind kind, const std::function<bool()>& stopped) {
  const std::optional<std::string> text = fetcher_.fetchText(url, TextLimit, stopped);
  if (!text) return FetchFailed{};
  return mediaPlanOf(*text, url, kind);
}

}  // namespace quillix::stream
