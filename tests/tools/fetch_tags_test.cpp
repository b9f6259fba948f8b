#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/peers/http_peers.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/tools/cli_fetch.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;

constexpr const char* SavedName = "Lecture über Zeit";
constexpr const char* Page = "http://pages.example/watch?v=7&list=3";

// The local date as "YYYY-MM-DD".
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// The tags of a media file's container as ffprobe reads them.
std::map<std::string, std::string> formatTags(const std::string& file) {
  std::map<std::string, std::string> tags;
  std::istringstream lines(test::ffprobeOutput({"-show_entries", "format_tags", "-of", "default=nw=1"}, file));
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (line.starts_with("TAG:") && equals != std::string::npos)
      tags[line.substr(4, equals - 4)] = line.substr(equals + 1);
  }
  return tags;
}

// How many streams of a media file are an attached picture, and how many are sound.
struct Streams {
  int pictures = 0;
  int sound = 0;
};

Streams streamsOf(const std::string& file) {
  Streams streams;
  std::istringstream lines(test::ffprobeOutput(
      {"-show_entries", "stream=codec_type:stream_disposition=attached_pic", "-of", "compact=p=0"}, file));
  for (std::string line; std::getline(lines, line);) {
    streams.pictures += line.find("disposition:attached_pic=1") != std::string::npos;
    streams.sound += line.starts_with("codec_type=audio");
  }
  return streams;
}

// The payload of the first box along `path` (box types from the top) of an MP4-family file; empty
// when there is none.
std::string_view boxPayload(std::string_view data, const std::vector<std::string_view>& path) {
  for (const std::string_view type : path) {
    std::string_view found;
    while (data.size() >= 8) {
      const auto byte = [&data](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[i])); };
      const uint32_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
      if (size < 8 || size > data.size()) return {};
      if (data.substr(4, 4) == type) {
        found = data.substr(8, size - 8);
        break;
      }
      data.remove_prefix(size);
    }
    if (found.empty()) return {};
    data = found;
  }
  return data;
}

// The text of a 3GPP string box (titl, dscp, ...): version and flags, a packed language, then UTF-8
// text that may end in a NUL.
std::string threeGppText(std::string_view payload) {
  if (payload.size() < 6) return {};
  std::string text(payload.substr(6));
  if (text.ends_with('\0')) text.pop_back();
  return text;
}

// The tags ffprobe reads from an output, or for 3GP, whose 3GPP boxes ffprobe does not read back,
// those boxes themselves: title (titl), comment (dscp) and the year alone (yrrc).
std::map<std::string, std::string> tagsOf(const std::string& file) {
  if (!file.ends_with(".3gp")) return formatTags(file);
  const std::string bytes = test::readFile(file);
  const auto udta = [&bytes](std::string_view box) { return boxPayload(bytes, {"moov", "udta", box}); };
  std::map<std::string, std::string> tags{{"title", threeGppText(udta("titl"))},
                                          {"comment", threeGppText(udta("dscp"))}};
  const std::string_view year = udta("yrrc");
  if (year.size() == 6) {
    tags["date"] = std::to_string(static_cast<unsigned char>(year[4]) << 8 | static_cast<unsigned char>(year[5]));
  }
  return tags;
}

class FetchTagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    served_bytes_ = test::readFile(test::mediaFile(test::Media::Mp4));
    test::writeFile(served_ / "clip.mp4", served_bytes_);
  }

  test::TempFolder served_;
  std::string served_bytes_;
};

// What a fetch converts to and how the video was found.
struct TagCase {
  const char* format;
  const char* extension;
  bool fromPage;  // a Referer names the page the video played on
  bool cover;
};

// One fetch to one format: the title is the name the job was saved under, the comment the page
// when a Referer names one and else the video's address without its query (which may hold a
// token), the date today's; the sound formats that take a picture get one.
void expectTagged(const std::string& url, const TagCase& c) {
  test::TempFolder program;
  const std::string out = program / "out";
  fs::create_directories(out);
  std::vector<std::string> args = {url + "?token=secret-9", "--name", SavedName, "--format", c.format, "--folder", out};
  if (c.fromPage) args.insert(args.end(), {"--header", std::string("Referer: ") + Page});
  const std::string dayBefore = today();
  const test::CliRun run = test::runFetch(program.path(), args);
  const std::string dayAfter = today();
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string output = out + "/" + SavedName + "." + c.extension;
  ASSERT_TRUE(fs::exists(output)) << run.output;

  std::map<std::string, std::string> tags = tagsOf(output);
  EXPECT_EQ(tags["title"], SavedName);
  EXPECT_EQ(tags["comment"], c.fromPage ? Page : url);
  // The 3GPP year box holds the year alone. Across midnight the day of the fetch may be either.
  const size_t dateLength = c.extension == std::string_view("3gp") ? 4 : 10;
  EXPECT_TRUE(tags["date"] == dayBefore.substr(0, dateLength) || tags["date"] == dayAfter.substr(0, dateLength))
      << tags["date"];
  const Streams streams = streamsOf(output);
  EXPECT_GE(streams.sound, 1);
  EXPECT_EQ(streams.pictures, c.cover ? 1 : 0);
}

TEST_F(FetchTagsTest, EveryTaggedFormatNamesTitleSourceAndDate) {
  const TagCase cases[] = {
      {"0", "wmv", true, false}, {"1", "avi", false, false}, {"22", "mp4", true, false}, {"11", "mov", false, false},
      {"19", "m4a", true, true}, {"8", "mp3", false, true},  {"23", "wav", true, false}, {"16", "3gp", false, false},
  };
  peers::NginxServer nginx(served_.path());
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.extension);
    expectTagged(nginx.url("/clip.mp4"), c);
  }
}

// A single file kept as it was downloaded takes no tags: it stays byte for byte.
TEST_F(FetchTagsTest, ASingleFileKeptWithoutConversionStaysByteForByte) {
  peers::NginxServer nginx(served_.path());
  test::TempFolder program;
  const std::string out = program / "out";
  fs::create_directories(out);
  const test::CliRun run =
      test::runFetch(program.path(), {nginx.url("/clip.mp4"), "--name", SavedName, "--no-conversion", "--folder", out,
                                      "--header", std::string("Referer: ") + Page});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(test::readFile(out + "/QX0.mp4") == served_bytes_);
}

}  // namespace
}  // namespace quillix
