// Qt scales whole windows for dense screens and for its scale and font DPI settings; the program's
// own DPI factors must then leave the controls where the face bitmaps expect them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/peers/child_process.h"

namespace quillix {
namespace {

using namespace std::chrono_literals;

struct ScalingCase {
  std::vector<std::pair<std::string, std::string>> environment;
  std::string expected;
};

TEST(DpiFactors, ComeFromTheLayoutSoQtsScalingNeverShrinksControlsAgainstTheirFaces) {
  const std::string unscaledLayout = " window=513x401 button=56,156,281,19";
  const std::vector<ScalingCase> cases = {
      {{}, "scaled=0 screen-dpi=96 ratio=1.00" + unscaledLayout},
      {{{"QT_SCALE_FACTOR", "1.25"}}, "scaled=0 screen-dpi=96 ratio=1.25" + unscaledLayout},
      {{{"QT_SCALE_FACTOR", "2"}}, "scaled=0 screen-dpi=96 ratio=2.00" + unscaledLayout},
      {{{"QT_FONT_DPI", "120"}}, "scaled=0 screen-dpi=96 ratio=1.25" + unscaledLayout},
      // With Qt's own scaling off, a font DPI raises the screen's logical DPI while nothing grows.
      {{{"QT_FONT_DPI", "120"}, {"QT_ENABLE_HIGHDPI_SCALING", "0"}},
       "scaled=0 screen-dpi=120 ratio=1.00" + unscaledLayout},
  };
  for (const ScalingCase& c : cases) {
    std::vector<std::pair<std::string, std::string>> environment = {{"QT_QPA_PLATFORM", "offscreen"},
                                                                    {"QT_SCALE_FACTOR", ""},
                                                                    {"QT_FONT_DPI", ""},
                                                                    {"QT_ENABLE_HIGHDPI_SCALING", ""}};
    environment.insert(environment.end(), c.environment.begin(), c.environment.end());
    peers::ChildProcess probe({{std::string(QUILLIX_BIN_DIR) + "/ui_dpi_probe"}, environment, "", false});
    EXPECT_EQ(probe.readLine(20s), c.expected) << (c.environment.empty() ? "plain" : c.environment[0].first);
    EXPECT_EQ(probe.waitExit(10s), 0);
  }
}

}  // namespace
}  // namespace quillix
