#include "capture/capture_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "capture/detection_table.h"
#include "platform/net/capture_devices.h"
#include "platform/sys/time_service.h"
#include "platform/sys/ui_hooks.h"

namespace quillix {
namespace {

class CaptureStart : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::setTimeSpeedUp(1000);
    sys::uiHooks().showMessageBox = [this](const std::string& text) { messages.push_back(text); };
  }
  void TearDown() override {
    sys::setTimeSpeedUp(1);
    sys::installHeadlessUiHooks();
  }

  // Effects over the given devices that record what capture start did, in order.
  CaptureEffects recording(std::optional<std::vector<std::string>> devices) {
    return {[devices] { return devices; }, [this](int index) { started.push_back("open " + AdapterNames[index]); },
            [this] { started.push_back("drop capabilities"); },
            [this](int index) { started.push_back("capture " + AdapterNames[index]); }};
  }

  // What capture start did, and "capture runs" when it says so: the start-up then starts the
  // dispatcher.
  std::vector<std::string> start(std::optional<std::vector<std::string>> devices) {
    if (startCapture(recording(std::move(devices)))) started.push_back("capture runs");
    return started;
  }

  std::vector<std::string> started;

  std::vector<std::string> messages;
};

const std::string NoDeviceMessage =
    "Error Code: 204\nQuillix Dodar has a little conflict with the net adapters of your computer.\n"
    "Please unplug some useless web devices, then retry.";

// Every device is open before the capabilities go, and they are gone before the first frame is read.
TEST_F(CaptureStart, OpensEveryDeviceDropsCapabilitiesThenStartsThreads) {
  const std::vector<std::string> steps = start(std::vector<std::string>{"eth0", "wlan0", "lo"});
  EXPECT_EQ(steps, (std::vector<std::string>{"open eth0", "open wlan0", "open lo", "drop capabilities", "capture eth0",
                                             "capture wlan0", "capture lo", "capture runs"}));
  EXPECT_EQ(AdapterCount, 3);
  EXPECT_TRUE(messages.empty());
}

// Without a device the capabilities go all the same: the program runs on, its windows included.
TEST_F(CaptureStart, NoDeviceDropsCapabilitiesShowsOneMessageAndStartsNothing) {
  EXPECT_EQ(start(std::vector<std::string>{}), std::vector<std::string>{"drop capabilities"});
  EXPECT_EQ(messages, std::vector<std::string>{NoDeviceMessage});
}

TEST_F(CaptureStart, FailedEnumerationDropsCapabilitiesAndShowsBothMessages) {
  EXPECT_EQ(start(std::nullopt), std::vector<std::string>{"drop capabilities"});
  EXPECT_EQ(messages, (std::vector<std::string>{"Quillix Dodar\n\nError Code: 101\n", NoDeviceMessage}));
}

// A program with threads of its own opens the devices first; the messages wait for the start.
TEST_F(CaptureStart, OpeningAheadShowsNothingUntilTheThreadsStart) {
  const DeviceListing listing = openCaptureDevices(recording(std::nullopt));
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(startCaptureThreads(listing, recording(std::nullopt)));
  EXPECT_EQ(messages, (std::vector<std::string>{"Quillix Dodar\n\nError Code: 101\n", NoDeviceMessage}));

  messages.clear();
  started.clear();
  const DeviceListing listed = openCaptureDevices(recording(std::vector<std::string>{"eth0"}));
  EXPECT_EQ(started, (std::vector<std::string>{"open eth0", "drop capabilities"}));
  EXPECT_TRUE(startCaptureThreads(listed, recording(std::vector<std::string>{"eth0"})));
  EXPECT_EQ(started, (std::vector<std::string>{"open eth0", "drop capabilities", "capture eth0"}));
  EXPECT_TRUE(messages.empty());
}

TEST_F(CaptureStart, KeepsTheFirst32Devices) {
  std::vector<std::string> devices;
  for (int i = 0; i < 40; ++i) devices.push_back("veth" + std::to_string(i));
  const std::vector<std::string> steps = start(devices);
  EXPECT_EQ(AdapterCount, 32);
  ASSERT_EQ(steps.size(), 66u);
  EXPECT_EQ(steps[31], "open veth31");
  EXPECT_EQ(steps[32], "drop capabilities");
  EXPECT_EQ(steps[64], "capture veth31");
  EXPECT_EQ(steps[65], "capture runs");
}

TEST_F(CaptureStart, ADeviceThatCannotBeOpenedEndsItsThreadWith314AndSaysWhy) {
  AdapterNames[0] = "no-such-device-qx0";
  openCaptureDevice(0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(captureThread(0), 314);
  const std::string said = testing::internal::GetCapturedStderr();
  // The box keeps its code and says libpcap's reason under it.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_THAT(messages[0], testing::StartsWith("Quillix Dodar\n\nError Code: 314\nno-such-device-qx0: "));
  EXPECT_THAT(messages[0], testing::HasSubstr("No such device"));
  EXPECT_THAT(said, testing::StartsWith("Quillix Dodar: cannot capture on device no-such-device-qx0: "));
  EXPECT_THAT(said, testing::HasSubstr("No such device"));
}

TEST(CaptureDevices, OnlyNetworkInterfacesAreCaptured) {
  for (const char* name : {"eth0", "enp3s0", "wlan0", "lo", "docker0", "veth12"}) {
    EXPECT_TRUE(net::isNetworkCaptureDevice(name)) << name;
  }
  for (const char* name :
       {"any", "bluetooth0", "bluetooth-monitor", "dbus-system", "nflog", "nfqueue", "usbmon1", ""}) {
    EXPECT_FALSE(net::isNetworkCaptureDevice(name)) << name;
  }
}

}  // namespace
}  // namespace quillix
