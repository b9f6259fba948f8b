#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillix {

// Streams already offered or being downloaded, so that the playlists and segments a player (or
// our own stream job) fetches after the first playlist are not offered one by one. A stream is
// named by the URL of the playlist it was detected with ("http://host/path?query", as a detection's
// host + path). Requests are matched on their host (any scheme, letter case ignored) and their path
// before the query. Every function is safe to call from any thread.

// How long a stream is kept without any request or keep-alive for it.
inline constexpr int64_t KnownStreamIdleMs = 120'000;

// Registers a playlist (master, variant or rendition) of the stream `streamUrl`, which is created
// when it is not known yet. Requests for the playlist itself and for anything on its host under its
// folder then belong to the stream.
void rememberStreamPlaylist(std::string_view streamUrl, std::string_view playlistUrl);

// Registers segment (and key or init segment) URLs read from a playlist of the stream, for
// segments that do not lie under the folder of a playlist. Creates the stream when not known.
void rememberStreamSegments(std::string_view streamUrl, std::span<const std::string> segmentUrls);

// Keeps the stream known while its job downloads or records it; called at least once a minute.
void keepStreamAlive(std::string_view streamUrl);

// True when the request belongs to a known stream; the stream it belongs to is kept alive by it.
// `host` may carry a scheme ("http://example.com:8080" or "example.com:8080"); `path` may carry a
// query. A playlist under a stream's folder that was not registered belongs to the stream only
// when it comes shortly after the stream's playlists were last registered, as a player fetches
// the variant playlists right after their master; later it is a stream of its own.
bool isPartOfKnownStream(std::string_view host, std::string_view path);

// Forgets one stream, so that its first playlist may be offered again.
void forgetKnownStream(std::string_view streamUrl);

// Forgets every stream; for start-up and tests.
void forgetKnownStreams();

}  // namespace quillix
