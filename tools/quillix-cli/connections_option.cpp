#include "tools/quillix-cli/connections_option.h"

#include <string_view>

#include "engine/file_connections.h"

namespace quillix::cli {

OptionResult takeConnectionsOption(std::span<char*> args, size_t& i, std::optional<size_t>& connections,
                                   std::string& problem) {
  if (std::string_view(args[i]) != "--connections") return OptionResult::NotOurs;
  const std::optional<int> count = i + 1 < args.size() ? parseNumber(args[++i]) : std::nullopt;
  if (!count || *count < 1 || *count > static_cast<int>(MostFileConnections)) {
    problem = "--connections takes a number from 1 to 16";
    return OptionResult::Invalid;
  }
  connections = static_cast<size_t>(*count);
  return OptionResult::Taken;
}

}  // namespace quillix::cli
