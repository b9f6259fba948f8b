#include "engine/worker_start.h"

namespace quillix {

// Finished downloads are not converted yet: a ConvertQueued job stays as it is, until the
// conversion worker takes this place.
void startConversionWorker(int) {}

}  // namespace quillix
