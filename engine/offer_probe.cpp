#include "engine/offer_probe.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/known_streams.h"
#include "capture/query_piece.h"
#include "engine/http_download_thread.h"
#include "engine/page_header_lines.h"
#include "engine/probe_slots.h"
#include "platform/http/http_session.h"
#include "platform/http/http_status.h"
#include "rtmp/rtmp_sample.h"
#include "stream/plan_reader.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Cancelled = std::function<bool()>;

constexpr size_t SampleBytes = 1 << 20;
constexpr int32_t RtmpSampleMs = 1000;
constexpr int ConnectTimeoutMs = 3000;
constexpr int ReceiveTimeoutMs = 5000;
// Playlists and manifests that take longer than this leave the offer without a stream's facts.
constexpr auto PlanBudget = std::chrono::seconds(10);
// What a probe says went wrong when something was thrown that carries no message.
constexpr const char* UnexpectedFailure = "an unexpected failure";

// A folder of its own for the samples of one probe, removed with it.
class SampleFolder {
 public:
  SampleFolder() {
    std::string pattern = (fs::temp_directory_path() / "quillix-offer-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~SampleFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  SampleFolder(const SampleFolder&) = delete;
  SampleFolder& operator=(const SampleFolder&) = delete;

  bool usable() const { return !path_.empty(); }
  std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }

 private:
  std::string path_;
};

int msLeft(Clock::time_point deadline) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

// Asks whether a step of the probe is to end: once the probe is cancelled, or at its deadline.
std::function<bool()> endsAt(Clock::time_point deadline, const Cancelled& cancelled) {
  return [deadline, &cancelled] { return cancelled() || Clock::now() >= deadline; };
}

void stillFrom(const std::string& sample, Clock::time_point deadline, const Cancelled& cancelled, OfferFacts& facts) {
  const int left = msLeft(deadline);
  if (left <= 0) return;
  facts.still = decodeStill(sample, left, cancelled);
  if (facts.still) {
    facts.width = static_cast<uint32_t>(facts.still->width);
    facts.height = static_cast<uint32_t>(facts.still->height);
  }
}

bool writeSample(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The first megabyte of the file, with its size from the answer to that ranged request (a piece
// named in the query tells it only in a Content-Range: a server may answer the piece alone). The head of
// the answer, for the size, comes within its own deadline however many redirects lead to it (each
// hop would otherwise wait anew); the body ends at the still's deadline, connection and all.
void probeFile(const OfferedRequest& request, const Cancelled& cancelled, OfferFacts& facts) {
  const auto headDeadline = Clock::now() + std::chrono::milliseconds(HeadBudgetMs);
  const auto deadline = Clock::now() + std::chrono::milliseconds(StillBudgetMs);
  bool readingBody = false;
  const http::Session session({FixedAgent, ConnectTimeoutMs, ReceiveTimeoutMs, ReceiveTimeoutMs, 1, 0,
                               [&] { return cancelled() || Clock::now() >= (readingBody ? deadline : headDeadline); }});
  std::optional<std::vector<std::string>> headerLines = firstBytesHeaders(request, SampleBytes);
  if (!headerLines) return;
  const std::unique_ptr<http::Response> response =
      session.open(request.host + request.path, std::move(*headerLines)).response;
  if (!response || !http::isSuccessStatus(response->statusCode())) return;
  readingBody = true;
  if (const auto range = response->contentRange(); response->statusCode() == http::status::PartialContent && range) {
    if (range->total) facts.sizeBytes = static_cast<int64_t>(*range->total);
  } else if (response->contentLength() >= 0 && !queryPieceOf(request.path)) {
    facts.sizeBytes = response->contentLength();
  }
  std::string bytes(SampleBytes, '\0');
  size_t filled = 0;
  while (filled < bytes.size() && Clock::now() < deadline) {
    const auto read = response->read({reinterpret_cast<uint8_t*>(bytes.data()) + filled, bytes.size() - filled});
    if (!read || *read == 0) break;
    filled += *read;
  }
  response->close();
  bytes.resize(filled);
  SampleFolder folder;
  if (filled == 0 || !folder.usable() || !writeSample(folder.file("sample"), bytes)) return;
  stillFrom(folder.file("sample"), deadline, cancelled, facts);
}

// The beginning of the first segment of a track that has segments, after its init segment:
// enough for a picture. A segment sent encrypted gives none.
std::optional<std::string> streamSample(stream::SegmentFetcher& fetcher, const stream::Track& track,
                                        const std::function<bool()>& stopped) {
  if (track.segments.front().keyIndex >= 0) return std::nullopt;
  const stream::Segment& first = track.segments.front();
  std::string sample;
  if (first.initIndex >= 0) {
    const stream::Piece& init = track.inits[static_cast<size_t>(first.initIndex)];
    if (init.keyIndex >= 0) return std::nullopt;
    std::optional<std::string> bytes = fetcher.fetchText(init.url, SampleBytes, stopped);
    if (!bytes) return std::nullopt;
    if (init.url == first.url) return bytes;  // one file: the init and the first segments follow each other
    if (init.range && init.range->offset + init.range->length <= bytes->size()) {
      *bytes = bytes->substr(init.range->offset, init.range->length);
    }
    sample = std::move(*bytes);
  }
  std::optional<std::string> segment = fetcher.fetchText(first.url, SampleBytes, stopped);
  if (!segment) return std::nullopt;
  return sample + *segment;
}

double lengthOf(const stream::Track& track) {
  double seconds = 0;
  for (const stream::Segment& segment : track.segments) seconds += segment.seconds;
  return seconds;
}

// The plan of the variant a job would fetch by default, its length and variants, and a still
// from its first segment. The stream's own requests are told to the capture side first, so
// that they are not offered as videos of their own.
void probeStream(const OfferedRequest& request, const Cancelled& cancelled, OfferFacts& facts) {
  const std::optional<std::vector<std::string>> headerLines = pageHeaderLines(request.pageHeaders);
  if (!headerLines) return;
  const std::string url = request.host + request.path;
  stream::SegmentFetcher fetcher({http::PageHeaders(url, *headerLines), 0});
  stream::PlanReader reader(fetcher,
                            request.stream == StreamKind::Dash ? stream::Protocol::Dash : stream::Protocol::Hls, url);
  const stream::PlanReading reading = reader.read(endsAt(Clock::now() + PlanBudget, cancelled));
  const auto* plan = std::get_if<stream::StreamPlan>(&reading);
  if (plan == nullptr || plan->tracks.empty()) return;
  for (const std::string& playlist : reader.playlistUrls()) rememberStreamPlaylist(url, playlist);
  facts.live = plan->live;
  if (!plan->live) facts.seconds = lengthOf(plan->tracks.front());
  facts.variants = plan->variants;
  facts.chosenVariant = plan->chosenVariant;
  std::vector<OfferedSubtitles> texts;
  for (const stream::TextTrack& text : plan->texts) texts.push_back({text.language, text.name, text.forced});
  facts.subtitles.insert(facts.subtitles.begin(), texts.begin(), texts.end());

  const stream::Track& first = plan->tracks.front();
  if (first.segments.empty()) return;
  std::vector<std::string> sampled = {first.segments.front().url};
  for (const stream::Piece& init : first.inits) sampled.push_back(init.url);
  rememberStreamSegments(url, sampled);
  const auto deadline = Clock::now() + std::chrono::milliseconds(StillBudgetMs);
  const std::optional<std::string> sample = streamSample(fetcher, first, endsAt(deadline, cancelled));
  SampleFolder folder;
  if (!sample || !folder.usable() || !writeSample(folder.file("sample"), *sample)) return;
  stillFrom(folder.file("sample"), deadline, cancelled, facts);
}

// Only what this machine asked for is fetched before the person says yes. A request heard from
// another host may name any server this machine reaches, its own loopback and private network
// included, and a forged one would make the probe send it there; so it is offered, not probed.
bool mayProbe(const OfferedRequest& request) { return request.client.thisMachine; }

void probeRtmp(const OfferedRequest& request, const Cancelled& cancelled, OfferFacts& facts) {
  SampleFolder folder;
  if (!folder.usable()) return;
  // A live stream gives its first second no faster than it plays: half the still's time goes to
  // receiving it, half to decoding.
  const auto deadline = Clock::now() + std::chrono::milliseconds(StillBudgetMs);
  const auto sample = rtmp::recordRtmpSample(request, folder.file("sample.flv"), RtmpSampleMs, SampleBytes,
                                             deadline - std::chrono::milliseconds(StillBudgetMs / 2), cancelled);
  if (!sample) return;
  facts.probeFailure = sample->failure;
  if (sample->seconds > 0) facts.seconds = sample->seconds;
  if (sample->hasMedia) stillFrom(folder.file("sample.flv"), deadline, cancelled, facts);
}

// Asks the server what the request does not tell, as the kind of offer wants.
void askServer(const OfferedRequest& request, const Cancelled& cancelled, OfferFacts& facts) {
  switch (facts.kind) {
    case OfferKind::File:
      probeFile(request, cancelled, facts);
      break;
    case OfferKind::Hls:
    case OfferKind::Dash:
      probeStream(request, cancelled, facts);
      break;
    case OfferKind::Rtmp:
      probeRtmp(request, cancelled, facts);
      break;
  }
}

// The slots of every probe of the run. It is never destroyed: the probes' threads are detached
// and may still be ending when the program does.
ProbeSlots& probeSlots() {
  static auto* const slots = new ProbeSlots(ProbesAtOnce, ProbesWaiting, std::chrono::milliseconds(ProbeWaitMs));
  return *slots;
}

}  // namespace

OfferFacts probeOffer(const OfferedRequest& request, const std::function<bool()>& cancelled) {
  OfferFacts facts = describeRequest(request);
  if (!mayProbe(request)) return facts;
  // A probe that fails leaves the offer with what its request told, and says what went wrong.
  OfferFacts told = facts;
  try {
    askServer(request, cancelled, facts);
  } catch (const std::exception& error) {
    told.probeFailure = error.what();
    return told;
  } catch (...) {
    told.probeFailure = UnexpectedFailure;
    return told;
  }
  return facts;
}

void ProbeHandle::cancel() const {
  if (cancelled_) cancelled_->store(true);
}

ProbeHandle startOfferProbe(OfferedRequest request, std::function<void(OfferFacts)> done) {
  ProbeHandle handle;
  handle.cancelled_ = std::make_shared<std::atomic<bool>>(false);
  auto cancelled = [flag = handle.cancelled_] { return flag->load(); };
  probeSlots().submit({[request = std::move(request), done = std::move(done), cancelled] {
                         OfferFacts facts = probeOffer(request, cancelled);
                         if (!cancelled()) done(std::move(facts));
                       },
                       cancelled});
  return handle;
}

}  // namespace quillix
