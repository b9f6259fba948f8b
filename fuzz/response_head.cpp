// Server answers are untrusted: every head, fed line by line as the transfer receives it, must
// leave a status code and a byte range that keep their promises, and a range must read back as
// it was written.
#include "platform/http/response_head.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using quillix::http::ContentRange;
using quillix::http::parseContentRange;

void checkRange(const std::optional<ContentRange>& range) {
  if (!range) return;
  if (range->first < 0 || range->first > range->last) std::abort();
  if (range->total && range->last >= *range->total) std::abort();
  const std::string total = range->total ? std::to_string(*range->total) : "*";
  const std::string text = "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" + total;
  if (parseContentRange(text) != range) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkRange(parseContentRange(input));
  quillix::http::ResponseHead head;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    const size_t length = end == std::string_view::npos ? input.size() : end + 1;
    head.addLine(input.substr(0, length));
    input.remove_prefix(length);
  }
  const int status = head.statusCode();
  if (status != 0 && (status < 100 || status > 999)) std::abort();
  checkRange(head.contentRange());
  return 0;
}
