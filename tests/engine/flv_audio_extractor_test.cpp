/*
 * Drives copyVp6Audio through a fresh temporary folder: FlvBuilder builds an FLV image, which is
 * written as in.flv, and the function writes out.mp3. The test then compares the return value with
 * whatever bytes out.mp3 holds, or with its absence. The cases show that a VP6 or VP6-with-alpha
 * tag starts a fresh output file, H.263 ends the copying, and other codecs change nothing. Audio
 * payloads after the start are appended in order, and a cut or oversized size field ends the walk
 * at the last complete tag.
 */
#include "engine/flv_audio_extractor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/flv_builder.h"

namespace quillix {
namespace {

using test::FlvBuilder;
using test::readFile;
using test::TempFolder;
using test::writeFile;

constexpr uint8_t H263 = 2;
constexpr uint8_t ScreenVideo = 3;
constexpr uint8_t Vp6 = 4;
constexpr uint8_t Vp6Alpha = 5;
constexpr uint8_t Avc = 7;

// What one run leaves behind. copied is copyVp6Audio's return value, which in the H.263-stops case
// is false even though out.mp3 exists and holds the audio copied before it.
struct Extraction {
  bool copied;
  std::optional<std::string> mp3;  // empty when no file was created
};

Extraction extract(const std::string& flv) {
  TempFolder folder;
  writeFile(folder / "in.flv", flv);
  const bool copied = copyVp6Audio(folder / "in.flv", folder / "out.mp3");
  // Existence is checked before reading, so a run that never created the file yields nullopt
  // rather than an empty string; the case with all sound before the VP6 tag expects an existing
  // empty file instead.
  if (!std::filesystem::exists(folder / "out.mp3")) return {copied, std::nullopt};
  return {copied, readFile(folder / "out.mp3")};
}

struct ExtractCase {
  std::string name;
  std::string flv;
  bool copied;
  std::optional<std::string> mp3;
};

TEST(CopyVp6Audio, FollowsTheVideoCodec) {
  const std::vector<ExtractCase> cases = {
      {"H.263 only", FlvBuilder().video(H263).audio("aa").video(H263).audio("bb").bytes(), false, std::nullopt},
      {"VP6 with MP3 sound", FlvBuilder().script("meta").video(Vp6).audio("aa").video(Vp6).audio("bbb").bytes(), true,
       "aabbb"},
      {"VP6 with alpha", FlvBuilder().video(Vp6Alpha).audio("aa").bytes(), true, "aa"},
      {"sound before the first VP6 tag is left out", FlvBuilder().audio("xx").video(Vp6).audio("aa").bytes(), true,
       "aa"},
      {"all sound before the first VP6 tag", FlvBuilder().audio("xx").audio("yy").video(Vp6).bytes(), true, ""},
      {"zero-size tags are skipped", FlvBuilder().video(Vp6).tag(8, "").audio("aa").tag(9, "").audio("bb").bytes(),
       true, "aabb"},
      {"an audio tag holding only its header byte", FlvBuilder().video(Vp6).audio("").audio("aa").bytes(), true, "aa"},
      {"other codecs change nothing",
       FlvBuilder().video(Vp6).video(ScreenVideo).audio("aa").video(Avc).audio("b").bytes(), true, "aab"},
      {"H.263 stops the copying", FlvBuilder().video(Vp6).audio("aa").video(H263).audio("xx").bytes(), false, "aa"},
      {"VP6 again starts a fresh file", FlvBuilder().video(Vp6).audio("xx").video(H263).video(Vp6).audio("aa").bytes(),
       true, "aa"},
      {"a longer header is skipped by its size", FlvBuilder(20).video(Vp6).audio("aa").bytes(), true, "aa"},
      {"no tags", FlvBuilder().bytes(), false, std::nullopt},
      {"a header that cannot be read", "FLV\x01", false, std::nullopt},
      {"empty file", "", false, std::nullopt},
  };
  for (const ExtractCase& c : cases) {
    const Extraction result = extract(c.flv);
    EXPECT_EQ(result.copied, c.copied) << c.name;
    EXPECT_EQ(result.mp3, c.mp3) << c.name;
  }
}

TEST(CopyVp6Audio, AFileThatCannotBeOpenedCopiesNothing) {
  TempFolder folder;
  EXPECT_FALSE(copyVp6Audio(folder / "missing.flv", folder / "out.mp3"));
  EXPECT_FALSE(std::filesystem::exists(folder / "out.mp3"));
}

TEST(CopyVp6Audio, AnOutputThatCannotBeCreatedCopiesNothing) {
  TempFolder folder;
  writeFile(folder / "in.flv", FlvBuilder().video(Vp6).audio("aa").bytes());
  EXPECT_FALSE(copyVp6Audio(folder / "in.flv", folder / "no-such-folder/out.mp3"));
}

// Every cut of a file ends the walk at the last complete tag: a partial tag is neither copied
// nor allowed to read past the end.
TEST(CopyVp6Audio, TruncatedFilesKeepOnlyCompleteTags) {
  const std::string payloadA(3000, 'a');
  const std::string payloadB(500, 'b');
  FlvBuilder builder;
  builder.video(Vp6);
  // afterVideo and afterA record the image size right after each tag is added, so each minus 4 is
  // where that tag's trailing size field begins.
  const size_t afterVideo = builder.bytes().size();
  builder.audio(payloadA);
  const size_t afterA = builder.bytes().size();
  builder.audio(payloadB);
  const std::string whole = builder.bytes();
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    const Extraction result = extract(whole.substr(0, cut));
    // A tag counts once its header and data are present; its trailing size field may be cut.
    const bool hasVideo = cut >= afterVideo - 4;
    // For example, a cut at afterA - 4 already keeps payloadA whole, while payloadB appears only
    // once the cut reaches whole.size() - 4.
    const std::string expected = (cut >= afterA - 4 ? payloadA : "") + (cut >= whole.size() - 4 ? payloadB : "");
    ASSERT_EQ(result.copied, hasVideo) << cut;
    ASSERT_EQ(result.mp3, hasVideo ? std::optional(expected) : std::nullopt) << cut;
  }
}

TEST(CopyVp6Audio, DataSizesBeyondTheFileEndTheWalk) {
  std::string flv = FlvBuilder().video(Vp6).audio("aa").bytes();
  // The appended bytes form one more tag whose declared data size runs past the file's end, so cc
  // must not be copied while copied stays true.
  flv += std::string(
      "\x08\xFF\xFF\xFF\0\0\0\0\0\0\0\x2F"
      "cc",
      14);
  const Extraction result = extract(flv);
  EXPECT_TRUE(result.copied);
  EXPECT_EQ(result.mp3, "aa");

  // A header size far past the end leaves no tag to walk.
  std::string farHeader = FlvBuilder().video(Vp6).audio("aa").bytes();
  // Bytes 5 to 8 of an FLV header hold the header's size; a value this large puts the first tag
  // beyond the file, so no output file is created.
  farHeader.replace(5, 4, "\xFF\xFF\xFF\xF0", 4);
  EXPECT_EQ(extract(farHeader).mp3, std::nullopt);
}

}  // namespace
}  // namespace quillix
