#include "tools/quillix-cli/subtitles_option.h"

#include <string_view>

namespace quillix::cli {

OptionResult takeSubtitlesOption(std::span<char*> args, size_t& i, std::optional<SubtitleChoice>& subtitles,
                                 std::string& problem) {
  if (std::string_view(args[i]) != "--subtitles") return OptionResult::NotOurs;
  subtitles = i + 1 < args.size() ? parseSubtitleChoice(args[++i]) : std::nullopt;
  if (!subtitles) {
    problem = "--subtitles takes none, all or languages such as en,fr";
    return OptionResult::Invalid;
  }
  return OptionResult::Taken;
}

}  // namespace quillix::cli
