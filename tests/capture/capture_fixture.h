#pragma once

#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <string_view>

#include "capture/detection_table.h"
#include "capture/frame_headers.h"
#include "capture/known_streams.h"
#include "capture/packet_scanner.h"
#include "tests/capture/frame_builder.h"

namespace quillix::test {

// Every test starts from the empty tables of a new run.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearDetections();
    PendingPath.clear();
    PendingHost.clear();
    SniffedRtmpRequest = RtmpRequestFields{};
    forgetKnownStreams();
  }

  static void scan(std::string_view payload) { scanFrame(tcpFrame(payload)); }

  // Scans a frame as a capture device hands it over, with the address it was sent from.
  static void scanFrame(const Frame& frame) {
    scanPacket(bytesOf(frame), sourceAddress(readTransportPacket(DLT_EN10MB, bytesOf(frame))));
  }

  static const Detection& row(int index) { return DetectionTable[index]; }
};

}  // namespace quillix::test
