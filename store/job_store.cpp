#include "store/job_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <utility>

#include "store/sql_statement.h"

namespace quillix::store {
namespace {

// Raised whenever the tables change; a store of a higher version is set aside, never read.
constexpr int SchemaVersion = 1;
constexpr int BusyTimeoutMs = 5000;

constexpr const char* Schema = R"sql(
CREATE TABLE jobs(
  slot INTEGER PRIMARY KEY, state INTEGER NOT NULL,
  host TEXT, path TEXT, referer TEXT, user_agent TEXT, cookie TEXT, stream INTEGER, from_browser INTEGER,
  page_title TEXT, rtmp_service_host TEXT, rtmp_app TEXT, rtmp_swf_url TEXT, rtmp_page_url TEXT,
  rtmp_tc_url TEXT, rtmp_host TEXT, rtmp_play_path TEXT, rtmp_port INTEGER,
  seen_key TEXT, display_name TEXT, source_ext TEXT, download_path TEXT, output_path TEXT,
  convert_template TEXT, validator TEXT, expected_bytes INTEGER, joined_tracks TEXT, partial_output TEXT,
  done_bytes INTEGER, total_bytes INTEGER, done_parts INTEGER, total_parts INTEGER, disk_full INTEGER,
  audio_host TEXT, audio_path TEXT, quality_pick INTEGER, quality_height INTEGER);
CREATE TABLE headers(slot INTEGER NOT NULL, position INTEGER NOT NULL, name TEXT, value TEXT,
  PRIMARY KEY(slot, position));
)sql";

constexpr const char* InsertJob = R"sql(
INSERT OR REPLACE INTO jobs VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18,
  ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35, ?36, ?37)
)sql";

constexpr const char* SelectJobs = R"sql(
SELECT slot, state, host, path, referer, user_agent, cookie, stream, from_browser, page_title,
  rtmp_service_host, rtmp_app, rtmp_swf_url, rtmp_page_url, rtmp_tc_url, rtmp_host, rtmp_play_path, rtmp_port,
  seen_key, display_name, source_ext, download_path, output_path, convert_template, validator, expected_bytes,
  joined_tracks, partial_output, done_bytes, total_bytes, done_parts, total_parts, disk_full, audio_host, audio_path,
  quality_pick, quality_height
FROM jobs ORDER BY slot
)sql";

bool isCredential(const std::string& name) {
  const auto same = [&name](std::string_view other) {
    if (name.size() != other.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(name[i])) != other[i]) return false;
    }
    return true;
  };
  return same("cookie") || same("authorization");
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  return joined;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void bindJob(Statement& insert, const StoredJob& job) {
  const bool over = downloadIsOver(job.state);
  insert.bind(1, job.slot)
      .bind(2, static_cast<int64_t>(job.state))
      .bind(3, job.host)
      .bind(4, job.path)
      .bind(5, job.referer)
      .bind(6, job.userAgent)
      .bind(7, over ? std::string() : job.cookie)
      .bind(8, static_cast<int64_t>(job.stream))
      .bind(9, job.fromBrowser ? 1 : 0)
      .bind(10, job.pageTitle)
      .bind(11, job.rtmpServiceHost)
      .bind(12, job.rtmpApp)
      .bind(13, job.rtmpSwfUrl)
      .bind(14, job.rtmpPageUrl)
      .bind(15, job.rtmpTcUrl)
      .bind(16, job.rtmpHost)
      .bind(17, job.rtmpPlayPath)
      .bind(18, job.rtmpPort)
      .bind(19, job.seenKey)
      .bind(20, job.displayName)
      .bind(21, job.sourceExt)
      .bind(22, job.downloadPath)
      .bind(23, job.outputPath)
      .bind(24, job.convertTemplate)
      .bind(25, job.validator)
      .bind(26, job.expectedBytes)
      .bind(27, joinLines(job.joinedTracks))
      .bind(28, job.partialOutput)
      .bind(29, job.doneBytes)
      .bind(30, job.totalBytes)
      .bind(31, job.doneParts)
      .bind(32, job.totalParts)
      .bind(33, job.diskFull ? 1 : 0)
      .bind(34, job.audioHost)
      .bind(35, job.audioPath)
      .bind(36, static_cast<int64_t>(job.quality.pick))
      .bind(37, job.quality.height);
}

