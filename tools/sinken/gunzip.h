#pragma once

#include <cstdio>
#include <string>

namespace quillix::sinken {

// Inflates every gzip member of `in` into `out`. Bytes after the last member that do not start
// another member are ignored, as gzip does. Returns an empty text on success, else the reason.
std::string gunzipStream(std::FILE* in, std::FILE* out);

// Replaces `compressedPath` (which must end in ".gz") by its decompressed content under the same
// name without ".gz", overwriting that file if it exists. The output is written to a temporary
// file first, so a corrupt input leaves both files as they were. Returns an empty text on
// success, else the reason.
std::string gunzipFile(const std::string& compressedPath);

}  // namespace quillix::sinken
