#include "engine/job_restore.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include "capture/detection_table.h"
#include "engine/job_dispatcher.h"
#include "engine/job_keys.h"
#include "engine/job_naming.h"
#include "engine/job_records.h"
#include "engine/job_table.h"
#include "engine/restored_row.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/sys/ui_hooks.h"
#include "stream/joiner.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view MergingSuffix = ".merging";

std::optional<JobState> resumedHttpState(JobState state) {
  switch (state) {
    case JobState::Queued:
    case JobState::Downloading:
    case JobState::HttpRestart:
      return JobState::HttpRestart;
    case JobState::HttpFailed:
      return JobState::HttpFailed;
    default:
      return std::nullopt;
  }
}

// RTMP cannot go on where it stopped: its download starts again.
std::optional<JobState> resumedRtmpState(JobState state) {
  switch (state) {
    case JobState::Queued:
    case JobState::Downloading:
    case JobState::RtmpDownloading:
    case JobState::RtmpRestart:
      return JobState::RtmpRestart;
    case JobState::RtmpFailed:
      return JobState::RtmpFailed;
    default:
      return std::nullopt;
  }
}

std::optional<JobState> resumedStreamState(JobState state) {
  switch (state) {
    case JobState::Queued:
    case JobState::StreamDownloading:
    case JobState::StreamRestart:
      return JobState::StreamRestart;
    case JobState::StreamRecording:
      return JobState::StreamRecording;
    case JobState::StreamFailed:
      return JobState::StreamFailed;
    default:
      return std::nullopt;
  }
}

bool isConversionStep(JobState state) {
  return state == JobState::ConvertQueued || state == JobState::Converting || state == JobState::DecodingFlv ||
         state == JobState::Assembling;
}

// A download that was being decoded may wait under its ".gz" name beside a cut-short decoding.
// The program never makes that name a symbolic link, which would let the conversion read any file.
void takeBackCompressedDownload(const std::string& download) {
  const std::string compressed = download + ".gz";
  if (!sys::fileExists(compressed) || sys::isSymbolicLink(compressed)) return;
  sys::deleteFile(download);
  sys::moveFileNoReplace(compressed, download);
}

stream::TrackFile trackFileOf(const std::string& path) {
  const std::string extension = fs::path(path).extension().string();
  const stream::Container container = extension == ".ts"    ? stream::Container::MpegTs
                                      : extension == ".mp4" ? stream::Container::Mp4
                                                            : stream::Container::Other;
  return {path, container};
}

// The file a live recording's joined tracks make: its one track, or its video and audio merged
// into Matroska, which carries whatever codecs they have. Nothing when no byte was recorded.
std::optional<std::string> recordedFile(const std::vector<std::string>& tracks, const std::string& partsFolder) {
  const auto recorded = [](const std::string& track) { return sys::fileSize(track).value_or(0) > 0; };
  if (tracks.empty() || tracks.size() > 2 || !std::all_of(tracks.begin(), tracks.end(), recorded)) return std::nullopt;
  if (tracks.size() == 1) return tracks.front();
  const std::string merged = claimDownloadPath(partsFolderStem(partsFolder) + ".mkv");
  if (!stream::mergeTracks(trackFileOf(tracks[0]), trackFileOf(tracks[1]), merged)) {
    sys::deleteFile(merged);
    return std::nullopt;
  }
  for (const std::string& track : tracks) sys::deleteFile(track);
  return merged;
}

// What a live recording joined becomes the download; without any joined byte it is recorded again.
JobState takeRecording(store::StoredJob& job) {
  const std::optional<std::string> recorded = recordedFile(job.joinedTracks, job.downloadPath);
  if (!recorded) {
    for (const std::string& track : job.joinedTracks) sys::deleteFile(track);
    job.joinedTracks.clear();
    return JobState::StreamRestart;
  }
  deletePartsFolder(job.downloadPath);
  // Two tracks were merged into a file of the program's own, which its conversion may tag.
  job.programWritten = job.joinedTracks.size() == 2;
  job.downloadPath = *recorded;
  job.sourceExt = fs::path(job.downloadPath).extension().string().substr(1);
  job.joinedTracks.clear();
  return JobState::ConvertQueued;
}

