// Command lines come from templates filled with sniffed names and typed names. Whatever the line,
// splitting it must end, and quoting the pieces again by the same rules must give them back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/processes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> arguments = quillix::sys::splitCommandLine(line);
  if (arguments.empty()) std::abort();
  // The program name never keeps a quote, so quoting it whole always gives it back.
  if (arguments[0].find('"') != std::string::npos) std::abort();
  std::string rebuilt = "\"" + arguments[0] + "\"";
  for (size_t i = 1; i < arguments.size(); ++i) rebuilt += " " + quillix::sys::quoteArgument(arguments[i]);
  if (quillix::sys::splitCommandLine(rebuilt) != arguments) std::abort();
  return 0;
}
