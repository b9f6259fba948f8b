#include "platform/sys/secure_environment.h"

#include <sys/auxv.h>

#include <array>
#include <cstdlib>
#include <string>

namespace quillix::sys {
namespace {

// Qt's plugin folders and the plugins it picks by name (platform, theme, style, input method,
// generic and GL integration plugins), its plugin debugging, the GTK and GIO modules a GTK theme
// would load, the X input method, and fontconfig's configuration, which names the font files
// FreeType parses.
constexpr std::array<std::string_view, 20> CodeLoadingVariables = {
    "QT_PLUGIN_PATH",       "QT_QPA_PLATFORM_PLUGIN_PATH",
    "QT_QPA_PLATFORMTHEME", "QT_QPA_GENERIC_PLUGINS",
    "QT_STYLE_OVERRIDE",    "QT_IM_MODULE",
    "QT_IM_MODULES",        "QT_XCB_GL_INTEGRATION",
    "QT_DEBUG_PLUGINS",     "QT_QPA_EGLFS_INTEGRATION",
    "GTK_IM_MODULE",        "GTK_MODULES",
    "GTK3_MODULES",         "GTK_PATH",
    "GIO_EXTRA_MODULES",    "GIO_MODULE_DIR",
    "XMODIFIERS",           "FONTCONFIG_FILE",
    "FONTCONFIG_PATH",      "FONTCONFIG_SYSROOT",
};

}  // namespace

bool startedWithRaisedRights() { return getauxval(AT_SECURE) != 0; }

std::span<const std::string_view> codeLoadingVariables() { return CodeLoadingVariables; }

void clearCodeLoadingVariablesIfRaised() {
  if (!startedWithRaisedRights()) return;
  for (std::string_view name : CodeLoadingVariables) unsetenv(std::string(name).c_str());
}

}  // namespace quillix::sys
