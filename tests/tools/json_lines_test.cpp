#include "capture/detection_table.h"
#include "tools/quillix-cli/json_lines.h"

#include <gtest/gtest.h>

namespace quillix::cli {
namespace {

TEST(JsonLines, EveryByteCanBeRecovered) {
  EXPECT_EQ(jsonString("a \"b\" \\c~"), R"("a \"b\" \\c~")");
  // The length 6 keeps the NUL and the bytes after it in the string.
  EXPECT_EQ(jsonString(std::string("\r\n\x00\x7f\xc3\xff", 6)), R"("\u000d\u000a\u0000\u007f\u00c3\u00ff")");
}

TEST(JsonLines, ADetectionHasItsThirteenFieldsInOrder) {
  Detection row;
  row.host = "http://x";
  // Unset fields print as empty strings; the port prints as a bare number.
  row.rtmpPort = 1935;
  EXPECT_EQ(detectionJson(row),
            R"({"host":"http://x","path":"","referer":"","userAgent":"","cookie":"","rtmpServiceHost":"",)"
            R"("rtmpApp":"","rtmpSwfUrl":"","rtmpPageUrl":"","rtmpTcUrl":"","rtmpHost":"","rtmpPlayPath":"",)"
            R"("rtmpPort":1935})");
}

}  // namespace
}  // namespace quillix::cli
