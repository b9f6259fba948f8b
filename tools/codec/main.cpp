// codec.dll: the encoder adapter. It accepts the older ffmpeg command lines the conversion worker
// builds from its format table, rewrites them for the installed ffmpeg and replaces itself with
// ffmpeg, so that its exit status is ffmpeg's.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/codec/legacy_options.h"

namespace {

constexpr const char* Encoder = "ffmpeg";
constexpr int ExitCannotStart = 127;

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> legacy(argv + 1, argv + argc);
  std::vector<std::string> arguments = quillix::codec::translateArguments(legacy);
  arguments.insert(arguments.begin(), Encoder);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  execvp(Encoder, pointers.data());
  std::fprintf(stderr, "codec.dll: cannot start %s: %s\n", Encoder, std::strerror(errno));
  return ExitCannotStart;
}
