/*
 * Runs ByteCursor::readLine over table cases with a limit of 8 bytes, checking each line it
 * returns in order and then the one result that follows them.
 */
#include "base/byte_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillix::base {
namespace {

using Line = ByteCursor::Line;

struct LineCase {
  std::string text;
  size_t maxLength;
  std::vector<std::string> lines;  // read in order
  Line last;                       // what the read after them gives
};

class ReadLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ReadLineTest, SplitsLinesWithinTheLimit) {
  const auto& param = GetParam();
  ByteCursor cursor(std::span(reinterpret_cast<const uint8_t*>(param.text.data()), param.text.size()));
  std::string_view line;
  for (const auto& expected : param.lines) {
    ASSERT_EQ(cursor.readLine(param.maxLength, line), Line::Read);
    EXPECT_EQ(line, expected);
  }
  EXPECT_EQ(cursor.readLine(param.maxLength, line), param.last);
}

// A line of exactly 8 bytes before CRLF is read without its break, while 9 bytes gives TooLong
// whether or not a break follows; an empty text gives End at once, and a final line with no break
// is still read.
INSTANTIATE_TEST_SUITE_P(Lines, ReadLineTest,
                         testing::Values(LineCase{"a\nbc\r\n\nlast", 8, {"a", "bc", "", "last"}, Line::End},
                                         LineCase{"", 8, {}, Line::End},
                                         LineCase{"12345678\r\n", 8, {"12345678"}, Line::End},
                                         LineCase{"123456789\n", 8, {}, Line::TooLong},
                                         LineCase{"ok\n" + std::string(1000, 'x'), 8, {"ok"}, Line::TooLong},
                                         LineCase{"ok\n123456789", 8, {"ok"}, Line::TooLong}));

}  // namespace
}  // namespace quillix::base
