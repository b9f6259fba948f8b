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

#include "store/job_columns.h"
#include "store/job_lists.h"
#include "store/sql_statement.h"

namespace quillix::store {
namespace {

constexpr int BusyTimeoutMs = 5000;

constexpr const char* HeadersTable = R"sql(
CREATE TABLE headers(slot INTEGER NOT NULL, position INTEGER NOT NULL, name TEXT, value TEXT,
  PRIMARY KEY(slot, position));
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

// The job's row and its headers, inside the caller's transaction.
bool writeJob(Database& db, const StoredJob& job) {
  Statement insert(db, insertJob().c_str());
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
  return writeLists(db, job);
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
  // A store of a higher version is set aside, never read; one of an earlier version is brought to
  // this one, its rows kept.
  const std::string thisVersion = "PRAGMA user_version=" + std::to_string(SchemaVersion) + ";COMMIT;";
  if (*version == 0) {
    if (!db.execute("BEGIN;" + createJobsTable() + HeadersTable + createListTablesSince(0) + thisVersion)) {
      return "it cannot be written";
    }
  } else if (*version < SchemaVersion) {
    const int earlier = static_cast<int>(*version);
    if (!db.execute("BEGIN;" + addColumnsSince(earlier) + createListTablesSince(earlier) + thisVersion)) {
      return "it cannot be brought to this version of the program";
    }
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
           Statement(db, "DELETE FROM headers WHERE slot = ?1").bind(1, slot).run() && forgetLists(db, slot);
  };
  return commitChange(db, remove, rowHoldsCredentials(db, slot));
}

// The rows left out may be of jobs that carried credentials.
bool JobStore::replaceAll(std::span<const StoredJob> jobs) {
  std::lock_guard guard(connection_->lock);
  Database& db = connection_->db;
  const auto replace = [&] {
    if (!db.execute("DELETE FROM jobs; DELETE FROM headers;") || !forgetAllLists(db)) return false;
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
                        "UPDATE jobs SET done_bytes = ?2, total_bytes = ?3, done_parts = ?4, total_parts = ?5, "
                        "whole_ranges = ?6 WHERE slot = ?1");
      if (!numbers.bind(1, job.slot)
               .bind(2, job.doneBytes)
               .bind(3, job.totalBytes)
               .bind(4, job.doneParts)
               .bind(5, job.totalParts)
               .bind(6, job.wholeRanges)
               .run()) {
        return false;
      }
    }
    return true;
  };
  return commitChange(db, update, false);
}

bool JobStore::saveChoices(std::span<const int> slots, const ConversionChoices& choices) {
  std::lock_guard guard(connection_->lock);
  Database& db = connection_->db;
  const auto update = [&] {
    const std::string sql = updateChoices();
    for (const int slot : slots) {
      Statement row(db, sql.c_str());
      bindChoices(row, slot, choices);
      if (!row.run()) return false;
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
  Statement select(connection_->db, selectJobs().c_str());
  while (select.step()) jobs.push_back(readJob(select));
  Statement headers(connection_->db, "SELECT slot, name, value FROM headers ORDER BY slot, position");
  while (headers.step()) {
    const int slot = static_cast<int>(headers.integer(0));
    for (StoredJob& job : jobs) {
      if (job.slot == slot) job.pageHeaders.push_back({headers.text(1), headers.text(2)});
    }
  }
  readLists(connection_->db, jobs);
  return jobs;
}

}  // namespace quillix::store