StoredJob readJob(const Statement& row) {
  StoredJob job;
  job.slot = static_cast<int>(row.integer(0));
  job.state = static_cast<JobState>(row.integer(1));
  job.host = row.text(2);
  job.path = row.text(3);
  job.referer = row.text(4);
  job.userAgent = row.text(5);
  job.cookie = row.text(6);
  job.stream = static_cast<StreamKind>(row.integer(7));
  job.fromBrowser = row.integer(8) != 0;
  job.pageTitle = row.text(9);
  job.rtmpServiceHost = row.text(10);
  job.rtmpApp = row.text(11);
  job.rtmpSwfUrl = row.text(12);
  job.rtmpPageUrl = row.text(13);
  job.rtmpTcUrl = row.text(14);
  job.rtmpHost = row.text(15);
  job.rtmpPlayPath = row.text(16);
  job.rtmpPort = static_cast<int32_t>(row.integer(17));
  job.seenKey = row.text(18);
  job.displayName = row.text(19);
  job.sourceExt = row.text(20);
  job.downloadPath = row.text(21);
  job.outputPath = row.text(22);
  job.convertTemplate = row.text(23);
  job.validator = row.text(24);
  job.expectedBytes = row.integer(25);
  job.joinedTracks = splitLines(row.text(26));
  job.partialOutput = row.text(27);
  job.doneBytes = row.integer(28);
  job.totalBytes = row.integer(29);
  job.doneParts = static_cast<int32_t>(row.integer(30));
  job.totalParts = static_cast<int32_t>(row.integer(31));
  job.diskFull = row.integer(32) != 0;
  job.audioHost = row.text(33);
  job.audioPath = row.text(34);
  job.quality = {static_cast<VariantQuality::Pick>(row.integer(35)), static_cast<int>(row.integer(36))};
  return job;
}

// The job's row and its headers, inside the caller's transaction.
bool writeJob(Database& db, const StoredJob& job) {
  Statement insert(db, InsertJob);
  bindJob(insert, job);
  if (!insert.run()) return false;
  if (!Statement(db, "DELETE FROM headers WHERE slot = ?1").bind(1, job.slot).run()) return false;
  const bool over = downloadIsOver(job.state);
  for (size_t i = 0; i < job.pageHeaders.size(); ++i) {
    const HeaderField& header = job.pageHeaders[i];
    if (over && isCredential(header.name)) continue;
    Statement add(db, "INSERT INTO headers VALUES(?1, ?2, ?3, ?4)");
    if (!add.bind(1, job.slot).bind(2, static_cast<int64_t>(i)).bind(3, header.name).bind(4, header.value).run()) {
      return false;
    }
  }
  return true;
}

std::string asideSuffix() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, ".unreadable-%Y%m%d-%H%M%S", &parts);
  return stamp;
}

// Renames the store and its journal files aside; false when the disk refuses.
bool setAside(const std::string& path, std::string& asidePath) {
  asidePath = path + asideSuffix();
  for (const char* companion : {"-wal", "-shm"}) {
    const std::string from = path + companion;
    if (::access(from.c_str(), F_OK) == 0) std::rename(from.c_str(), (asidePath + companion).c_str());
  }
  return std::rename(path.c_str(), asidePath.c_str()) == 0;
}

// SQLite gives its journal files the mode of the database file, so the first create sets it.
bool createPrivately(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST;
  ::close(fd);
  return true;
}

}  // namespace

bool downloadIsOver(JobState state) {
  switch (state) {
    case JobState::Queued:
    case JobState::Downloading:
    case JobState::HttpRestart:
    case JobState::RtmpDownloading:
    case JobState::RtmpRestart:
    case JobState::StreamDownloading:
    case JobState::StreamRecording:
    case JobState::StreamRestart:
      return false;
    default:
      return true;
  }
}

struct JobStore::Connection {
  Database db;
  std::mutex lock;
};

