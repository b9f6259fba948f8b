#pragma once

#include <string>

namespace quillix {

// Walks the tags of an FLV file. From the first On2 VP6 video tag (codec 4 or 5) on, the payload
// of every audio tag, without its first byte, is appended to `mp3Path`, which is created (or
// emptied) at that moment; a Sorenson H.263 video tag (codec 2) stops the copying again. Returns
// true when copying was still on at the end of the walk, that is when `mp3Path` holds the sound
// of the VP6 video. The walk ends at the first tag that the file does not hold completely, and
// nothing beyond the file's end is ever read, allocated or written.
bool copyVp6Audio(const std::string& flvPath, const std::string& mp3Path);

}  // namespace quillix
