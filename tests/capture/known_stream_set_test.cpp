// The known-stream registry with the time given by the test: refreshing, forgetting and bounds.
#include "capture/known_stream_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/known_streams.h"

namespace quillix {
namespace {

constexpr const char* Master = "http://cdn.example.org/hls/master.m3u8";

TEST(KnownStreamSet, RequestsAndKeepAlivesKeepAStreamUntilItIdles) {
  KnownStreamSet streams;
  streams.addPlaylist(Master, Master, 0);
  EXPECT_TRUE(streams.claim("http://CDN.example.org", "/hls/v0/seg1.ts", KnownStreamIdleMs));
  EXPECT_TRUE(streams.claim("cdn.example.org", "/hls/v0/seg2.ts", 2 * KnownStreamIdleMs));
  streams.keepAlive(Master, 3 * KnownStreamIdleMs);
  EXPECT_TRUE(streams.claim("cdn.example.org", "/hls/v0/seg3.ts", 4 * KnownStreamIdleMs));
  EXPECT_FALSE(streams.claim("cdn.example.org", "/hls/v0/seg4.ts", 5 * KnownStreamIdleMs + 1));
  EXPECT_EQ(streams.size(), 0u);
}

TEST(KnownStreamSet, APlaylistInTheFolderJoinsOnlyRightAfterTheStreamsOwn) {
  KnownStreamSet streams;
  streams.addPlaylist(Master, Master, 0);
  EXPECT_TRUE(streams.claim("cdn.example.org", "/hls/audio/index.m3u8", 2000));
  // The variant's reloads stay part of the stream, and so does its own folder.
  EXPECT_TRUE(streams.claim("cdn.example.org", "/hls/audio/index.m3u8?reload=2", 60'000));
  // Another video's playlist in the same folder, long after: a stream of its own.
  EXPECT_FALSE(streams.claim("cdn.example.org", "/hls/other.m3u8", 61'000));
  // A playlist the stream job read and registered belongs whenever it comes.
  streams.addPlaylist(Master, "http://cdn.example.org/hls/v1080/index.m3u8", 62'000);
  EXPECT_TRUE(streams.claim("cdn.example.org", "/hls/v1080/index.m3u8", 62'000 + KnownStreamSet::PlaylistJoinMs + 1));
}

TEST(KnownStreamSet, StaysBoundedForHostilePagesAndEndlessStreams) {
  KnownStreamSet streams;
  for (size_t i = 0; i <= KnownStreamSet::MaxStreams; ++i) {
    const std::string url = "http://h" + std::to_string(i) + ".example.org/s/master.m3u8";
    streams.addPlaylist(url, url, static_cast<int64_t>(i));
  }
  EXPECT_EQ(streams.size(), KnownStreamSet::MaxStreams);
  EXPECT_FALSE(streams.claim("h0.example.org", "/s/seg.ts", 100)) << "the least recently active is gone";
  EXPECT_TRUE(streams.claim("h1.example.org", "/s/seg.ts", 100));

  std::vector<std::string> segments;
  for (size_t i = 0; i <= KnownStreamSet::MaxUrlsPerStream; ++i) {
    segments.push_back("http://live.example.net/c/" + std::to_string(i) + ".ts");
  }
  streams.addSegments(Master, segments, 200);
  EXPECT_FALSE(streams.claim("live.example.net", "/c/0.ts", 200)) << "the oldest segment is forgotten";
  EXPECT_TRUE(streams.claim("live.example.net", "/c/" + std::to_string(KnownStreamSet::MaxUrlsPerStream) + ".ts", 200));
}

}  // namespace
}  // namespace quillix
