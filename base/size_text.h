#pragma once

#include <cstdint>
#include <string>

namespace quillix {

// A byte count as people read it: "900 bytes", "15.0 KB", "412.3 MB", "1.0 GB" (steps of 1024).
std::string sizeText(uint64_t bytes);

}  // namespace quillix
