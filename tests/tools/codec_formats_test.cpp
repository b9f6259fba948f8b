// Every output format converted by the real codec.dll and ffmpeg from real inputs, the way the
// conversion worker starts it; ffprobe then checks container and streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/output_formats.h"
#include "platform/sys/processes.h"
#include "tests/support/files.h"
#include "tests/support/media.h"

namespace quillix {
namespace {

using test::Media;

constexpr const char* Mp4Family = "mov,mp4,m4a,3gp,3g2,mj2";

struct FormatCase {
  int format;
  Media input;
  const char* container;
  const char* brand;  // the MP4 family tells its members apart by brand; unchecked elsewhere
  int videoStreams;
  int audioStreams;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << "format " << c.format; }

class CodecFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CodecFormats, ProducesTheExpectedContainerAndStreams) {
  const FormatCase& c = GetParam();
  const ConversionProfile& profile = FormatTable[c.format];
  test::TempFolder folder;
  const std::string start = std::filesystem::current_path();
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  const std::string output = folder / ("My Video." + std::string(profile.extension));
  const std::optional<int> status = sys::runHidden(
      "codec.dll " + ExpandTemplate(profile.commandTemplate, test::mediaFile(c.input), output, KeepAudio));
  ASSERT_EQ(chdir(start.c_str()), 0);

  // The conversion worker takes any other status for a failed conversion.
  EXPECT_EQ(status, 0) << profile.listText;

  const test::Probe found = test::probe(output);
  EXPECT_EQ(found.formatName, c.container) << profile.listText;
  // Other containers may carry the input's brand along as plain metadata.
  if (found.formatName == Mp4Family) {
    EXPECT_EQ(found.majorBrand, c.brand) << profile.listText;
  }
  EXPECT_EQ(found.videoStreams, c.videoStreams) << profile.listText;
  EXPECT_EQ(found.audioStreams, c.audioStreams) << profile.listText;
}

INSTANTIATE_TEST_SUITE_P(
    AllFormats, CodecFormats,
    ::testing::Values(
        FormatCase{0, Media::H263Flv, "asf", "", 1, 1}, FormatCase{1, Media::H264Flv, "avi", "", 1, 1},
        FormatCase{2, Media::Mp4, "avi", "", 1, 1}, FormatCase{3, Media::Mp3, "avi", "", 0, 1},
        FormatCase{4, Media::H263Flv, "mpeg", "", 1, 1}, FormatCase{5, Media::H264Flv, Mp4Family, "isom", 1, 1},
        FormatCase{6, Media::Mp4, Mp4Family, "isom", 1, 1}, FormatCase{7, Media::H263Flv, Mp4Family, "isom", 1, 1},
        FormatCase{8, Media::H264Flv, "mp3", "", 0, 1}, FormatCase{9, Media::Mp4, "mp3", "", 0, 1},
        FormatCase{10, Media::Mp3, "mp3", "", 0, 1}, FormatCase{11, Media::H263Flv, Mp4Family, "qt  ", 1, 1},
        FormatCase{12, Media::H264Flv, Mp4Family, "isom", 1, 1}, FormatCase{13, Media::Mp4, Mp4Family, "isom", 1, 1},
        FormatCase{14, Media::H263Flv, Mp4Family, "isom", 1, 1},
        FormatCase{15, Media::H264Flv, Mp4Family, "isom", 1, 1}, FormatCase{16, Media::Mp4, Mp4Family, "3gp4", 1, 1},
        FormatCase{17, Media::H263Flv, Mp4Family, "3g2a", 1, 1}, FormatCase{18, Media::H264Flv, "swf", "", 1, 1},
        FormatCase{19, Media::Mp4, Mp4Family, "M4A ", 0, 1}, FormatCase{20, Media::H263Flv, "mp3", "", 0, 1},
        FormatCase{21, Media::Mp4, "mp3", "", 0, 1}, FormatCase{22, Media::Mp3, Mp4Family, "isom", 0, 1},
        FormatCase{23, Media::H264Flv, "wav", "", 0, 1}, FormatCase{24, Media::H263Flv, "aac", "", 0, 1},
        FormatCase{25, Media::Mp3, "ac3", "", 0, 1}),
    [](const ::testing::TestParamInfo<FormatCase>& test) { return "Format" + std::to_string(test.param.format); });

}  // namespace
}  // namespace quillix