void putBack(int slot, const store::StoredJob& stored, JobState state) {
  DownloadJob& job = JobTable[slot];
  static_cast<HttpRequestFields&>(job) = stored;
  static_cast<RtmpRequestFields&>(job) = stored;
  job.seenKey = stored.seenKey;
  job.displayName = stored.displayName;
  job.sourceExt = stored.sourceExt;
  job.downloadPath = stored.downloadPath;
  job.outputPath = stored.outputPath;
  job.convertTemplate = stored.convertTemplate;
  job.quality = stored.quality;
  job.validator = stored.validator;
  job.expectedBytes = stored.expectedBytes;
  job.publishWholeRanges(stored.wholeRanges);
  job.resumeFromDisk = state == JobState::HttpRestart;
  job.joinedTracks = stored.joinedTracks;
  job.subtitles = stored.subtitles;
  job.subtitleFiles = stored.subtitleFiles;
  job.programWritten = stored.programWritten;
  job.partialOutput.clear();
  job.doneBytes = static_cast<int32_t>(std::min<int64_t>(stored.doneBytes, INT32_MAX));
  job.totalBytes = static_cast<int32_t>(std::min<int64_t>(stored.totalBytes, INT32_MAX));
  job.doneParts = stored.doneParts;
  job.totalParts = stored.totalParts;
  job.retryCount = 0;
  job.poorConnection = 0;
  job.diskFull = stored.diskFull ? 1 : 0;
  job.stopRequested = 0;
  // A row of a store's first version kept no choices: its job follows the dialog's, as it did then.
  job.keptChoices = stored.choices.value_or(ConversionChoices{});
  job.keepsChoices = stored.choices ? 1 : 0;
  job.state.store(static_cast<int32_t>(state), std::memory_order_release);
  if (keepsVideoFromOffers(state)) rememberSeenKey(stored.seenKey);
}

std::vector<std::string>& startupFindings() {
  static auto* findings = new std::vector<std::string>();
  return *findings;
}

std::string leftoverMessage(const std::vector<std::string>& names, const std::string& videoFolder) {
  std::string text = "These files in " + videoFolder +
                     " belong to no download the program knows of (an earlier version or a lost list left them). "
                     "They were not deleted:\n";
  for (const std::string& name : names) text += "\n" + name;
  return text;
}

// The row's display name is cleaned as a typed one is, so that its text cannot disguise the message.
std::string setAsideMessage(const store::StoredJob& job, const std::string& reason) {
  return "The download kept in slot " + std::to_string(job.slot) + " (\"" +
         displayNameFrom(job.displayName, "no name") + "\") was set aside because " + reason +
         ". It was not resumed and is no longer in the list; nothing it names was touched.";
}

// Two rows naming one file would have two downloads write it at once: the row kept first keeps
// it, and a later row naming any of its files is set aside. Nothing when the row's files are free,
// which are then claimed for it.
std::optional<std::string> claimFilesOf(const store::StoredJob& job, std::set<std::string>& claimed) {
  std::set<std::string> own = {job.downloadPath};
  for (const std::string& track : job.joinedTracks) {
    if (!own.insert(track).second) return "it names one file twice";
  }
  for (const SubtitleFile& subtitles : job.subtitleFiles) {
    if (!own.insert(subtitles.path).second) return "it names one file twice";
  }
  for (const std::string& file : own) {
    if (claimed.contains(file)) return "another download kept before it already names " + file;
  }
  claimed.merge(own);
  return std::nullopt;
}

// What a conversion cut short had written is never deleted: the row that names it is only as
// trustworthy as the store, and any file of that name in the person's folders could be theirs.
std::string cutOutputMessage(const store::StoredJob& job) {
  return "The conversion of \"" + displayNameFrom(job.displayName, "no name") +
         "\" was cut short. What it had written, " + job.partialOutput +
         ", was left in place and may be incomplete; the conversion starts again under a free name.";
}

