// The browser host reads whatever arrives on its standard input, and the program whatever arrives
// on its socket: every byte stream must frame, parse and be decided on without reading outside a
// buffer, and whatever is taken must keep the promises the download relies on (an http or https
// URL, only the forwarded headers, no control character in a value, a page's subtitle files few,
// bounded and clean).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "capture/detection_table.h"
#include "companion/browser_detection.h"
#include "companion/browser_message.h"
#include "companion/framing.h"

namespace {

using namespace quillix::companion;

bool isClean(const std::string& text, size_t maxBytes) {
  if (text.size() > maxBytes) return false;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

void checkTracks(const std::vector<quillix::PageTextTrack>& tracks) {
  if (tracks.size() > quillix::MaxPageTextTracks) std::abort();
  for (const quillix::PageTextTrack& track : tracks) {
    if (!splitHttpUrl(track.url) || !isClean(track.url, MaxTextTrackUrlBytes)) std::abort();
    if (track.language.empty() || !isClean(track.language, MaxTextTrackLanguageBytes)) std::abort();
    if (track.language.find_first_of("./\\") != std::string::npos) std::abort();
    if (!isClean(track.label, MaxTextTrackLabelBytes)) std::abort();
  }
}

void checkRequest(const BrowserRequest& request) {
  if (!splitHttpUrl(request.url)) std::abort();
  checkTracks(request.textTracks);
  for (const quillix::HeaderField& header : request.headers) {
    bool known = false;
    for (std::string_view name : ForwardedHeaders) known = known || header.name == name;
    if (!known) std::abort();
    for (char c : header.value) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The tables fill up over a run; an empty table keeps the decision reachable.
  if (quillix::DetectionCount > quillix::UsableSlots - 8) quillix::clearDetections();
  MemorySource source(std::span(data, size));
  std::string message;
  for (FrameResult result; (result = readFrame(source, message)) != FrameResult::End;) {
    if (result == FrameResult::Truncated) break;
    if (result != FrameResult::Message) continue;
    const BrowserMessage parsed = parseBrowserMessage(message);
    if (const auto* request = std::get_if<BrowserRequest>(&parsed)) {
      checkRequest(*request);
      offerBrowserRequest(*request);
    }
    if (const auto* note = std::get_if<TextTracksNote>(&parsed)) {
      if (note->tracks.empty()) std::abort();
      checkTracks(note->tracks);
      joinTextTracks(*note);
    }
  }
  return 0;
}
