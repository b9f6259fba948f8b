// The job store against real SQLite files: what a job's row keeps and drops, stores that cannot
// be used, and a writer killed in the middle of its transactions.
#include "store/job_store.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace quillix::store {
namespace {

namespace fs = std::filesystem;

StoredJob httpJob(int slot, JobState state) {
  StoredJob job;
  job.slot = slot;
  job.state = state;
  job.host = "http://media.example";
  job.path = "/clips/" + std::to_string(slot) + ".mp4?session=1";
  job.referer = "http://media.example/page";
  job.cookie = "Cookie: id=secret";
  job.pageHeaders = {{"Referer", "http://media.example/page"},
                     {"Cookie", "id=secret"},
                     {"authorization", "Bearer token"},
                     {"User-Agent", "Player/1.0"}};
  job.fromBrowser = true;
  job.pageTitle = "A clip \xe2\x80\x94 title";
  job.seenKey = job.host + job.path;
  job.displayName = "clip " + std::to_string(slot);
  job.sourceExt = "mp4";
  job.downloadPath = "./video/QX" + std::to_string(slot) + ".mp4";
  job.outputPath = "/home/x/Videos/clip.avi";
  job.convertTemplate = "-i \"%s\" \"%s\"";
  job.validator = "\"5f3e-1e8480\"";
  job.expectedBytes = int64_t{5} << 32;
  job.doneBytes = 123456;
  job.totalBytes = 2000000;
  job.audioHost = "https://cdn.example";
  job.audioPath = "/clip-audio.mp4?range=0-99999";
  return job;
}

StoredJob streamJob(int slot) {
  StoredJob job = httpJob(slot, JobState::StreamRecording);
  job.stream = StreamKind::Hls;
  job.downloadPath = "./video/QX" + std::to_string(slot) + ".parts";
  job.joinedTracks = {"./video/QX" + std::to_string(slot) + ".ts"};
  job.quality = {VariantQuality::Pick::Height, 270};
  job.doneParts = 12;
  job.totalParts = 30;
  return job;
}

StoredJob rtmpJob(int slot) {
  StoredJob job;
  job.slot = slot;
  job.state = JobState::RtmpDownloading;
  job.rtmpTcUrl = "rtmp://media.example:1935/live";
  job.rtmpApp = "live";
  job.rtmpPlayPath = "mp4:clip";
  job.rtmpPort = 1935;
  job.partialOutput = "/out/clip (2).avi";
  job.diskFull = true;
  return job;
}

std::vector<std::string> headerNames(const StoredJob& job) {
  std::vector<std::string> names;
  for (const HeaderField& header : job.pageHeaders) names.push_back(header.name);
  return names;
}

void expectSameJob(const StoredJob& read, const StoredJob& written) {
  EXPECT_EQ(read.slot, written.slot);
  EXPECT_EQ(read.state, written.state);
  EXPECT_EQ(read.host + read.path, written.host + written.path);
  EXPECT_EQ(read.audioHost + read.audioPath, written.audioHost + written.audioPath);
  EXPECT_EQ(read.quality, written.quality);
  EXPECT_EQ(read.referer, written.referer);
  EXPECT_EQ(read.stream, written.stream);
  EXPECT_EQ(read.fromBrowser, written.fromBrowser);
  EXPECT_EQ(read.pageTitle, written.pageTitle);
  EXPECT_EQ(read.rtmpTcUrl, written.rtmpTcUrl);
  EXPECT_EQ(read.rtmpPlayPath, written.rtmpPlayPath);
  EXPECT_EQ(read.rtmpPort, written.rtmpPort);
  EXPECT_EQ(read.seenKey, written.seenKey);
  EXPECT_EQ(read.displayName, written.displayName);
  EXPECT_EQ(read.downloadPath, written.downloadPath);
  EXPECT_EQ(read.outputPath, written.outputPath);
  EXPECT_EQ(read.convertTemplate, written.convertTemplate);
  EXPECT_EQ(read.validator, written.validator);
  EXPECT_EQ(read.expectedBytes, written.expectedBytes);
  EXPECT_EQ(read.joinedTracks, written.joinedTracks);
  EXPECT_EQ(read.partialOutput, written.partialOutput);
  EXPECT_EQ(read.doneBytes, written.doneBytes);
  EXPECT_EQ(read.doneParts, written.doneParts);
  EXPECT_EQ(read.totalParts, written.totalParts);
  EXPECT_EQ(read.diskFull, written.diskFull);
}

TEST(JobStore, KeepsEveryKindOfJobAcrossAReopenInAPrivateWalFile) {
  const test::TempFolder folder;
  const std::string path = folder / "jobs.db";
  const std::vector<StoredJob> jobs = {httpJob(0, JobState::Downloading), streamJob(4), rtmpJob(9)};
  {
    JobStore::Opening opening = JobStore::open(path);
    ASSERT_TRUE(opening.store);
    EXPECT_TRUE(opening.created);
    EXPECT_FALSE(opening.problem);
    for (const StoredJob& job : jobs) ASSERT_TRUE(opening.store->save(job));
    EXPECT_TRUE(fs::exists(path + "-wal"));
    for (const char* file : {"", "-wal", "-shm"}) {
      struct stat status {};
      ASSERT_EQ(stat((path + file).c_str(), &status), 0) << file;
      EXPECT_EQ(status.st_mode & 0777, 0600U) << file;
    }
  }
  JobStore::Opening again = JobStore::open(path);
  ASSERT_TRUE(again.store);
  EXPECT_FALSE(again.created);
  const std::vector<StoredJob> read = again.store->jobs();
  ASSERT_EQ(read.size(), jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) expectSameJob(read[i], jobs[i]);
  EXPECT_EQ(headerNames(read[0]), headerNames(jobs[0]));
  EXPECT_EQ(read[0].pageHeaders[2].value, "Bearer token");
}

TEST(JobStore, CredentialsGoOnceTheDownloadIsOver) {
  const test::TempFolder folder;
  JobStore::Opening opening = JobStore::open(folder / "jobs.db");
  ASSERT_TRUE(opening.store);
  const std::vector<std::string> all = {"Referer", "Cookie", "authorization", "User-Agent"};
  const std::vector<std::string> withoutCredentials = {"Referer", "User-Agent"};
  const struct {
    JobState state;
    bool keepsCredentials;
  } cases[] = {
      {JobState::Queued, true},          {JobState::Downloading, true},    {JobState::HttpRestart, true},
      {JobState::StreamRecording, true}, {JobState::ConvertQueued, false}, {JobState::Converting, false},
      {JobState::HttpFailed, false},     {JobState::StreamFailed, false},  {JobState::RtmpFailed, false},
  };
  for (const auto& c : cases) {
    // The same slot is written while downloading and then in the state of the case.
    ASSERT_TRUE(opening.store->save(httpJob(1, JobState::Downloading)));
    ASSERT_TRUE(opening.store->save(httpJob(1, c.state)));
    const StoredJob read = opening.store->jobs().at(0);
    EXPECT_EQ(headerNames(read), c.keepsCredentials ? all : withoutCredentials) << static_cast<int>(c.state);
    EXPECT_EQ(read.cookie.empty(), !c.keepsCredentials) << static_cast<int>(c.state);
  }
}

// A job of `slot` whose cookie and authorization name the slot, so that each can be looked for.
StoredJob jobWithOwnCredentials(int slot, JobState state) {
  StoredJob job = httpJob(slot, state);
  const std::string id = std::to_string(slot);
  job.cookie = "Cookie: id=s3cret-" + id;
  job.pageHeaders = {{"Cookie", "id=s3cret-" + id}, {"Authorization", "Bearer t0ken-" + id}};
  return job;
}

// Where the credentials of `slot` appear in the store's files.
std::string credentialsOnDisk(const test::TempFolder& folder, int slot) {
  const std::string id = std::to_string(slot);
  return test::copiesInStoreFiles(folder / "jobs.db", "s3cret-" + id) +
         test::copiesInStoreFiles(folder / "jobs.db", "t0ken-" + id);
}

// Credentials a job no longer needs are gone from every file of the store as soon as they are
// dropped, while those of a running job stay; closing leaves the database file alone, and the
// next start finds nothing more.
TEST(JobStore, DroppedCredentialsLeaveNoCopyInAnyStoreFile) {
  const struct {
    const char* name;
    std::function<bool(JobStore&)> drop;  // drops the credentials of slot 0, keeps slot 1
  } cases[] = {
      {"the download is over",
       [](JobStore& store) { return store.save(jobWithOwnCredentials(0, JobState::Converting)); }},
      {"the job ended", [](JobStore& store) { return store.forget(0); }},
      {"start-up left the row out",
       [](JobStore& store) {
         const StoredJob kept[] = {jobWithOwnCredentials(1, JobState::Downloading)};
         return store.replaceAll(kept);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempFolder folder;
    JobStore::Opening opening = JobStore::open(folder / "jobs.db");
    ASSERT_TRUE(opening.store);
    JobStore& store = *opening.store;
    // As a running download does: its row written on each state change, its numbers every second.
    for (int round = 0; round < 20; ++round) {
      for (int slot : {0, 1}) ASSERT_TRUE(store.save(jobWithOwnCredentials(slot, JobState::Downloading)));
      const JobProgress progress[] = {{0, round, 100, 0, 0}, {1, round, 100, 0, 0}};
      ASSERT_TRUE(store.saveProgress(progress));
    }
    ASSERT_FALSE(credentialsOnDisk(folder, 0).empty());

    ASSERT_TRUE(c.drop(store));
    EXPECT_EQ(credentialsOnDisk(folder, 0), "");
    EXPECT_NE(credentialsOnDisk(folder, 1), "") << "a running job still needs its own";

    store.close();
    EXPECT_FALSE(fs::exists(folder / "jobs.db-wal"));
    EXPECT_FALSE(fs::exists(folder / "jobs.db-shm"));
    EXPECT_EQ(credentialsOnDisk(folder, 0), "");
    EXPECT_FALSE(store.save(jobWithOwnCredentials(2, JobState::Downloading))) << "a closed store takes nothing";
    EXPECT_TRUE(store.jobs().empty());

    JobStore::Opening next = JobStore::open(folder / "jobs.db");
    ASSERT_TRUE(next.store);
    const std::vector<StoredJob> rows = next.store->jobs();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().cookie, "Cookie: id=s3cret-1");
    EXPECT_EQ(credentialsOnDisk(folder, 0), "");
  }
}

TEST(JobStore, ProgressUpdatesOnlyRowsThatExistAndReplacingMovesRows) {
  const test::TempFolder folder;
  JobStore::Opening opening = JobStore::open(folder / "jobs.db");
  ASSERT_TRUE(opening.store);
  JobStore& store = *opening.store;
  ASSERT_TRUE(store.save(httpJob(2, JobState::Downloading)));
  ASSERT_TRUE(store.save(streamJob(5)));
  const JobProgress progress[] = {{2, 700, 1000, 0, 0}, {5, 90, 0, 13, 30}, {8, 1, 2, 3, 4}};
  ASSERT_TRUE(store.saveProgress(progress));
  std::vector<StoredJob> read = store.jobs();
  ASSERT_EQ(read.size(), 2U);
  EXPECT_EQ(read[0].doneBytes, 700);
  EXPECT_EQ(read[1].doneParts, 13);

  ASSERT_TRUE(store.forget(2));
  read = store.jobs();
  ASSERT_EQ(read.size(), 1U);
  read[0].slot = 0;
  ASSERT_TRUE(store.replaceAll(read));
  read = store.jobs();
  ASSERT_EQ(read.size(), 1U);
  EXPECT_EQ(read[0].slot, 0);
  EXPECT_EQ(read[0].pageHeaders.size(), 4U);
}

void writeSqlite(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST(JobStore, AStoreThatCannotBeUsedIsRenamedAsideAndANewOneStartsEmpty) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;
  } cases[] = {
      {"corrupt", [](const std::string& path) { test::writeFile(path, test::randomBytes(8192, 7)); }, "damaged"},
      {"cut short",
       [](const std::string& path) {
         writeSqlite(path, "CREATE TABLE t(x); INSERT INTO t VALUES(randomblob(50000));");
         fs::resize_file(path, 6000);
       },
       "damaged"},
      {"newer", [](const std::string& path) { writeSqlite(path, "PRAGMA user_version = 99;"); }, "newer version"},
      {"foreign", [](const std::string& path) { writeSqlite(path, "CREATE TABLE notes(text);"); }, "not a job store"},
  };
  for (const auto& c : cases) {
    const test::TempFolder folder;
    const std::string path = folder / "jobs.db";
    c.make(path);
    const std::string original = test::readFile(path);
    JobStore::Opening opening = JobStore::open(path);
    ASSERT_TRUE(opening.store) << c.name;
    ASSERT_TRUE(opening.problem) << c.name;
    EXPECT_NE(opening.problem->find(c.reason), std::string::npos) << *opening.problem;
    EXPECT_NE(opening.problem->find("renamed"), std::string::npos) << *opening.problem;
    EXPECT_TRUE(opening.created) << c.name;
    EXPECT_TRUE(opening.store->jobs().empty()) << c.name;
    EXPECT_TRUE(opening.store->save(httpJob(0, JobState::Downloading))) << c.name;
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("jobs.db.unreadable-") && !name.ends_with("-wal") && !name.ends_with("-shm")) {
        aside.push_back(entry.path().string());
      }
    }
    ASSERT_EQ(aside.size(), 1U) << c.name;
    EXPECT_EQ(test::readFile(aside[0]), original) << c.name;
  }
}