bool looksLikeDownload(const std::string& name) {
  const bool numbered = name.size() > 2 && name.starts_with("QX") && std::isdigit(static_cast<unsigned char>(name[2]));
  return numbered || name.ends_with(MergingSuffix);
}

}  // namespace

std::optional<JobState> resumedState(const store::StoredJob& job) {
  if (isConversionStep(job.state)) return JobState::ConvertQueued;
  if (job.stream != StreamKind::None && !job.isRtmp()) return resumedStreamState(job.state);
  return job.isRtmp() ? resumedRtmpState(job.state) : resumedHttpState(job.state);
}

void tidyForResume(store::StoredJob& job, JobState& resumed) {
  job.partialOutput.clear();
  if (resumed == JobState::ConvertQueued) takeBackCompressedDownload(job.downloadPath);
  if (resumed == JobState::StreamRecording) resumed = takeRecording(job);
  if (resumed == JobState::StreamRestart) {
    // A join cut short is done again from the pieces, and its subtitles after it.
    for (const std::string& track : job.joinedTracks) sys::deleteFile(track);
    job.joinedTracks.clear();
    for (const SubtitleFile& subtitles : job.subtitleFiles) sys::deleteFile(subtitles.path);
    job.subtitleFiles.clear();
  }
}

std::vector<std::string> leftoverNames(const std::string& videoFolder, std::span<const store::StoredJob> jobs) {
  std::set<std::string> named;
  for (const store::StoredJob& job : jobs) {
    named.insert(fs::path(job.downloadPath).filename().string());
    for (const std::string& track : job.joinedTracks) named.insert(fs::path(track).filename().string());
    for (const SubtitleFile& subtitles : job.subtitleFiles) named.insert(fs::path(subtitles.path).filename().string());
  }
  std::vector<std::string> leftovers;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(videoFolder, error)) {
    const std::string name = entry.path().filename().string();
    if (looksLikeDownload(name) && !named.contains(name)) leftovers.push_back(name);
  }
  std::sort(leftovers.begin(), leftovers.end());
  return leftovers;
}

std::vector<std::string> restoreJobs(const std::string& videoFolder) {
  std::vector<std::string> findings;
  store::JobStore::Opening opening = store::JobStore::open(videoFolder + StoreFileName);
  if (opening.problem) findings.push_back(*opening.problem);
  if (!opening.store) {
    recordJobStates(nullptr);
    return startupFindings() = findings;
  }
  std::vector<store::StoredJob> kept;
  std::set<std::string> claimed;
  for (store::StoredJob& job : opening.store->jobs()) {
    std::optional<JobState> resumed = resumedState(job);
    if (!resumed) continue;
    std::optional<std::string> foreign = foreignPartOf(job, *resumed, videoFolder);
    if (!foreign) foreign = claimFilesOf(job, claimed);
    if (foreign) {
      findings.push_back(setAsideMessage(job, *foreign));
      continue;
    }
    if (!job.partialOutput.empty() && sys::fileExists(job.partialOutput)) {
      findings.push_back(cutOutputMessage(job));
    }
    tidyForResume(job, *resumed);
    job.slot = static_cast<int>(kept.size());
    job.state = *resumed;
    putBack(job.slot, job, *resumed);
    kept.push_back(std::move(job));
    if (kept.size() == UsableSlots) break;
  }
  opening.store->replaceAll(kept);
  StartedJobCount = static_cast<uint32_t>(kept.size());
  RowCount = static_cast<int32_t>(kept.size());
  if (opening.created) {
    const std::vector<std::string> leftovers = leftoverNames(videoFolder, kept);
    if (!leftovers.empty()) findings.push_back(leftoverMessage(leftovers, videoFolder));
  }
  recordJobStates(std::move(opening.store));
  return startupFindings() = findings;
}

void startKeepingJobs() {
  startProgressRecorder();
  if (startupFindings().empty()) return;
  sys::startDetachedThread(
      [](int) {
        for (const std::string& text : startupFindings()) sys::uiHooks().showMessageBox(text);
        return 0;
      },
      0);
}

}  // namespace quillix
