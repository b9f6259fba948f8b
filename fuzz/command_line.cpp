// Command lines come from templates filled with sniffed names and typed names. Whatever the line,
// splitting it must end, and quoting the pieces again by the same rules must give them back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/processes.h"

namespace {

// Quotes one argument so that the splitter gives it back unchanged: quotes are escaped, and the
// backslashes before an escaped quote or the closing quote are doubled.
std::string quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string text = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    text += c;
  }
  text.append(2 * backslashes, '\\');
  return text + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> arguments = quillix::sys::splitCommandLine(line);
  if (arguments.empty()) std::abort();
  // The program name never keeps a quote, so quoting it whole always gives it back.
  if (arguments[0].find('"') != std::string::npos) std::abort();
  std::string rebuilt = "\"" + arguments[0] + "\"";
  for (size_t i = 1; i < arguments.size(); ++i) rebuilt += " " + quoted(arguments[i]);
  if (quillix::sys::splitCommandLine(rebuilt) != arguments) std::abort();
  return 0;
}
