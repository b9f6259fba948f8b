#include "engine/job_dispatcher.h"

namespace quillix {

// Jobs are not dispatched yet: downloads arrive with the download engine.
void startJobDispatcher() {}

}  // namespace quillix
