// Sniffed Host values and paths name a job's files: whatever they hold, the default name must stay
// a plain file name.
#include "engine/job_naming.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "capture/job_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string_view host = input.substr(0, split);
  const std::string_view path = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  quillix::SourceExtensionOf(path, host);
  quillix::Detection detection;
  detection.host = "http://" + std::string(host);
  const std::string name = quillix::defaultDisplayName(detection, 1022);
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == '"' || byte < 0x20 || byte == 0x7F) std::abort();
  }
  if (name.find("..") != std::string::npos) std::abort();
  return 0;
}
