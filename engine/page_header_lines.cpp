/*
 * Turns page header fields into "Name: value" request lines, all or none: one unfit field discards
 * the whole list.
 */
#include "engine/page_header_lines.h"

#include "platform/http/request_checks.h"

namespace quillix {

std::optional<std::vector<std::string>> pageHeaderLines(std::span<const HeaderField> fields) {
  std::vector<std::string> lines;
  for (const HeaderField& field : fields) {
    if (field.name.empty() || http::hasControlCharacter(field.name) || http::hasControlCharacter(field.value)) {
      return std::nullopt;
    }
    // The value is joined as it stands, with no trimming or folding.
    lines.push_back(field.name + ": " + field.value);
  }
  return lines;
}

}  // namespace quillix
