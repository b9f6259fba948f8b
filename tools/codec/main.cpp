// codec.dll: the encoder adapter. It accepts the older ffmpeg command lines the conversion worker
// builds from its format table, rewrites them for the installed ffmpeg and replaces itself with
// ffmpeg, so that its exit status is ffmpeg's.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/processes.h"
#include "tools/codec/legacy_options.h"

namespace {

constexpr const char* Encoder = "ffmpeg";
constexpr const char* Prober = "ffprobe";
constexpr int ExitRefused = 1;
constexpr int ExitCannotStart = 127;

// Whether ffprobe, held to the same demuxers and protocol as the conversion, opens `input`. It
// reads nothing but the file, so a refusal here costs nothing and lets the person be told why,
// instead of ffmpeg's terse error.
std::optional<bool> opensAsMedia(const std::string& input) {
  std::vector<std::string> argv = {Prober, "-v", "quiet"};
  const std::vector<std::string> confinement = quillix::codec::inputConfinement();
  argv.insert(argv.end(), confinement.begin(), confinement.end());
  argv.insert(argv.end(), {"-i", input});
  const std::optional<int> status = quillix::sys::runInstalledTool(argv);
  if (!status) return std::nullopt;
  return *status == 0;
}

// True when every input is a media file in one of the accepted containers; otherwise says why on
// stderr.
bool inputsAreMedia(const std::vector<std::string>& legacy) {
  for (const std::string& input : quillix::codec::inputFiles(legacy)) {
    if (access(input.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "codec.dll: cannot read %s: %s\n", input.c_str(), std::strerror(errno));
      return false;
    }
    const std::optional<bool> media = opensAsMedia(input);
    if (!media) {
      std::fprintf(stderr, "codec.dll: cannot start %s beside the program or on PATH\n", Prober);
      return false;
    }
    if (!*media) {
      std::fprintf(stderr,
                   "codec.dll: %s is refused: it is not a video or sound file in a container this program converts "
                   "(a playlist, a list of files or an image sequence would make ffmpeg read other files)\n",
                   input.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> legacy(argv + 1, argv + argc);
  if (!inputsAreMedia(legacy)) return ExitRefused;
  // Never from the current folder: that is where the program was started, maybe a folder that
  // other users can write.
  const std::optional<std::string> encoder = quillix::sys::findInstalledTool(Encoder);
  if (!encoder) {
    std::fprintf(stderr, "codec.dll: cannot find %s beside the program or on PATH\n", Encoder);
    return ExitCannotStart;
  }
  std::vector<std::string> arguments = quillix::codec::translateArguments(legacy);
  arguments.insert(arguments.begin(), Encoder);
  std::vector<char*> pointers = quillix::sys::argumentPointers(arguments);
  execv(encoder->c_str(), pointers.data());
  std::fprintf(stderr, "codec.dll: cannot start %s: %s\n", encoder->c_str(), std::strerror(errno));
  return ExitCannotStart;
}
