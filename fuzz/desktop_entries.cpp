// The desktop's configuration files are read as they come: user directories, default
// applications, desktop entries and their Exec commands.
#include "platform/sys/desktop_entries.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/open_url.h"
#include "platform/sys/xdg_dirs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quillix::sys::parseUserDirectories(text, "/home/u");
  quillix::sys::defaultDesktopId(text, "text/html");
  if (const auto exec = quillix::sys::desktopEntryValue(text, "Exec")) {
    quillix::sys::splitExecCommand(quillix::cutBrowserCommand(*exec));
  }
  quillix::sys::splitExecCommand(text);
  return 0;
}
