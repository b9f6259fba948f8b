#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/job_types.h"
#include "base/subtitle_choice.h"
#include "base/variant_quality.h"

namespace quillix::store {

// Everything needed to put a job back in the list after the process ended: its request, its
// names, its state and how far its download came.
struct StoredJob : HttpRequestFields, RtmpRequestFields {
  int slot = 0;
  JobState state = JobState::Free;
  std::string seenKey;
  std::string displayName;
  std::string sourceExt;
  std::string downloadPath;
  std::string outputPath;
  std::string convertTemplate;
  // The variant a stream of several fetches, as the person picked it.
  VariantQuality quality;
  // The file's ETag or Last-Modified as its server sent it, and the size it announced.
  std::string validator;
  int64_t expectedBytes = 0;
  // The files a stream joins its pieces into, and the output an encoder is writing.
  std::vector<std::string> joinedTracks;
  std::string partialOutput;
  int64_t doneBytes = 0;
  int64_t totalBytes = 0;
  int32_t doneParts = 0;
  int32_t totalParts = 0;
  bool diskFull = false;
  // The conversion choices the job converts with after a restart; none in a row of a store's
  // first version, which did not keep them.
  std::optional<ConversionChoices> choices;
  // The parts of the download file known to be whole (as ByteRanges::text writes them) while it
  // is fetched in ranges: "" before any is, as the file already has its full size. None for a
  // single transfer, whose file's size says how far it came, and in the rows of an earlier
  // version's store.
  std::optional<std::string> wholeRanges;
  // The subtitle languages the job keeps, the files its download joined them into and whether
  // its download file is one the program wrote; none, none and no in the rows of an earlier
  // version's store. Its page's text tracks are kept with its request.
  SubtitleChoice subtitles;
  std::vector<SubtitleFile> subtitleFiles;
  bool programWritten = false;

  bool operator==(const StoredJob&) const = default;
};

// The numbers of a running job and the whole ranges of its file, written in batches apart from
// its state.
struct JobProgress {
  int slot = 0;
  int64_t doneBytes = 0;
  int64_t totalBytes = 0;
  int32_t doneParts = 0;
  int32_t totalParts = 0;
  // As StoredJob::wholeRanges.
  std::optional<std::string> wholeRanges;
  bool operator==(const JobProgress&) const = default;
};

// True once a job's download is over (converting, finished or failed): its credentials are no
// longer kept.
bool downloadIsOver(JobState state);

// The jobs of one video folder, kept in a database file beside them. Every call is one
// transaction; calls from several threads are serialised. Credentials a call drops or a row it
// removes leave no copy on the disk when it returns: freed space is zeroed and the write-ahead
// journal, which still holds the rows as they were written before, is emptied into the file.
class JobStore {
 public:
  struct Opening {
    std::unique_ptr<JobStore> store;
    // Set when a store was there but could not be used; it was renamed aside (or could not be).
    std::optional<std::string> problem;
    // True when the store was made just now: nothing in the folder was recorded before.
    bool created = false;
  };

  // Opens the store at `path`, or creates it (mode 0600). A file that is not a store of this
  // program, is damaged, comes from a newer version or cannot be written is renamed aside with a
  // suffix and never deleted; a new empty store takes its place where the disk allows.
  static Opening open(const std::string& path);

  JobStore(const JobStore&) = delete;
  JobStore& operator=(const JobStore&) = delete;
  ~JobStore();

  // Writes the job's row, replacing the one of its slot. Once the download is over the Cookie and
  // Authorization headers (and the recorded Cookie line) are left out. False when the row was not
  // written, or when credentials it dropped may still be on the disk.
  bool save(const StoredJob& job);
  // Removes the row of a slot whose job has ended for good or was freed; false as for save.
  bool forget(int slot);
  // Replaces every row by `jobs` at once (start-up moves restored jobs to their new rows).
  bool replaceAll(std::span<const StoredJob> jobs);
  // Updates the numbers and whole ranges of existing rows, all in one transaction.
  bool saveProgress(std::span<const JobProgress> progress);
  // Writes `choices` into the existing rows of `slots`, all in one transaction.
  bool saveChoices(std::span<const int> slots, const ConversionChoices& choices);
  // Every row, lowest slot first.
  std::vector<StoredJob> jobs();
  // Leaves the database file alone on the disk, its journal files written back and removed, for
  // the process to end. Every later call does nothing and returns false (or no rows).
  void close();

 private:
  struct Connection;
  explicit JobStore(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace quillix::store
