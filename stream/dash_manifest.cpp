#include "stream/dash_manifest.h"

namespace quillix::stream {

std::variant<StreamPlan, PlanError> readDashManifest(std::string_view, std::string_view, int64_t) {
  return PlanError::Malformed;
}

}  // namespace quillix::stream
