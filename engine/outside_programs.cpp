/*
 * Runs the outside programs the engine converts with, and checks files they read or write. The
 * encoder and assembler enter the program folder just before running, so relative paths such as
 * "./video/_fenc09f.mp3" resolve there. MutedConversionPath names the muted video file that
 * RunAssembler later reads relatively, next to the extracted MP3.
 */
#include "engine/outside_programs.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string_view>

#include "engine/flv_audio_extractor.h"
#include "engine/folders.h"
#include "platform/sys/files.h"
#include "platform/sys/processes.h"

namespace quillix {
namespace {

// The expanded template is appended straight after this name.
constexpr std::string_view Encoder = "codec.dll ";
constexpr std::string_view DecoderCommand = "sinken.dll -d -f ";
// Eight bytes or fewer cannot hold a single MP3 frame.
constexpr uint64_t LargestEmptyAudio = 8;

// Reads at most eight bytes, so a signature longer than that never matches. An unreadable or
// shorter file gives false.
bool startsWith(const std::string& path, std::string_view signature) {
  std::array<char, 8> head{};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  const size_t got = std::fread(head.data(), 1, head.size(), file);
  std::fclose(file);
  return got >= signature.size() && std::string_view(head.data(), signature.size()) == signature;
}

}  // namespace

// A failure is only printed; the command still runs, from whatever folder is current.
void EnterProgramFolder() {
  if (chdir(ProgramFolder.c_str()) != 0) std::perror("quillix: cannot enter the program folder");
}

std::string MutedConversionPath(const std::string& extension) { return ProgramFolder + "video/_fenc09f." + extension; }

bool RunEncoder(const std::string& inputPath, const std::string& outputPath, MuteMode mode,
                const std::string& commandTemplate, std::string* errorLine) {
  const std::string options = ExpandTemplate(commandTemplate, inputPath, outputPath, mode);
  EnterProgramFolder();
  return sys::runHidden(std::string(Encoder) + options, errorLine) == 0;
}

// Joins the extracted MP3 with the muted video as two inputs. The template's own "-i" goes before
// the first, and the mute placeholder becomes a blank so the MP3's audio is kept.
bool RunAssembler(const std::string& outputPath, const std::string& commandTemplate, const std::string& extension,
                  std::string* errorLine) {
  const std::string inputs = " ./video/_fenc09f.mp3 -i ./video/_fenc09f." + extension + " ";
  std::string options = replaceAll(commandTemplate, InputPlaceholder, inputs);
  options = replaceAll(std::move(options), OutputPlaceholder, sys::quoteArgument(outputPath));
  options = replaceAll(std::move(options), MutePlaceholder, " ");
  EnterProgramFolder();
  return sys::runHidden(std::string(Encoder) + options, errorLine) == 0;
}

// The decoder's result is not looked at.
void RunDecoder(const std::string& relativePath) {
  // A numbered name holds a blank; quoted, it stays one argument.
  const bool hasBlank = relativePath.find_first_of(" \t") != std::string::npos;
  sys::runHidden(std::string(DecoderCommand) + (hasBlank ? "\"" + relativePath + "\"" : relativePath));
}

bool IsGzip(const std::string& path) { return startsWith(path, std::string_view("\x1F\x8B\x08", 3)); }

bool IsCompressedSwf(const std::string& path) { return startsWith(path, "CWS"); }

// A missing file counts as size zero, so it reads as no audio.
bool HasExtractedAudio() { return sys::fileSize(ExtractedAudioPath()).value_or(0) > LargestEmptyAudio; }

}  // namespace quillix
