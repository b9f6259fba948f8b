#include "stream/url_resolve.h"

namespace quillix::stream {

std::string resolveUrl(std::string_view, std::string_view) { return {}; }

}  // namespace quillix::stream
