/*
 * Runs the RTMP download for one job-table slot against a scripted loopback server and checks the
 * job's final state, byte count and FLV file. Each test builds its job with rtmpJob, calls
 * RtmpDownloadThread synchronously, and then joins the server, whose script runs on its own
 * thread. The fixture speeds up the product's clock tenfold for every test and restores it
 * afterwards, so waits such as the silent-server timeout finish in seconds. Expected file sizes
 * follow the FLV layout: a 13-byte header, then 15 bytes of framing per media message (an 11-byte
 * tag header and a 4-byte trailing size). The header's fifth byte holds the audio flag (0x04) and
 * the video flag (0x01).
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "engine/job_table.h"
#include "engine/rtmp_download_thread.h"
#include "platform/sys/disk_reserve.h"
#include "platform/sys/time_service.h"
#include "tests/peers/child_process.h"
#include "tests/peers/scripted_rtmp_server.h"
#include "tests/rtmp/download_test_support.h"
#include "tests/support/files.h"
#include "tests/support/small_disk.h"

namespace quillix::rtmp {
namespace {

using quillix::peers::ClientMessage;
using quillix::peers::metadataBody;
using quillix::peers::RtmpPeerSession;
using quillix::peers::ScriptedRtmpServer;
using test::rtmpJob;

// Job-table slot used by every test here; the download file QX7.flv carries the same number.
constexpr int Slot = 7;

class RtmpDownloadThreadTest : public ::testing::Test {
 protected:
  // The product's waits pass ten times faster: a second of real time for ten of the product's.
  void SetUp() override { sys::setTimeSpeedUp(10); }
  void TearDown() override { sys::setTimeSpeedUp(1); }

  // Points the slot at the loopback server's vod app, with a clip play path and a file in the
  // fixture's temporary folder.
  DownloadJob& jobFor(uint16_t port) { return rtmpJob(Slot, "127.0.0.1", port, "vod", "clip", folder / "QX7.flv"); }

  quillix::test::TempFolder folder;
};

TEST_F(RtmpDownloadThreadTest, StreamEndingWithStopIsQueuedForConversion) {
  JobState stateWhileConnecting = JobState::Free;
  ScriptedRtmpServer server([&](RtmpPeerSession& peer) {
    ASSERT_TRUE(peer.acceptPlay());
    // Read from inside the script after play is accepted, so it captures the job's state while the
    // download is still running.
    stateWhileConnecting = JobTable[Slot].currentState();
    peer.sendMedia(8, 0, 300);
    peer.sendMedia(9, 0, 3000);
    peer.sendMedia(8, 26, 300);
    peer.sendOnStatus("NetStream.Play.Stop");
    peer.receiveUntilClosed();
  });
  DownloadJob& job = jobFor(server.port());
  // Three media messages: 300-byte sound at 0 ms, 3000-byte video at 0 ms and 300-byte sound at 26
  // ms, followed by a stop status.
  EXPECT_EQ(RtmpDownloadThread(Slot), 0);
  server.join();

  EXPECT_EQ(stateWhileConnecting, JobState::RtmpDownloading);
  EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
  const auto file = quillix::test::readFile(job.downloadPath);
  // 13 + (300+15) + (3000+15) + (300+15) = 3658 bytes, and doneBytes must match the file's real
  // size.
  ASSERT_EQ(file.size(), 13u + 315 + 3015 + 315);
  EXPECT_EQ(static_cast<int32_t>(file.size()), job.doneBytes);
  EXPECT_EQ(file[0], 'F');
  EXPECT_EQ(file[4], 0x05);
  // The last media timestamp sent (26 ms) is the one the job keeps.
  EXPECT_EQ(job.mediaTimestamp, 26);
}

TEST_F(RtmpDownloadThreadTest, UnreachableServerFails) {
  // Nothing listens on the free port, so the connection fails before any file bytes are counted.
  DownloadJob& job = jobFor(static_cast<uint16_t>(peers::freeLoopbackPort()));
  RtmpDownloadThread(Slot);
  EXPECT_EQ(job.currentState(), JobState::RtmpFailed);
  EXPECT_EQ(job.doneBytes, 0);
}

TEST_F(RtmpDownloadThreadTest, ServerThatStaysSilentFailsWithinTheWait) {
  bool clientGaveUp = false;
  ScriptedRtmpServer server(
      [&](RtmpPeerSession& peer) { clientGaveUp = peer.clientClosesWithin(std::chrono::seconds(5)); });
  DownloadJob& job = jobFor(server.port());
  RtmpDownloadThread(Slot);
  server.join();
  EXPECT_TRUE(clientGaveUp);
  EXPECT_EQ(job.currentState(), JobState::RtmpFailed);
  EXPECT_EQ(job.doneBytes, 0);
}

TEST_F(RtmpDownloadThreadTest, BrokenConnectionKeepsThePartialFile) {
  ScriptedRtmpServer server([](RtmpPeerSession& peer) {
    ASSERT_TRUE(peer.acceptPlay());
    for (int i = 0; i < 20; ++i) peer.sendMedia(9, 40, 100000);
  });
  DownloadJob& job = jobFor(server.port());
  RtmpDownloadThread(Slot);
  EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
  const auto file = quillix::test::readFile(job.downloadPath);
  // Twenty video messages of 100000 bytes each plus 15 bytes of framing. Only video arrived, so
  // only the video flag (0x01) is set.
  EXPECT_EQ(file.size(), 13u + 20 * 100015);
  EXPECT_EQ(file[4], 0x01);
}

// A 64 KiB disk: without a reserve it fills up, with the product's reserve the download stops
// while 5 % of the disk is still free. Either way the job fails, and the list learns which of the
// two it was.
TEST_F(RtmpDownloadThreadTest, AFullDiskFailsTheDownload) {
  struct Case {
    quillix::sys::DiskReserve reserve;
    uint8_t diskFull;
  };
  // First pass: a zero reserve, where the disk fills completely and diskFull stays 0. Second pass:
  // the product's reserve, where diskFull must be 1.
  for (const Case& c : {Case{{0, 0}, 0}, Case{quillix::sys::ProductDiskReserve, 1}}) {
    SCOPED_TRACE(c.reserve.atMostBytes);
    const quillix::test::SmallDisk disk("64k");
    // Skipping ends the whole test, including any remaining case.
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
    quillix::sys::setDiskReserve(c.reserve);
    ScriptedRtmpServer server([](RtmpPeerSession& peer) {
      ASSERT_TRUE(peer.acceptPlay());
      // The first messages fit, the rest of the 400 KB does not.
      for (int i = 0; i < 40; ++i) peer.sendMedia(9, 40, 10000);
      peer.sendOnStatus("NetStream.Play.Stop");
    });
    DownloadJob& job = rtmpJob(Slot, "127.0.0.1", server.port(), "vod", "clip", disk / "QX7.flv");
    RtmpDownloadThread(Slot);
    server.join();
    // Restored before the checks so that later tests run with the product's reserve even when an
    // expectation here fails.
    quillix::sys::setDiskReserve(quillix::sys::ProductDiskReserve);
    EXPECT_EQ(job.currentState(), JobState::RtmpFailed);
    EXPECT_EQ(job.diskFull, c.diskFull);
    const uint64_t free = std::filesystem::space(disk / "").free;
    if (c.diskFull != 0) {
      EXPECT_GT(std::filesystem::file_size(disk / "QX7.flv"), 0u);
      // 64 KiB / 20 = 3276 bytes, which is the 5 % the reserve keeps free.
      EXPECT_GE(free, 64 * 1024 / 20);
    } else {
      EXPECT_EQ(free, 0u);
    }
  }
}

TEST_F(RtmpDownloadThreadTest, RestartStartsTheFileAnew) {
  DownloadJob* job = nullptr;
  {
    std::ofstream old(folder / "QX7.flv", std::ios::binary);
    // A stale 100000-byte file that a restarted download must replace rather than extend.
    old << std::string(100000, 'o');
  }
  ScriptedRtmpServer server([](RtmpPeerSession& peer) {
    ASSERT_TRUE(peer.acceptPlay());
    peer.sendMedia(8, 0, 50);
    peer.sendOnStatus("NetStream.Play.Stop");
    peer.receiveUntilClosed();
  });
  job = &jobFor(server.port());
  // Sets the job up the way a restart does: back in the downloading state with its byte count
  // cleared.
  job->handOver(JobState::RtmpDownloading);
  job->doneBytes = 0;
  RtmpDownloadThread(Slot);
  const auto file = quillix::test::readFile(job->downloadPath);
  // One 50-byte sound message gives 13 + 65 bytes. Any leftover 'o' bytes would make the file
  // larger. Sound alone sets only the audio flag (0x04).
  ASSERT_EQ(file.size(), 13u + 65);
  EXPECT_EQ(file[0], 'F');
  EXPECT_EQ(file[4], 0x04);
}

TEST_F(RtmpDownloadThreadTest, OnlyStreamsLongerThanTenHoursRaiseTheBuffer) {
  for (const double duration : {120.0, 40000.0}) {
    SCOPED_TRACE(duration);
    std::vector<uint32_t> bufferLengths;
    ScriptedRtmpServer server([&](RtmpPeerSession& peer) {
      ASSERT_TRUE(peer.acceptPlay());
      // Metadata (type 18) with the stream's duration in seconds, sent twice to check that a
      // repeat does not raise the buffer a second time.
      peer.send({.channel = 5, .type = 18, .streamId = 1, .body = metadataBody(duration)});
      peer.sendMedia(9, 0, 100);
      peer.sendMedia(8, 0, 100);
      peer.send({.channel = 5, .type = 18, .streamId = 1, .body = metadataBody(duration)});
      peer.sendMedia(9, 40, 100);
      peer.sendOnStatus("NetStream.Play.Stop");
      peer.receiveUntilClosed();
      for (const ClientMessage& message : peer.received()) {
        // User control event 3 is the client's buffer-length report for stream 1. Its second value
        // is the length in milliseconds.
        if (message.userControlEvent() == 3 && message.userControlValue(0) == 1) {
          bufferLengths.push_back(message.userControlValue(1));
        }
      }
    });
    DownloadJob& job = jobFor(server.port());
    RtmpDownloadThread(Slot);
    server.join();
    EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
    if (duration < 36000) {
      // 36000000 ms is ten hours, the buffer the client always asks for first.
      EXPECT_EQ(bufferLengths, (std::vector<uint32_t>{36000000}));
    } else {
      // For 40000 s the buffer is raised once, to 40000000 ms plus 5000 ms.
      EXPECT_EQ(bufferLengths, (std::vector<uint32_t>{36000000, 40005000}));
    }
  }
}

TEST_F(RtmpDownloadThreadTest, FileThatCannotBeCreatedFails) {
  ScriptedRtmpServer server([](RtmpPeerSession& peer) {
    // The client may leave before playing, so the script returns instead of failing the assertion.
    if (!peer.acceptPlay()) return;
    peer.sendMedia(8, 0, 50);
  });
  // The subfolder does not exist, so the file cannot be opened and nothing is counted.
  DownloadJob& job = rtmpJob(Slot, "127.0.0.1", server.port(), "vod", "clip", folder / "missing/QX7.flv");
  RtmpDownloadThread(Slot);
  EXPECT_EQ(job.currentState(), JobState::RtmpFailed);
  EXPECT_EQ(job.doneBytes, 0);
}

}  // namespace
}  // namespace quillix::rtmp
