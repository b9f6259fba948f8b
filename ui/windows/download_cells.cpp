#include "ui/windows/download_cells.h"

#include <cstdio>
#include <limits>
#include <string>

#include "engine/failure_sentence.h"
#include "engine/offer.h"
#include "platform/sys/ui_hooks.h"

namespace quillix {
namespace {

constexpr int32_t BarMaximum = 100;
constexpr int32_t MaxRetries = 20;
constexpr ui::Colour FailedBar = ui::rgb(255, 0, 0);
constexpr ui::Colour RtmpBar = ui::rgb(76, 53, 98);
constexpr ui::Colour RecordingBar = ui::rgb(30, 90, 140);
// A server that does not announce the size leaves totalBytes at 1: the bar is full at once.
constexpr ui::Colour UnknownSizeBar = ui::rgb(40, 50, 60);
// A failed conversion is no failed download: its own colour, and a double click opens the folder
// that holds the kept download.
constexpr ui::Colour ConversionFailedBar = ui::rgb(255, 140, 0);
constexpr const char* FailedText = "Failed (double click to redownload)";
constexpr const char* DiskFullText = "Failed: disk full (double click to redownload)";

bool showsDisplayName(JobState state) {
  return (state >= JobState::Downloading && state <= JobState::RtmpFailed) ||
         (state >= JobState::ConversionFailed && state <= JobState::StreamProtected);
}

void setRowColours(CellInfo& info) {
  info.noSelectionLook = false;
  info.textColour = ui::rgb(40, 10, 40);
  info.selTextColour = ui::rgb(240, 200, 128);
  info.selBackColour = ui::rgb(30, 50, 60);
  info.selBackColourNoFocus = ui::rgb(20, 60, 120);
  info.backColour = info.item % 2 == 0 ? ui::rgb(180, 180, 180) : ui::rgb(200, 200, 200);
}

void setBar(CellInfo& info, int32_t position, ui::Colour colour) {
  info.progressMax = BarMaximum;
  info.progressPos = position;
  info.barEdge = ui::Edge::Etched;
  info.barColour = colour;
}

template <typename... Args>
std::string format(const char* pattern, Args... args) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, args...);
  return text;
}

// The bar runs from red at 0 % through brown to green at 100 %; each channel wraps as a byte.
ui::Colour progressColour(int32_t percent) {
  return ui::rgb(static_cast<uint8_t>(200 - 2 * static_cast<int64_t>(percent)), static_cast<uint8_t>(percent), 0);
}

void describeDownloading(const DownloadJob& job, CellInfo& info) {
  const int32_t kilobytes = job.doneBytes / 1024;
  const int32_t retries = job.retryCount;
  if (retries == 0) {
    info.text = format("%d kb", kilobytes);
  } else if (job.poorConnection != 0) {
    info.text = format("%d kb - Redownload due to poor connection: %d/%d", kilobytes, retries, MaxRetries);
  } else {
    info.text = format("%d kb - Retry: %d/%d", kilobytes, retries, MaxRetries);
  }
  const int32_t total = job.totalBytes;
  const int32_t percent = downloadPercent(job.doneBytes, total);
  setBar(info, percent, total > 1 ? progressColour(percent) : UnknownSizeBar);
}

void describeFailed(const DownloadJob& job, CellInfo& info) {
  info.text = job.diskFull != 0 ? DiskFullText : FailedText;
  setBar(info, BarMaximum, FailedBar);
}

// A stream counts its segments: the bar shows the share of them on the disk.
void describeStreamDownloading(const DownloadJob& job, CellInfo& info) {
  const int32_t doneParts = job.doneParts;
  const int32_t totalParts = job.totalParts;
  info.text = format("%d kb - %d/%d parts", job.doneBytes / 1024, doneParts, totalParts);
  const int32_t percent = downloadPercent(doneParts, totalParts);
  setBar(info, percent, progressColour(percent));
}

