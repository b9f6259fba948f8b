#include "platform/sys/capabilities.h"

#include <sys/capability.h>
#include <sys/prctl.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace quillix::sys {
namespace {

constexpr std::array<cap_value_t, 2> CaptureCapabilities = {CAP_NET_RAW, CAP_NET_ADMIN};

std::string failure(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

bool holdsEffective(cap_t state, cap_value_t capability) {
  cap_flag_value_t value = CAP_CLEAR;
  return cap_get_flag(state, capability, CAP_EFFECTIVE, &value) == 0 && value == CAP_SET;
}

}  // namespace

std::optional<std::string> dropCaptureCapabilities() {
  cap_t state = cap_get_proc();
  if (state == nullptr) return failure("cap_get_proc");
  // The bounding set only shrinks with CAP_SETPCAP. A root process has it; a program given just the
  // capture capabilities does not, and needs it not: its children start from their own, empty,
  // file capabilities.
  const bool mayShrinkBoundingSet = holdsEffective(state, CAP_SETPCAP);
  // Clearing a capability from the permitted set also removes it from the ambient set.
  for (cap_flag_t set : {CAP_EFFECTIVE, CAP_PERMITTED, CAP_INHERITABLE}) {
    cap_set_flag(state, set, CaptureCapabilities.size(), CaptureCapabilities.data(), CAP_CLEAR);
  }
  std::optional<std::string> problem;
  if (cap_set_proc(state) != 0) problem = failure("cap_set_proc");
  cap_free(state);
  if (mayShrinkBoundingSet) {
    for (cap_value_t capability : CaptureCapabilities) {
      if (cap_drop_bound(capability) != 0 && !problem) problem = failure("cap_drop_bound");
    }
  }
  return problem;
}

}  // namespace quillix::sys
