#pragma once

#include <string>

#include "engine/output_formats.h"

namespace quillix {

// The outside programs of a conversion. Each is started by its command line from the program's
// folder and waited for; the programs themselves come from beside the running program or from
// PATH, never from that folder, which is among the user's own files. The encoder's exit status tells whether its output is whole; the decoder
// is judged only by the file it leaves behind.

// Makes the program's folder the current directory: the relative names in the outside programs'
// command lines and the import script are relative to it.
void EnterProgramFolder();

// The muted conversion of a VP6 FLV: ProgramFolder + "video/_fenc09f." + the output extension.
std::string MutedConversionPath(const std::string& extension);

// Converts `inputPath` into `outputPath` with the encoder "codec.dll" and the format's template;
// true when the encoder ended with status 0. `errorLine` gets the encoder's last error line.
bool RunEncoder(const std::string& inputPath, const std::string& outputPath, MuteMode mode,
                const std::string& commandTemplate, std::string* errorLine = nullptr);

// Joins the extracted sound (first input) to the muted conversion with this extension (second
// input) into `outputPath`, with the same template; true when the encoder ended with status 0.
bool RunAssembler(const std::string& outputPath, const std::string& commandTemplate, const std::string& extension,
                  std::string* errorLine = nullptr);

// Decompresses a ".gz" file, given relative to the program's folder, with the decoder
// "sinken.dll"; it leaves the content under the same name without ".gz".
void RunDecoder(const std::string& relativePath);

// The first bytes of a file: gzip with deflate (1F 8B 08), or a compressed SWF ("CWS").
bool IsGzip(const std::string& path);
bool IsCompressedSwf(const std::string& path);

// True when the extracted sound file holds more than a few bytes, that is any sound at all.
bool HasExtractedAudio();

}  // namespace quillix
