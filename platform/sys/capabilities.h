#pragma once

#include <optional>
#include <string>

namespace quillix::sys {

// Gives up the two capabilities capture needs (cap_net_raw, cap_net_admin): from the effective,
// permitted and inheritable sets of the calling thread, which threads started later inherit, and,
// when the process may change it (root), from the bounding set, so that programs it starts cannot
// gain them back. Every other capability of a process started as root stays. Returns the reason
// when the kernel refuses.
std::optional<std::string> dropCaptureCapabilities();

}  // namespace quillix::sys