JobStore::JobStore(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

JobStore::~JobStore() = default;

namespace {

// Opens a usable store of this version at `path`, or says why not.
std::optional<std::string> openUsable(const std::string& path, Database& db) {
  if (!createPrivately(path)) return "it cannot be created";
  if (!db.open(path)) return "it cannot be opened";
  if (db.readOnly()) return "it cannot be written";
  db.setBusyTimeout(BusyTimeoutMs);
  const std::optional<std::string> check = db.singleText("PRAGMA quick_check");
  if (!check || *check != "ok") return "it is damaged";
  const std::optional<int64_t> version = db.singleInteger("PRAGMA user_version");
  if (!version) return "it is damaged";
  if (*version > SchemaVersion) return "it comes from a newer version of the program";
  const std::optional<int64_t> tables = db.singleInteger("SELECT count(*) FROM sqlite_master");
  if (*version == 0 && tables.value_or(1) != 0) return "it is not a job store";
  const std::optional<std::string> journal = db.singleText("PRAGMA journal_mode=WAL");
  if (!journal || *journal != "wal") return "it cannot be written";
  // In WAL mode a commit survives the process being killed; only a power cut may lose the last ones.
  if (!db.execute("PRAGMA synchronous=NORMAL")) return "it cannot be written";
  // Deleted rows and dropped credentials are overwritten with zeros, never merely marked free.
  if (db.singleInteger("PRAGMA secure_delete=ON") != 1) return "it cannot be written";
  if (*version == 0) {
    const std::string create =
        std::string("BEGIN;") + Schema + "PRAGMA user_version=" + std::to_string(SchemaVersion) + ";COMMIT;";
    if (!db.execute(create)) return "it cannot be written";
  }
  // A process killed between a write and the emptying of the journal left the journal behind.
  // A reader of another program may hold this back; the next write that drops a row tries again.
  db.checkpointAndTruncate();
  return std::nullopt;
}

// True when the row of `slot` holds a Cookie line or a header that isCredential names; also when
// that cannot be told.
bool rowHoldsCredentials(Database& db, int slot) {
  if (!db.isOpen()) return false;
  Statement query(db,
                  "SELECT EXISTS(SELECT 1 FROM jobs WHERE slot = ?1 AND cookie != '') OR EXISTS(SELECT 1 FROM headers "
                  "WHERE slot = ?1 AND lower(name) IN ('cookie', 'authorization'))");
  return !query.bind(1, slot).step() || query.integer(0) != 0;
}

// Runs `write` as one transaction of an open store. The journal still holds the pages as they
// were before a write that dropped credentials or rows, so after one it is written back into the
// database file, whose freed space is zeroed, and emptied.
bool commitChange(Database& db, const std::function<bool()>& write, bool dropsCredentials) {
  if (!db.isOpen()) return false;
  Transaction transaction(db);
  if (!write() || !transaction.commit()) return false;
  return !dropsCredentials || db.checkpointAndTruncate();
}

}  // namespace

JobStore::Opening JobStore::open(const std::string& path) {
  auto connection = std::make_unique<Connection>();
  const bool existed = ::access(path.c_str(), F_OK) == 0;
  const std::optional<std::string> reason = openUsable(path, connection->db);
  if (!reason) return {std::unique_ptr<JobStore>(new JobStore(std::move(connection))), std::nullopt, !existed};
  connection->db.close();
  std::string asidePath;
  if (existed && !setAside(path, asidePath)) {
    return {nullptr, "The list of downloads " + path + " could not be used (" + *reason +
                         ") nor renamed; jobs of this session will not be kept."};
  }
  std::string problem = "The list of downloads " + path + " could not be used (" + *reason + ")";
  problem += existed ? "; it was renamed to " + asidePath + ". The list starts empty." : ".";
  auto fresh = std::make_unique<Connection>();
  if (openUsable(path, fresh->db)) {
    fresh->db.close();
    return {nullptr, problem + " Jobs of this session will not be kept."};
  }
  return {std::unique_ptr<JobStore>(new JobStore(std::move(fresh))), problem, true};
}

bool JobStore::save(const StoredJob& job) {
  std::lock_guard guard(connection_->lock);
  Database& db = connection_->db;
  const bool drops = downloadIsOver(job.state) && rowHoldsCredentials(db, job.slot);
  return commitChange(
      db, [&] { return writeJob(db, job); }, drops);
}

bool JobStore::forget(int slot) {
  std::lock_guard guard(connection_->lock);
  Database& db = connection_->db;
  const auto remove = [&] {
    return Statement(db, "DELETE FROM jobs WHERE slot = ?1").bind(1, slot).run() &&
           Statement(db, "DELETE FROM headers WHERE slot = ?1").bind(1, slot).run();
  };
  return commitChange(db, remove, rowHoldsCredentials(db, slot));
}

// The rows left out may be of jobs that carried credentials.
bool JobStore::replaceAll(std::span<const StoredJob> jobs) {
  std::lock_guard guard(connection_->lock);
  Database& db = connection_->db;
  const auto replace = [&] {
    if (!db.execute("DELETE FROM jobs; DELETE FROM headers;")) return false;
    return std::all_of(jobs.begin(), jobs.end(), [&](const StoredJob& job) { return writeJob(db, job); });
  };
  return commitChange(db, replace, true);
}

bool JobStore::saveProgress(std::span<const JobProgress> progress) {
  std::lock_guard guard(connection_->lock);
  Database& db = connection_->db;
  const auto update = [&] {
    for (const JobProgress& job : progress) {
      Statement numbers(db,
                        "UPDATE jobs SET done_bytes = ?2, total_bytes = ?3, done_parts = ?4, total_parts = ?5 "
                        "WHERE slot = ?1");
      if (!numbers.bind(1, job.slot)
               .bind(2, job.doneBytes)
               .bind(3, job.totalBytes)
               .bind(4, job.doneParts)
               .bind(5, job.totalParts)
               .run()) {
        return false;
      }
    }
    return true;
  };
  return commitChange(db, update, false);
}

void JobStore::close() {
  std::lock_guard guard(connection_->lock);
  connection_->db.close();
}

std::vector<StoredJob> JobStore::jobs() {
  std::lock_guard guard(connection_->lock);
  if (!connection_->db.isOpen()) return {};
  std::vector<StoredJob> jobs;
  Statement select(connection_->db, SelectJobs);
  while (select.step()) jobs.push_back(readJob(select));
  Statement headers(connection_->db, "SELECT slot, name, value FROM headers ORDER BY slot, position");
  while (headers.step()) {
    const int slot = static_cast<int>(headers.integer(0));
    for (StoredJob& job : jobs) {
      if (job.slot == slot) job.pageHeaders.push_back({headers.text(1), headers.text(2)});
    }
  }
  return jobs;
}

}  // namespace quillix::store
