/*
 * Checks resolveUrl, which joins a reference onto a base URL and returns the absolute result, or
 * an empty string when either side is refused. One base serves every parameterized case, and a
 * separate test varies the base instead.
 */
#include "stream/url_resolve.h"

#include <gtest/gtest.h>

#include <string>

namespace quillix::stream {
namespace {

// One reference against the fixed base and the string resolveUrl must return for it; an empty
// expectation means refusal.
struct ResolveCase {
  const char* reference;
  const char* expected;
};

class ResolveUrlTest : public testing::TestWithParam<ResolveCase> {};

// The reference resolution examples of RFC 3986 section 5.4, on an http base, with the fragment
// left out of every result and every scheme other than http and https refused.
TEST_P(ResolveUrlTest, FollowsRfc3986) {
  EXPECT_EQ(resolveUrl("http://a/b/c/d;p?q", GetParam().reference), GetParam().expected);
}

// Beyond the standard examples, the last five rows show that an uppercase scheme comes back
// lowercased with its dot segments removed, and that g:h, file, data and ftp references each yield
// the empty string.
INSTANTIATE_TEST_SUITE_P(
    Rfc3986, ResolveUrlTest,
    testing::Values(
        ResolveCase{"g", "http://a/b/c/g"}, ResolveCase{"./g", "http://a/b/c/g"}, ResolveCase{"g/", "http://a/b/c/g/"},
        ResolveCase{"/g", "http://a/g"}, ResolveCase{"//g", "http://g"}, ResolveCase{"?y", "http://a/b/c/d;p?y"},
        ResolveCase{"g?y", "http://a/b/c/g?y"}, ResolveCase{"#s", "http://a/b/c/d;p?q"},
        ResolveCase{"g?y#s", "http://a/b/c/g?y"}, ResolveCase{"", "http://a/b/c/d;p?q"},
        ResolveCase{".", "http://a/b/c/"}, ResolveCase{"./", "http://a/b/c/"}, ResolveCase{"..", "http://a/b/"},
        ResolveCase{"../g", "http://a/b/g"}, ResolveCase{"../..", "http://a/"}, ResolveCase{"../../g", "http://a/g"},
        ResolveCase{"../../../g", "http://a/g"}, ResolveCase{"/./g", "http://a/g"}, ResolveCase{"/../g", "http://a/g"},
        ResolveCase{"g.", "http://a/b/c/g."}, ResolveCase{"..g", "http://a/b/c/..g"},
        ResolveCase{"./../g", "http://a/b/g"}, ResolveCase{"g/./h", "http://a/b/c/g/h"},
        ResolveCase{"g/../h", "http://a/b/c/h"}, ResolveCase{"g;x=1/../y", "http://a/b/c/y"},
        ResolveCase{"g?y/../x", "http://a/b/c/g?y/../x"},
        ResolveCase{"HTTPS://cdn.example/x/../seg.ts", "https://cdn.example/seg.ts"}, ResolveCase{"g:h", ""},
        ResolveCase{"file:///etc/passwd", ""}, ResolveCase{"data:text/plain,x", ""}, ResolveCase{"ftp://a/g", ""}));

// A file base and a bare relative base are both refused, while an https base with no path still
// takes the reference as a root-level path.
TEST(ResolveUrl, RefusesABaseThatIsNotAWebUrl) {
  EXPECT_EQ(resolveUrl("file:///srv/index.m3u8", "seg.ts"), "");
  EXPECT_EQ(resolveUrl("index.m3u8", "seg.ts"), "");
  EXPECT_EQ(resolveUrl("https://h", "seg.ts"), "https://h/seg.ts");
}

}  // namespace
}  // namespace quillix::stream
