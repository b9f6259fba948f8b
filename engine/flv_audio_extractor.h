#pragma once

#include <string>

#include "engine/output_formats.h"

namespace quillix {

// The sound taken from a VP6 video: ProgramFolder + "video/_fenc09f.mp3", shared by all jobs
// because conversions run one at a time.
std::string ExtractedAudioPath();

// Prepares the conversion of a downloaded FLV: Mute when the file's video is VP6 and its sound now
// lies in ExtractedAudioPath() (to be joined to the muted conversion afterwards), KeepAudio when
// the encoder should take the sound from the FLV itself. A file that cannot be read gives
// KeepAudio.
MuteMode ExtractFlvAudio(const std::string& sourcePath);

// Walks the tags of an FLV file. From the first On2 VP6 video tag (codec 4 or 5) on, the payload
// of every audio tag, without its first byte, is appended to `mp3Path`, which is created (or
// emptied) at that moment; a Sorenson H.263 video tag (codec 2) stops the copying again. Returns
// true when copying was still on at the end of the walk, that is when `mp3Path` holds the sound
// of the VP6 video. The walk ends at the first tag that the file does not hold completely, and
// nothing beyond the file's end is ever read, allocated or written.
bool copyVp6Audio(const std::string& flvPath, const std::string& mp3Path);

}  // namespace quillix
