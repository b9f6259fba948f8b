/*
 * Lists the libpcap devices that are up and whose names do not mark them as pseudo or non-network
 * sources.
 */
#include "platform/net/capture_devices.h"

#include <pcap/pcap.h>

#include <array>

namespace quillix::net {

bool isNetworkCaptureDevice(std::string_view name) {
  // Matching is by prefix, so numbered sources such as "usbmon1" are refused too.
  if (name.empty() || name == "any") return false;
  static constexpr std::array<std::string_view, 5> otherSources = {"bluetooth", "dbus", "nflog", "nfqueue",
                                                                   "usbmon"};
  for (std::string_view prefix : otherSources) {
    if (name.starts_with(prefix)) return false;
  }
  return true;
}

std::optional<std::vector<std::string>> listCaptureDevices() {
  std::array<char, PCAP_ERRBUF_SIZE> errorBuffer{};
  pcap_if_t* devices = nullptr;
  // A failed enumeration gives nothing, which callers can tell apart from an empty list.
  if (pcap_findalldevs(&devices, errorBuffer.data()) == -1) return std::nullopt;
  std::vector<std::string> names;
  for (pcap_if_t* device = devices; device != nullptr; device = device->next) {
    // A device that is down delivers nothing, and opening it may fail; it is left out.
    const bool isUp = (device->flags & PCAP_IF_UP) != 0;
    if (device->name != nullptr && isUp && isNetworkCaptureDevice(device->name)) names.emplace_back(device->name);
  }
  // The names were copied into strings first, because they point into the list freed here.
  pcap_freealldevs(devices);
  return names;
}

}  // namespace quillix::net
