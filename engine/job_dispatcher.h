#pragma once

namespace quillix {

// Starts the thread that hands queued jobs to their workers.
void startJobDispatcher();

}  // namespace quillix