// On a disk mounted read-only (a tmpfs of a mount namespace of a child's own) the store can be
// neither used nor renamed: the program runs without one, says so, and the file stays untouched.
TEST(JobStore, AStoreOnAReadOnlyDiskIsLeftAsItIs) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const test::TempFolder folder;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string path = folder / "jobs.db";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.path().c_str(), "tmpfs", 0, nullptr) != 0) {
      _exit(10);
    }
    if (!JobStore::open(path).store->save(httpJob(0, JobState::Downloading))) _exit(11);
    const std::string before = test::readFile(path);
    if (mount(nullptr, folder.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) _exit(12);
    const JobStore::Opening opening = JobStore::open(path);
    if (opening.store || !opening.problem) _exit(13);
    if (opening.problem->find("cannot be written") == std::string::npos) _exit(14);
    if (opening.problem->find("nor renamed") == std::string::npos) _exit(15);
    _exit(test::readFile(path) == before ? 0 : 16);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A writer killed with SIGKILL at a random moment of its transactions leaves a store that opens,
// with each row whole: every job written either with all its headers or not at all.
TEST(JobStore, AWriterKilledMidTransactionLeavesWholeRows) {
  const test::TempFolder folder;
  const std::string path = folder / "jobs.db";
  for (int round = 0; round < 5; ++round) {
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      JobStore::Opening opening = JobStore::open(path);
      for (int i = 0;; ++i) {
        opening.store->save(httpJob(i % 50, i % 2 == 0 ? JobState::Downloading : JobState::Queued));
        const JobProgress progress[] = {{i % 50, i, i, 0, 0}};
        opening.store->saveProgress(progress);
      }
    }
    usleep(150000 + 37000 * round);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    JobStore::Opening opening = JobStore::open(path);
    ASSERT_TRUE(opening.store) << round;
    EXPECT_FALSE(opening.problem) << *opening.problem;
    const std::vector<StoredJob> jobs = opening.store->jobs();
    EXPECT_FALSE(jobs.empty()) << round;
    for (const StoredJob& job : jobs) EXPECT_EQ(job.pageHeaders.size(), 4U) << job.slot;
  }
}

}  // namespace
}  // namespace quillix::store
