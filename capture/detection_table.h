#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/job_types.h"

namespace quillix {

inline constexpr int DetectionCapacity = 1024;
inline constexpr int AdapterCapacity = 32;

// A recognised video waiting to be offered. HTTP rows fill the HTTP fields and leave rtmpTcUrl
// empty; RTMP rows fill the RTMP fields.
struct Detection : HttpRequestFields, RtmpRequestFields {
  // 1 once every other field is written and the row waits for its offer; stored last.
  std::atomic<int32_t> offerPending{0};
  // Set from the commit until the offer is answered; the row takes a new detection only after.
  std::atomic<bool> held{false};
  // The number of detections committed before this one: offers go oldest first, also once rows
  // are reused out of order.
  int64_t commitNumber = 0;
  // What ties a video-only file to the audio-only file its page plays beside it
  // (capture/paired_tracks): the kind of file, the browser tab (-1 when unknown) and when it came.
  MediaTrack track = MediaTrack::Unknown;
  int64_t tabId = -1;
  int64_t seenAtMs = 0;
  // Who sent the request; only this machine's requests are probed while on offer.
  RequestClient client;
  // The file's size the browser saw announced in the answer to the request, -1 when unknown.
  int64_t announcedBytes = -1;
  // The browser saw the whole file and it was small: a preview, withdrawn instead of offered
  // (capture/held_detections).
  bool seenWholeAndSmall = false;
  // The duplicate key it was committed under; its job keeps it so that a later start still knows it.
  std::string seenKey;
};

// The detection tables live for the whole process and are never destroyed, because detached
// threads may still use them while the process exits.
extern std::array<Detection, DetectionCapacity>& DetectionTable;
// Detections committed so far in the run.
extern int64_t DetectionCount;
extern std::array<std::string, DetectionCapacity>& SeenKeys;
extern int32_t SeenKeyCount;
extern int32_t OfferedDetection;
extern std::string& PendingPath;
extern std::string& PendingHost;
// The RTMP request being pieced together from sniffed connect and play commands.
extern RtmpRequestFields& SniffedRtmpRequest;
extern std::array<std::string, AdapterCapacity>& AdapterNames;
extern int32_t AdapterCount;

// Held by a capture thread from the hand-off of a request to the end of its classification or
// parse, so that two devices never assemble a detection at the same time.
std::mutex& detectionLock();

// Empties the detection table, its keys and its counters (and the subtitle files joined to keys);
// runs at start-up before any thread.
void clearDetections();

// The row a detector assembles its candidate in, emptied, or null while every row is held
// (further detections are then dropped). It is the lowest row that is not held: rows are taken in
// order until the table is full, then the rows of answered offers are used again.
Detection* scratchDetection();

// The offer of `row` has been answered (accepted or dropped) and its fields read: the row may take
// a new detection.
void releaseDetection(int row);

// True when a committed detection already has this duplicate key (exact comparison).
bool isSeenKey(const std::string& key);

// True while a detection committed under this key waits for its offer or is on offer: from its
// commit until its row is released.
bool isKeyAwaitingAnswer(const std::string& key);

// Remembers a key as seen without committing a detection under it: for a request that went into
// another detection, and for a job an earlier run accepted, so that the same video is not offered
// again.
void rememberSeenKey(const std::string& key);

// Forgets a key remembered as seen, so that its video may be offered again: for a video whose
// only job failed. Its place in SeenKeys stays empty until the oldest keys give way.
void forgetSeenKey(const std::string& key);

// Commits the scratch row under `key` unless the key is among the recent ones or no row is free.
// SeenKeys keeps the most recent 1024 keys: once full, the oldest gives way. offerPending is
// stored last so that the offer side sees a complete row.
bool commitDetection(const std::string& key);

// The row the latest commitDetection that succeeded filled. The caller holds detectionLock() and
// has held it since that commit.
const Detection& lastCommittedDetection();

// How many detections the calling thread has committed so far. The flow layer reads it around
// handing a frame to the scanner to learn whether that frame completed a detection.
uint64_t detectionsCommittedByThisThread();

}  // namespace quillix
