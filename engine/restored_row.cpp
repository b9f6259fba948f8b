#include "engine/restored_row.h"

#include <algorithm>
#include <filesystem>

#include "engine/job_naming.h"
#include "engine/output_formats.h"
#include "platform/sys/files.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;
using store::StoredJob;

// A stream keeps its pieces folder as its download until it is joined and converted.
bool keepsPartsFolder(const StoredJob& job, JobState resumed) {
  return job.stream != StreamKind::None && !job.isRtmp() && resumed != JobState::ConvertQueued;
}

// The encoder's command line quotes its paths, and the person reads them in messages: a path
// read back holds neither a double quote nor a control character.
bool isPlainText(const std::string& path) {
  return std::none_of(path.begin(), path.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '"' || byte < 0x20 || byte == 0x7F;
  });
}

// Whether something that is not a regular file (a folder, a named pipe, a socket) has that name.
bool isOtherThanRegularFile(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  return fs::exists(status) && !fs::is_regular_file(status);
}

// The conversion names the kept copy of a download after its extension: it must be the one the
// download is named with, and a stream's pieces folder has none yet.
std::optional<std::string> foreignDownload(const StoredJob& job, JobState resumed, const std::string& videoFolder) {
  if (!isPlainText(job.downloadPath)) return "its download's path holds a double quote or a control character";
  const bool own =
      keepsPartsFolder(job, resumed)
          ? isOwnPartsFolder(job.downloadPath, videoFolder) && job.sourceExt.empty()
          : isOwnDownloadFile(job.downloadPath, videoFolder) && job.downloadPath.ends_with("." + job.sourceExt);
  if (!own) return "its download is not one the program names in " + videoFolder;
  if (sys::isSymbolicLink(job.downloadPath)) return "its download in " + videoFolder + " is a symbolic link";
  // Opening a named pipe to write would wait for a reader for ever, and the quit with it.
  if (!keepsPartsFolder(job, resumed) && isOtherThanRegularFile(job.downloadPath)) {
    return "its download in " + videoFolder + " is not a regular file";
  }
  return std::nullopt;
}

// The files a stream joins into are named after its pieces folder: "QX3.ts", "QX3 (2).video.mp4".
bool isTrackOf(const std::string& track, const std::string& partsFolder) {
  const std::string stem = partsFolderStem(partsFolder);
  return track.starts_with(stem) &&
         (track.compare(stem.size(), 1, ".") == 0 || track.compare(stem.size(), 2, " (") == 0);
}

std::optional<std::string> foreignTrack(const StoredJob& job, const std::string& videoFolder) {
  for (const std::string& track : job.joinedTracks) {
    if (!isOwnDownloadFile(track, videoFolder) || !isTrackOf(track, job.downloadPath)) {
      return "a file it joins its stream into is not one the program names for it in " + videoFolder;
    }
    if (sys::isSymbolicLink(track)) return "a file it joins its stream into is a symbolic link";
  }
  return std::nullopt;
}

// "QX3" of "video/QX3 (2).0.vtt": the number a job's files in the video folder are named by.
std::string_view jobNumberOf(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const size_t end = name.find_first_not_of("0123456789", 2);
  return name.substr(0, end);
}

// The subtitles a download joined go into WebVTT files named after its own: "QX3.0.vtt",
// "QX3 (2).1.vtt".
bool isSubtitleFileOf(const std::string& path, const StoredJob& job, const std::string& videoFolder) {
  return isOwnDownloadFile(path, videoFolder) && path.ends_with(".vtt") &&
         jobNumberOf(path) == jobNumberOf(job.downloadPath);
}

// What a stream says of a language is shown and written into files' tags as a line of text.
bool isShortLine(const std::string& text, size_t most) {
  return text.size() <= most && std::none_of(text.begin(), text.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte < 0x20 || byte == 0x7F;
         });
}

std::optional<std::string> foreignSubtitles(const StoredJob& job, const std::string& videoFolder) {
  for (const SubtitleFile& file : job.subtitleFiles) {
    if (!isSubtitleFileOf(file.path, job, videoFolder)) {
      return "a subtitle file it joined is not one the program names for it in " + videoFolder;
    }
    if (sys::isSymbolicLink(file.path)) return "a subtitle file it joined is a symbolic link";
    if (isOtherThanRegularFile(file.path)) return "a subtitle file it joined is not a regular file";
    if (!isShortLine(file.language, MostPageTrackLanguageBytes) || !isShortLine(file.name, MostPageTrackLabelBytes)) {
      return "a subtitle file's language or name is longer than the program keeps or holds a control character";
    }
  }
  for (const PageTextTrack& track : job.pageTextTracks) {
    if (!isAcceptablePageTextTrack(track)) {
      return "a subtitle file its page named is not an http or https address within the program's bounds";
    }
  }
  return std::nullopt;
}

// A folder the person chose is any absolute one, but never reached by "." or "..".
bool isPlainFolder(const fs::path& folder) {
  return folder.is_absolute() &&
         std::none_of(folder.begin(), folder.end(), [](const fs::path& part) { return part == "." || part == ".."; });
}

bool isOwnDisplayName(const std::string& name) { return !name.empty() && displayNameFrom(name, "") == name; }

// The conversion runs its format's settings, and these alone, with the row's own file names.
std::optional<std::string> foreignOutput(const StoredJob& job) {
  const auto sameSettings = [&](const ConversionProfile& format) {
    return format.commandTemplate == job.convertTemplate;
  };
  if (std::none_of(FormatTable.begin(), FormatTable.end(), sameSettings)) {
    return "its conversion settings are not those of one of the program's formats";
  }
  if (!isPlainText(job.outputPath)) return "its output's path holds a double quote or a control character";
  const fs::path output(job.outputPath);
  const std::string name = output.filename().string();
  const auto namesOutput = [&](const ConversionProfile& format) {
    return sameSettings(format) && isOwnOutputName(name, job.displayName, format.extension);
  };
  if (!isPlainFolder(output.parent_path()) || !isOwnDisplayName(job.displayName) ||
      std::none_of(FormatTable.begin(), FormatTable.end(), namesOutput)) {
    return "its output is not named after it with its format's extension";
  }
  if (!job.partialOutput.empty() && job.partialOutput != job.outputPath) {
    return "the output it was writing is not its output";
  }
  return std::nullopt;
}

// The conversion keeps the download in the row's output folder and names its muted conversion
// after the row's format extension: a folder a person could choose, an extension of a format.
std::optional<std::string> foreignChoices(const StoredJob& job) {
  if (!job.choices) return std::nullopt;
  const std::string& folder = job.choices->outputFolder;
  if (!folder.ends_with('/') || !isPlainText(folder) || !isPlainFolder(folder)) {
    return "the folder it keeps its download in is not one a person could choose";
  }
  const auto isExtension = [&](const ConversionProfile& format) { return format.extension == job.choices->extension; };
  if (std::none_of(FormatTable.begin(), FormatTable.end(), isExtension)) {
    return "its format's extension is not one of the program's formats";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> foreignPartOf(const StoredJob& job, JobState resumed, const std::string& videoFolder) {
  if (std::optional<std::string> foreign = foreignDownload(job, resumed, videoFolder)) return foreign;
  if (std::optional<std::string> foreign = foreignTrack(job, videoFolder)) return foreign;
  if (std::optional<std::string> foreign = foreignChoices(job)) return foreign;
  if (std::optional<std::string> foreign = foreignSubtitles(job, videoFolder)) return foreign;
  return foreignOutput(job);
}

}  // namespace quillix
