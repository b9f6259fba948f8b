#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "base/subtitle_choice.h"
#include "tools/quillix-cli/conversion_options.h"

namespace quillix::cli {

// Takes `--subtitles none|all|LANG[,LANG]` at args[i], the subtitle languages a job keeps,
// leaving i on its value. On Invalid, a value missing or not a choice, `problem` says so.
OptionResult takeSubtitlesOption(std::span<char*> args, size_t& i, std::optional<SubtitleChoice>& subtitles,
                                 std::string& problem);

}  // namespace quillix::cli
