#pragma once

namespace quillix {

// Downloads the HTTP job in `slot` into its download file, resuming interrupted transfers with a
// byte range, and ends it in ConvertQueued (returns 0) once the whole file is on the disk or, when
// the retries are used up or the file cannot be created, in HttpFailed (returns 1). A partial file
// stays on disk.
int HttpDownloadThread(int slot);

}  // namespace quillix
