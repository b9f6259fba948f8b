#include "platform/http/page_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillix::http {
namespace {

TEST(PageHeadersTest, OriginsAreSchemeHostAndPortWithDefaultPortsAndCaseEvened) {
  struct Case {
    const char* url;
    const char* origin;
  };
  const Case cases[] = {
      {"https://Media.Example/a/b.m3u8?x=1", "https://media.example:443"},
      {"HTTPS://media.example:443/", "https://media.example:443"},
      {"http://media.example/", "http://media.example:80"},
      {"http://media.example:8080/x", "http://media.example:8080"},
      {"https://user:pass@media.example/x", "https://media.example:443"},
      {"https://page.example@media.example/x", "https://media.example:443"},
      {"http://[::1]:81/x", "http://[::1]:81"},
      {"ftp://media.example/x", ""},
      {"file:///etc/passwd", ""},
      {"media.example/x", ""},
      {"https://media.example/\r\nX: y", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(originOf(c.url), c.origin) << c.url;
}

// The headers of a playlist request on https://media.example, as a browser sent them from an https page.
const std::vector<std::string> PageLines = {"Cookie: __Secure-session=42", "Authorization: Bearer t",
                                            "Referer: https://page.example/watch", "User-Agent: Browser/2.0",
                                            "Origin: https://page.example"};

TEST(PageHeadersTest, CredentialsStayWithTheirOriginAndAnHttpsRefererStaysOffHttp) {
  const std::vector<std::string> everything = PageLines;
  const std::vector<std::string> noCredentials(PageLines.begin() + 2, PageLines.end());
  const std::vector<std::string> agentAndOrigin = {"User-Agent: Browser/2.0", "Origin: https://page.example"};
  struct Case {
    const char* url;
    const std::vector<std::string>& expected;
  };
  const Case cases[] = {
      {"https://media.example/hls/variant.m3u8", everything},
      {"https://MEDIA.example:443/seg1.ts", everything},
      {"https://media.example:8443/seg1.ts", noCredentials},
      {"https://cdn.example/seg1.ts", noCredentials},
      {"https://keys.example/key.bin", noCredentials},
      {"https://media.example.cdn.example/seg1.ts", noCredentials},
      {"https://media.example@cdn.example/seg1.ts", noCredentials},
      {"http://media.example/seg1.ts", agentAndOrigin},
      {"http://media.example:443/seg1.ts", agentAndOrigin},
      {"http://cdn.example/seg1.ts", agentAndOrigin},
      {"not a url", agentAndOrigin},
  };
  const PageHeaders headers("https://media.example/hls/master.m3u8", PageLines);
  for (const Case& c : cases) EXPECT_EQ(headers.linesFor(c.url), c.expected) << c.url;
}

TEST(PageHeadersTest, HeaderNamesAreMatchedWhateverTheirCase) {
  const PageHeaders headers("https://media.example/a.m3u8",
                            {"cookie: a=1", "AUTHORIZATION: Basic x", "referer: https://page.example/", "X-Other: 1"});
  EXPECT_EQ(headers.linesFor("http://media.example/s.ts"), std::vector<std::string>{"X-Other: 1"});
}

TEST(PageHeadersTest, AnHttpPageAndAnUnreadableRequestUrl) {
  const std::vector<std::string> lines = {"Cookie: a=1", "Referer: http://page.example/"};
  EXPECT_EQ(PageHeaders("http://media.example/a.m3u8", lines).linesFor("https://media.example/s.ts"),
            std::vector<std::string>{"Referer: http://page.example/"})
      << "https is another origin than http, though safer";
  EXPECT_EQ(PageHeaders("http://media.example/a.m3u8", lines).linesFor("http://media.example:80/s.ts"), lines);
  EXPECT_EQ(PageHeaders("", lines).linesFor(""), std::vector<std::string>{"Referer: http://page.example/"})
      << "two URLs without an origin share none";
}

}  // namespace
}  // namespace quillix::http
