/*
 * Checks pageHeaderLines, which turns header fields into "Name: value" lines in their given order,
 * and which gives nullopt for the whole list when any field has an empty name or a control
 * character, NUL or DEL in its name or value.
 */
#include "engine/page_header_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillix {
namespace {

TEST(PageHeaderLinesTest, FieldsBecomeLinesInTheirOrder) {
  const std::vector<HeaderField> fields = {
      {"Cookie", "a=1; b=2"}, {"Referer", "https://page.example/"}, {"X-Empty", ""}};
  // An empty value still gives its line, ending in ": " with the space.
  EXPECT_EQ(pageHeaderLines(fields),
            (std::vector<std::string>{"Cookie: a=1; b=2", "Referer: https://page.example/", "X-Empty: "}));
  // No fields give an empty list, not nullopt.
  EXPECT_EQ(pageHeaderLines({}), std::vector<std::string>{});
}

// One refused field refuses them all: a line break in any of them would be a header of its own.
TEST(PageHeaderLinesTest, AFieldThatCouldSmuggleInAnotherRefusesThemAll) {
  const struct {
    const char* what;
    HeaderField field;
  } cases[] = {
      {"CR LF in a value", {"Cookie", "a=1\r\nX-Injected: 1"}}, {"a lone CR", {"Cookie", "a=1\rX-Injected: 1"}},
      {"a lone LF", {"Cookie", "a=1\nX-Injected: 1"}},          {"NUL", {"Cookie", std::string("a=1\0b", 5)}},
      {"another control character", {"Cookie", "a=1\x01"}},     {"DEL", {"Cookie", "a=1\x7f"}},
      {"a line break in a name", {"X-A\r\nX-Injected", "1"}},   {"an empty name", {"", "1"}},
  };
  for (const auto& c : cases) {
    // A valid Referer comes before the refused field, so returning just the good lines would fail
    // this check.
    const std::vector<HeaderField> fields = {{"Referer", "https://page.example/"}, c.field};
    EXPECT_EQ(pageHeaderLines(fields), std::nullopt) << c.what;
  }
}

}  // namespace
}  // namespace quillix
