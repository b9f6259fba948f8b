#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillix::net {

// Names of the devices libpcap lists, in its order, keeping only network interfaces that are up;
// nothing when the enumeration itself fails.
std::optional<std::vector<std::string>> listCaptureDevices();

// False for the "any" pseudo-device and for capture sources that are not network
// interfaces (bluetooth, dbus, nflog, nfqueue, usbmon).
bool isNetworkCaptureDevice(std::string_view name);

}  // namespace quillix::net
