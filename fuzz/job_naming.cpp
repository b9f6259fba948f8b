// Sniffed Host values and paths, page titles and typed names name a job's files: whatever they
// hold, the name must stay a plain file name of well-formed UTF-8 that shows as what it is.
#include "engine/job_naming.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode_text.h"
#include "capture/detection_table.h"

namespace {

// Aborts unless every byte of the name belongs to a well-formed character that is allowed in it.
void checkName(std::string_view name) {
  while (!name.empty()) {
    const quillix::Utf8Character character = quillix::decodeUtf8(name);
    if (character.length == 0) std::abort();
    const char32_t c = character.codePoint;
    if (c == '/' || c == '\\' || c == '"' || quillix::isControlCharacter(c) || quillix::isFormatCharacter(c)) {
      std::abort();
    }
    name.remove_prefix(character.length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string_view host = input.substr(0, split);
  const std::string_view path = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  quillix::SourceExtensionOf(path, host);
  quillix::Detection detection;
  detection.host = "http://" + std::string(host);
  const std::string siteName = quillix::defaultDisplayName(detection, 1022);
  checkName(siteName);
  if (siteName.find("..") != std::string::npos) std::abort();
  checkName(quillix::titleFileName(input));
  const std::string typed = quillix::displayNameFrom(input, siteName);
  checkName(typed);
  if (typed.empty() || typed == "." || typed == ".." || typed.size() > quillix::MaxNameBytes) std::abort();
  return 0;
}
