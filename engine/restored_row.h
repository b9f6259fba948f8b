#pragma once

#include <optional>
#include <string>

#include "store/job_store.h"

namespace quillix {

// Why a row read back from the store may not be acted on, or nothing when it may. The store is a
// file like any other: a synced or shared program folder, a restored backup or a fault may have
// put anything in it. So every path a row holds must be one the program itself makes for that
// job, as `resumed` goes on with it: its download, its joined files and its pieces folder under
// "QX<n>" names directly inside `videoFolder`, none a symbolic link; its output named after its
// display name with the extension of one of the program's formats, whose settings it carries
// unchanged; the output it was writing, if any, that output; and the folder its conversion
// keeps the download in an absolute one without "." or "..", its format extension a format's; the
// WebVTT files its subtitles were joined into named after its "QX<n>" directly inside
// `videoFolder` ("QX3.0.vtt"), regular files, their languages and names short lines; the text
// tracks of its page http or https addresses within their bounds. No path of its download,
// output or that folder holds a double quote or a control character.
std::optional<std::string> foreignPartOf(const store::StoredJob& job, JobState resumed, const std::string& videoFolder);

}  // namespace quillix
