#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "tools/quillix-cli/conversion_options.h"

namespace quillix::cli {

// Takes `--connections N` at args[i], at most N connections for one file (1 to 16), leaving i on
// its value. On Invalid, a value missing or out of range, `problem` says so.
OptionResult takeConnectionsOption(std::span<char*> args, size_t& i, std::optional<size_t>& connections,
                                   std::string& problem);

}  // namespace quillix::cli
