#pragma once

#include <span>
#include <string>
#include <vector>

namespace quillix::codec {

// The options that go before each ffmpeg input ("-i"): ffmpeg may open the named file itself and
// nothing else (no other protocol, no demuxer that follows names inside the file).
std::vector<std::string> inputConfinement();

// The files an older command line names as inputs, in order.
std::vector<std::string> inputFiles(std::span<const std::string> legacy);

// The arguments of an older ffmpeg command line (without the program name), rewritten for today's
// ffmpeg: renamed options and codecs, bare bit rates in kbit/s made explicit, removed options
// replaced, every input confined to itself. Options it does not know pass through unchanged. The last argument is the
// output file and is never rewritten. The result starts with the options that keep ffmpeg quiet, away from the terminal
// and free to overwrite the output.
std::vector<std::string> translateArguments(std::span<const std::string> legacy);

}  // namespace quillix::codec
