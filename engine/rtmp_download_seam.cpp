#include "engine/worker_start.h"

namespace quillix {

// RTMP jobs are not downloaded yet: the job is left as the dispatcher handed it over, until the
// RTMP download thread takes this place.
void startRtmpDownloadThread(int) {}

}  // namespace quillix
