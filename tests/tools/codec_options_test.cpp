#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sys/processes.h"
#include "tools/codec/legacy_options.h"

namespace quillix::codec {
namespace {

using ::testing::ElementsAreArray;

const std::vector<std::string> Preamble = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};

std::vector<std::string> legacyArguments(const std::string& commandLine) {
  std::vector<std::string> argv = sys::splitCommandLine("codec.dll " + commandLine);
  argv.erase(argv.begin());
  return argv;
}

// The translation after the preamble, with the confinement that must come before every input
// checked and taken out, so that the cases read as the options they are about.
std::vector<std::string> translated(const std::string& commandLine) {
  const std::vector<std::string> modern = translateArguments(legacyArguments(commandLine));
  EXPECT_TRUE(std::equal(Preamble.begin(), Preamble.end(), modern.begin()));
  const std::vector<std::string> confinement = inputConfinement();
  std::vector<std::string> plain;
  for (size_t i = Preamble.size(); i < modern.size(); ++i) {
    const bool confined = modern.size() - i > confinement.size() &&
                          std::equal(confinement.begin(), confinement.end(), modern.begin() + static_cast<long>(i));
    if (!confined) {
      EXPECT_NE(modern[i], "-i") << "an input without the confinement: " << commandLine;
      plain.push_back(modern[i]);
      continue;
    }
    i += confinement.size();
    EXPECT_EQ(modern[i], "-i") << commandLine;
    plain.push_back(modern[i]);
    if (i + 1 < modern.size()) plain.push_back(modern[++i]);
  }
  return plain;
}

struct TranslationCase {
  std::string legacy;
  std::vector<std::string> modern;
};

TEST(TranslateArguments, RewritesTheOlderOptions) {
  const std::vector<TranslationCase> cases = {
      {"-i \"in.flv\" -vcodec wmv2 -acodec wmav2 -sameq -y   \"out.wmv\"",
       {"-i", "in.flv", "-c:v", "wmv2", "-c:a", "wmav2", "-q:v", "2", "-y", "out.wmv"}},
      {"-i \"in.flv\" -b 360 -r 29.97 -ab 64 -ab 12.2k -ab 64000b \"o.avi\"",
       {"-i", "in.flv", "-b:v", "360k", "-r", "29.97", "-b:a", "64k", "-b:a", "12.2k", "-b:a", "64000b", "o.avi"}},
      {"-i \"in.flv\" -acodec libfaac -acodec libamr_nb -vcodec libx264 \"o.mp4\"",
       {"-i", "in.flv", "-c:a", "aac", "-c:a", "libopencore_amrnb", "-c:v", "libx264", "o.mp4"}},
      {"-i \"in.flv\" -bufsize 128 -g 250 -qscale 25 -maxrate 1500 -bt 60 \"o.mp4\"",
       {"-i", "in.flv", "-bufsize", "128k", "-g", "250", "-q:v", "25", "-maxrate", "1500k", "-bt", "60k", "o.mp4"}},
      // Options the adapter does not know pass through, values included.
      {"-i \"in.flv\" -aspect 16:9 -newfangled 7 -s 368x208 \"o.mp4\"",
       {"-i", "in.flv", "-aspect", "16:9", "-newfangled", "7", "-s", "368x208", "o.mp4"}},
      // An input named like an option is still an input.
      {"-i -sameq -i -b \"o.mpg\"", {"-i", "-sameq", "-i", "-b", "o.mpg"}},
      // The output is the last argument and is never rewritten.
      {"-i in.flv -sameq", {"-i", "in.flv", "-sameq"}},
      // A value that is missing at the end is not invented.
      {"-i in.flv -b \"o.avi\"", {"-i", "in.flv", "-b:v", "o.avi"}},
  };
  for (const TranslationCase& c : cases) {
    EXPECT_THAT(translated(c.legacy), ElementsAreArray(c.modern)) << c.legacy;
  }
}

TEST(TranslateArguments, SoundOnlyOutputsLeaveThePictureOut) {
  for (const std::string output : {"o.mp3", "o.WAV", "dir.x/o.aac", "o.ac3", "o.m4a"}) {
    EXPECT_THAT(translated("-i in.flv \"" + output + "\""), ElementsAreArray({"-i", "in.flv", "-vn", output.c_str()}));
  }
  for (const std::string output : {"o.mp4", "o.swf", "o.mp3/out", "noextension"}) {
    EXPECT_THAT(translated("-i in.flv \"" + output + "\""), ElementsAreArray({"-i", "in.flv", output.c_str()}));
  }
  // A muted conversion keeps its picture: the sound is joined to it afterwards.
  EXPECT_THAT(translated("-i in.flv -an \"o.m4a\""), ElementsAreArray({"-i", "in.flv", "-an", "o.m4a"}));
}

TEST(TranslateArguments, TheAssemblingLineKeepsBothInputs) {
  const std::string line = "-i  ./video/_fenc09f.mp3 -i ./video/_fenc09f.wmv  -vcodec wmv2 -y   \"out.wmv\"";
  EXPECT_THAT(translated(line), ElementsAreArray({"-i", "./video/_fenc09f.mp3", "-i", "./video/_fenc09f.wmv", "-c:v",
                                                  "wmv2", "-y", "out.wmv"}));
  EXPECT_THAT(inputFiles(legacyArguments(line)), ElementsAreArray({"./video/_fenc09f.mp3", "./video/_fenc09f.wmv"}));
}

TEST(InputFiles, AreTheValuesOfEveryInputOptionAndNeverTheOutput) {
  EXPECT_THAT(inputFiles(legacyArguments("-i -sameq -b 360 -i -b \"o.mpg\"")), ElementsAreArray({"-sameq", "-b"}));
  EXPECT_THAT(inputFiles(legacyArguments("-b -i -y \"o.mpg\"")), ::testing::IsEmpty());
  EXPECT_THAT(inputFiles(legacyArguments("-i \"o.mpg\"")), ::testing::IsEmpty());
  EXPECT_THAT(inputFiles({}), ::testing::IsEmpty());
}

TEST(TranslateArguments, AnEmptyLineGivesOnlyThePreamble) { EXPECT_TRUE(translated("").empty()); }

}  // namespace
}  // namespace quillix::codec
