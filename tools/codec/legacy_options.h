#pragma once

#include <span>
#include <string>
#include <vector>

namespace quillix::codec {

// The arguments of an older ffmpeg command line (without the program name), rewritten for today's
// ffmpeg: renamed options and codecs, bare bit rates in kbit/s made explicit, removed options
// replaced. Options it does not know pass through unchanged. The last argument is the output file
// and is never rewritten. The result starts with the options that keep ffmpeg quiet, away from
// the terminal and free to overwrite the output.
std::vector<std::string> translateArguments(std::span<const std::string> legacy);

}  // namespace quillix::codec
