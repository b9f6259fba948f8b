// What an RTMP download and the sample of a stream record when they fail in the middle of the
// stream: a failure thrown inside them (a refused allocation, as when memory runs out) or a file
// that takes no more bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/job_table.h"
#include "engine/rtmp_download_thread.h"
#include "rtmp/rtmp_sample.h"
#include "tests/peers/scripted_rtmp_server.h"
#include "tests/rtmp/allocation_watch.h"
#include "tests/rtmp/download_test_support.h"
#include "tests/rtmp/rtmp_test_support.h"
#include "tests/support/files.h"

namespace quillix::rtmp {
namespace {

using quillix::peers::RtmpPeerSession;
using quillix::peers::ScriptedRtmpServer;
using quillix::test::RefusedAllocations;

constexpr int Slot = 9;
// Above the download's own buffer (1 MiB), below the room a 2 MiB message's body grows to.
constexpr size_t AllocationLimit = 1536 * 1024;
constexpr size_t OversizedMessage = 2 * 1024 * 1024;

// Plays a little sound, then a video message too large for the allocation limit, and hangs up.
void soundThenOversizedVideo(RtmpPeerSession& peer) {
  ASSERT_TRUE(peer.acceptPlay());
  peer.sendMedia(8, 0, 100);
  peer.sendMedia(9, 0, OversizedMessage);
}

TEST(RtmpFailure, AFailureThrownInsideTheDownloadIsTheFailedRowsReason) {
  const test::TimeSpeedUp faster(10);
  ScriptedRtmpServer server([](RtmpPeerSession& peer) {
    ASSERT_TRUE(peer.acceptPlay());
    peer.sendMedia(9, 0, OversizedMessage);
  });
  const quillix::test::TempFolder folder;
  DownloadJob& job = test::rtmpJob(Slot, "127.0.0.1", server.port(), "vod", "clip", folder / "QX9.flv");
  {
    const RefusedAllocations refused(AllocationLimit);
    RtmpDownloadThread(Slot);
  }
  server.join();
  EXPECT_EQ(job.currentState(), JobState::RtmpFailed);
  EXPECT_EQ(job.failureReason.get(), "std::bad_alloc");
}

// The sample keeps what came before the failure and says what cut it short.
TEST(RtmpFailure, ASampleCutShortSaysWhy) {
  const quillix::test::TempFolder folder;
  const struct {
    const char* what;
    std::string path;
    size_t allocationLimit;
    ScriptedRtmpServer::Script script;
    bool hasMedia;
    std::string failure;
  } cases[] = {
      {"thrown", folder / "sample.flv", AllocationLimit, soundThenOversizedVideo, true, "std::bad_alloc"},
      {"full disk", "/dev/full", SIZE_MAX,
       [](RtmpPeerSession& peer) {
         ASSERT_TRUE(peer.acceptPlay());
         peer.sendMedia(9, 0, 10000);
       },
       false, "cannot write /dev/full: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRtmpServer server(c.script);
    RtmpRequestFields request;
    request.rtmpHost = "127.0.0.1";
    request.rtmpPort = server.port();
    request.rtmpApp = "vod";
    request.rtmpTcUrl = "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/vod";
    request.rtmpPlayPath = "clip";
    std::optional<RtmpSample> sample;
    {
      const RefusedAllocations refused(c.allocationLimit);
      sample = recordRtmpSample(request, c.path, 1000, 1 << 20,
                                std::chrono::steady_clock::now() + std::chrono::seconds(5), [] { return false; });
    }
    server.join();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->hasMedia, c.hasMedia);
    EXPECT_EQ(sample->failure, c.failure);
  }
}

}  // namespace
}  // namespace quillix::rtmp
