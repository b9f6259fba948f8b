#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quillix::cli {

// Feeds every frame of a pcap or pcapng capture file, in file order, to detection the way a
// capture thread hands over each frame it captures, and calls `afterFrame` after each one. The
// TLS secrets a pcapng file carries go to the program's key log first. The reason when the file
// cannot be read or turns out malformed.
std::optional<std::string> readCaptureFile(const std::string& fileName, const std::function<void()>& afterFrame);

// The reason when the file cannot be opened as a capture file.
std::optional<std::string> checkCaptureFile(const std::string& fileName);

// The reason when no capture device can be opened, as capture threads open them: none listed, or
// no capture privileges.
std::optional<std::string> checkCaptureDevices();

}  // namespace quillix::cli