void describeStreamStatus(const DownloadJob& job, CellInfo& info) {
  switch (job.currentState()) {
    case JobState::StreamDownloading:
      describeStreamDownloading(job, info);
      break;
    case JobState::StreamRecording:
      info.text = format("Recording live stream: %d kb", job.doneBytes / 1024);
      setBar(info, BarMaximum, RecordingBar);
      break;
    case JobState::StreamFailed:
      describeFailed(job, info);
      break;
    case JobState::StreamRestart:
      info.text = "Restarting ...";
      break;
    case JobState::StreamProtected:
      info.text = "Protected stream: not downloaded";
      break;
    default:
      break;
  }
}

void describeStatus(const DownloadJob& job, CellInfo& info) {
  switch (job.currentState()) {
    case JobState::Downloading:
      describeDownloading(job, info);
      break;
    case JobState::ConvertQueued:
      info.text = "Convert in queue ...";
      break;
    case JobState::Converting:
      info.text = "Converting ...";
      break;
    case JobState::DecodingFlv:
      info.text = "Decoding FLV+ ...";
      break;
    case JobState::Assembling:
      info.text = "Assembling ...";
      break;
    case JobState::ImportingItunes:
      info.text = "Importing to iTunes ...";
      break;
    case JobState::Done:
      info.text = "Done";
      break;
    case JobState::HttpFailed:
    case JobState::RtmpFailed:
      describeFailed(job, info);
      break;
    case JobState::ConversionFailed:
      info.text = "Conversion failed";
      setBar(info, BarMaximum, ConversionFailedBar);
      break;
    case JobState::HttpRestart:
      info.text = "Restarting ...";
      break;
    case JobState::RtmpDownloading:
      info.text = format("Downloading RTMP Stream: %d kb", job.doneBytes / 1024);
      setBar(info, BarMaximum, RtmpBar);
      break;
    default:
      describeStreamStatus(job, info);
      break;
  }
}

}  // namespace

int32_t downloadPercent(int32_t doneBytes, int32_t totalBytes) {
  if (totalBytes <= 0 || doneBytes <= 0) return 0;
  const double percent = static_cast<double>(doneBytes) / totalBytes * BarMaximum;
  constexpr double Largest = std::numeric_limits<int32_t>::max();
  return percent >= Largest ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(percent);
}

// A failed row, and a download that is retrying, say why in their tool tip; others have none.
std::string rowToolTip(const DownloadJob& job) {
  const JobState state = job.currentState();
  const bool retrying = state == JobState::Downloading && job.retryCount > 0;
  if (!hasFailed(state) && !retrying) return {};
  return failureTip(state, job.failureKind, job.failureStatus, job.failureReason.get());
}

void describeDownloadCell(const DownloadJob& job, CellInfo& info) {
  setRowColours(info);
  if (info.subItem == 0 && showsDisplayName(job.currentState())) info.text = job.displayName;
  if (info.subItem == 1) describeStatus(job, info);
  info.tipText = rowToolTip(job);
}

RowActivation activateDownloadRow(DownloadJob& job) {
  switch (job.currentState()) {
    case JobState::HttpFailed:
      job.poorConnection = 0;
      job.retryCount = 0;
      job.totalBytes = 0;
      job.doneBytes = 0;
      job.handOver(JobState::HttpRestart);
      return RowActivation::Restarted;
    case JobState::RtmpFailed:
      job.doneBytes = 0;
      job.handOver(JobState::RtmpRestart);
      return RowActivation::Restarted;
    case JobState::StreamFailed:
      job.doneBytes = 0;
      job.doneParts = 0;
      job.totalParts = 0;
      job.handOver(JobState::StreamRestart);
      return RowActivation::Restarted;
    case JobState::StreamRecording:
      if (sys::uiHooks().askYesNo(StopRecordingQuestion)) job.stopRequested = 1;
      return RowActivation::RecordingQuestioned;
    default:
      return RowActivation::OpenOutputFolder;
  }
}

}  // namespace quillix
