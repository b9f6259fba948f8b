// The job store against real SQLite files: what a job's row keeps and drops, stores an earlier
// version wrote, stores that cannot be used, and a writer killed in the middle of its transactions.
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
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"

namespace quillix::store {

// A failed comparison shows the fields rather than the bytes of the job.
void PrintTo(const StoredJob& job, std::ostream* out) {
  *out << "{slot=" << job.slot << " state=" << static_cast<int>(job.state) << " stream=" << static_cast<int>(job.stream)
       << " fromBrowser=" << job.fromBrowser << " rtmpPort=" << job.rtmpPort
       << " quality=" << static_cast<int>(job.quality.pick) << "/" << job.quality.height
       << " expectedBytes=" << job.expectedBytes << " doneBytes=" << job.doneBytes << " totalBytes=" << job.totalBytes
       << " doneParts=" << job.doneParts << " totalParts=" << job.totalParts << " diskFull=" << job.diskFull;
  if (job.choices) {
    *out << " noConversion=" << job.choices->noConversion << " deleteSourceFlv=" << job.choices->deleteSourceFlv
         << " importToItunes=" << job.choices->importToItunes
         << " outputFolder=" << testing::PrintToString(job.choices->outputFolder)
         << " extension=" << testing::PrintToString(job.choices->extension);
  }
  *out << " wholeRanges=" << testing::PrintToString(job.wholeRanges) << " subtitles=" << job.subtitles.text()
       << " programWritten=" << job.programWritten;
  for (const SubtitleFile& file : job.subtitleFiles) {
    *out << " subtitleFile={" << testing::PrintToString(file.path) << " " << testing::PrintToString(file.language)
         << " " << testing::PrintToString(file.name) << " forced=" << file.forced << " default=" << file.isDefault
         << "}";
  }
  for (const PageTextTrack& track : job.pageTextTracks) {
    *out << " pageTextTrack={" << testing::PrintToString(track.url) << " " << testing::PrintToString(track.language)
         << " " << testing::PrintToString(track.label) << " default=" << track.isDefault << "}";
  }
  using Text = std::pair<std::string, const std::string&>;
  std::vector<Text> texts = {
      {"host", job.host},
      {"path", job.path},
      {"referer", job.referer},
      {"userAgent", job.userAgent},
      {"cookie", job.cookie},
      {"pageTitle", job.pageTitle},
      {"audioHost", job.audioHost},
      {"audioPath", job.audioPath},
      {"rtmpServiceHost", job.rtmpServiceHost},
      {"rtmpApp", job.rtmpApp},
      {"rtmpSwfUrl", job.rtmpSwfUrl},
      {"rtmpPageUrl", job.rtmpPageUrl},
      {"rtmpTcUrl", job.rtmpTcUrl},
      {"rtmpHost", job.rtmpHost},
      {"rtmpPlayPath", job.rtmpPlayPath},
      {"seenKey", job.seenKey},
      {"displayName", job.displayName},
      {"sourceExt", job.sourceExt},
      {"downloadPath", job.downloadPath},
      {"outputPath", job.outputPath},
      {"convertTemplate", job.convertTemplate},
      {"validator", job.validator},
      {"partialOutput", job.partialOutput},
  };
  for (const HeaderField& header : job.pageHeaders) texts.emplace_back("header " + header.name, header.value);
  for (const std::string& track : job.joinedTracks) texts.emplace_back("track", track);
  for (const auto& [name, value] : texts) *out << " " << name << "=" << testing::PrintToString(value);
  *out << "}";
}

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

// A job whose every stored field holds a value no other field of it holds, so that a field
// written to or read from another's column shows. The flags and small enumerations cannot all
// differ within one job: `flipped` sets them the other way, so that between the two jobs every
// pair of them differs and each is set once.
StoredJob everyFieldSet(int slot, bool flipped) {
  const std::string id = std::to_string(slot);
  StoredJob job;
  job.slot = slot;
  job.state = flipped ? JobState::StreamRecording : JobState::HttpRestart;
  job.host = "http://host" + id + ".example";
  job.path = "/path" + id + ".mp4?s=1";
  job.referer = "http://referer" + id + ".example/";
  job.userAgent = "Agent/" + id;
  job.cookie = "Cookie: id=cookie" + id;
  job.pageHeaders = {{"Cookie", "id=header" + id}, {"X-Header" + id, "value \xe2\x80\x94 " + id}};
  job.stream = flipped ? StreamKind::Hls : StreamKind::Dash;
  job.fromBrowser = !flipped;
  job.pageTitle = "Title \xe2\x80\x94 " + id;
  job.audioHost = "https://audio" + id + ".example";
  job.audioPath = "/audio" + id + ".mp4";
  job.rtmpServiceHost = "service" + id + ".example";
  job.rtmpApp = "app" + id;
  job.rtmpSwfUrl = "http://swf" + id + ".example/player.swf";
  job.rtmpPageUrl = "http://page" + id + ".example/";
  job.rtmpTcUrl = "rtmp://tc" + id + ".example/app";
  job.rtmpHost = "rtmphost" + id + ".example";
  job.rtmpPlayPath = "mp4:play" + id;
  job.rtmpPort = 1900 + slot;
  job.seenKey = "seen" + id;
  job.displayName = "name " + id;
  job.sourceExt = "ext" + id;
  job.downloadPath = "./video/QX" + id + ".parts";
  job.outputPath = "/out/output" + id + ".avi";
  job.convertTemplate = "-i \"%s\" template" + id + " \"%s\"";
  job.quality = {flipped ? VariantQuality::Pick::Height : VariantQuality::Pick::Worst, 200 + slot};
  job.validator = "\"validator" + id + "\"";
  job.expectedBytes = (int64_t{5} << 32) + slot;
  job.joinedTracks = {"./video/QX" + id + ".video.ts", "./video/QX" + id + ".audio.ts"};
  job.partialOutput = "/out/partial" + id + ".avi";
  job.doneBytes = 100000 + slot;
  job.totalBytes = 300000 + slot;
  job.doneParts = 30 + slot;
  job.totalParts = 60 + slot;
  job.diskFull = flipped;
  job.choices = ConversionChoices{flipped, !flipped, true, "/folder" + id + "/", "ext" + id + "out"};
  // Ranges of which none is whole yet must not come back as a single transfer's NULL.
  job.wholeRanges = flipped ? "" : "0-" + id + ",1000-1" + id;
  job.subtitles = flipped ? SubtitleChoice{true, {}} : SubtitleChoice{false, {"pt-br", "x" + id}};
  job.subtitleFiles = {{"./video/QX" + id + ".0.vtt", "pt-BR", "Name \xe2\x80\x94 " + id, flipped, !flipped},
                       {"./video/QX" + id + ".1.vtt", "lang" + id, "", !flipped, flipped}};
  job.programWritten = !flipped;
  job.pageTextTracks = {{"https://subs" + id + ".example/a.vtt", "tag" + id, "Label " + id, flipped},
                        {"http://subs" + id + ".example/b.vtt", "", "", !flipped}};
  return job;
}

// The job as a store of `version` keeps it: the first kept no conversion choices, neither the
// first nor the second the whole ranges, and none before the fourth its subtitles.
StoredJob asKeptByVersion(StoredJob job, int version) {
  if (version < 2) job.choices.reset();
  if (version < 3) job.wholeRanges.reset();
  if (version < 4) {
    job.subtitles = {};
    job.subtitleFiles.clear();
    job.programWritten = false;
    job.pageTextTracks.clear();
  }
  return job;
}

std::vector<std::string> headerNames(const StoredJob& job) {
  std::vector<std::string> names;
  for (const HeaderField& header : job.pageHeaders) names.push_back(header.name);
  return names;
}

TEST(JobStore, KeepsEveryKindOfJobAcrossAReopenInAPrivateWalFile) {
  const test::TempFolder folder;
  const std::string path = folder / "jobs.db";
  const std::vector<StoredJob> jobs = {httpJob(0, JobState::Downloading), streamJob(4), rtmpJob(9),
                                       everyFieldSet(21, false), everyFieldSet(22, true)};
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
  EXPECT_EQ(again.store->jobs(), jobs);
}

void writeSqlite(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// The store that `version` wrote of everyFieldSet(21, false) and everyFieldSet(22, true).
void writeStoreOfVersion(const std::string& path, int version) {
  writeSqlite(path, test::readFile(std::string(QUILLIX_SOURCE_DIR) + "/tests/store/jobs_version_" +
                                   std::to_string(version) + ".sql"));
}

int64_t userVersion(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
  const int64_t version = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return version;
}

// A store of an earlier version is brought to this one: its rows come back without what it did
// not keep (NULL whole ranges: a single transfer), and rows written into it now keep everything.
TEST(JobStore, AStoreAnEarlierVersionWroteResumesWithEveryFieldInItsPlace) {
  for (const int version : {1, 2, 3}) {
    SCOPED_TRACE(version);
    const test::TempFolder folder;
    const std::string path = folder / "jobs.db";
    writeStoreOfVersion(path, version);
    const std::vector<StoredJob> written = {everyFieldSet(21, false), everyFieldSet(22, true)};
    {
      JobStore::Opening opening = JobStore::open(path);
      ASSERT_TRUE(opening.store);
      EXPECT_FALSE(opening.problem) << *opening.problem;
      EXPECT_FALSE(opening.created);
      EXPECT_EQ(opening.store->jobs(),
                std::vector<StoredJob>({asKeptByVersion(written[0], version), asKeptByVersion(written[1], version)}));
      // Rows written into its table now come back the same.
      ASSERT_TRUE(opening.store->replaceAll(written));
    }
    EXPECT_EQ(userVersion(path), 4);
    JobStore::Opening again = JobStore::open(path);
    ASSERT_TRUE(again.store);
    EXPECT_EQ(again.store->jobs(), written);
  }
}

// Each column of the table as "name type notnull default pk", in order.
std::vector<std::string> columnsOf(const std::string& path, const std::string& table) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || quote(dflt_value) || ' ' || pk "
                     "FROM pragma_table_info(?1)",
                     -1, &statement, nullptr);
  sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::string> columns;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return columns;
}

// A store of an earlier version is brought to the tables a new store has: its columns first, in
// their order, and the later ones after them.
TEST(JobStore, AnEarlierVersionsStoreGetsTheTablesOfANewOne) {
  const test::TempFolder folder;
  ASSERT_TRUE(JobStore::open(folder / "new.db").store);
  for (const int version : {1, 2, 3}) {
    SCOPED_TRACE(version);
    const std::string old = folder / ("version" + std::to_string(version) + ".db");
    writeStoreOfVersion(old, version);
    const std::vector<std::string> earlierColumns = columnsOf(old, "jobs");
    ASSERT_TRUE(JobStore::open(old).store);
    for (const char* table : {"jobs", "headers", "subtitle_files", "page_text_tracks"}) {
      const std::vector<std::string> columns = columnsOf(folder / "new.db", table);
      EXPECT_FALSE(columns.empty()) << table;
      EXPECT_EQ(columnsOf(old, table), columns) << table;
    }
    const std::vector<std::string> columns = columnsOf(folder / "new.db", "jobs");
    ASSERT_GT(columns.size(), earlierColumns.size());
    EXPECT_TRUE(std::equal(earlierColumns.begin(), earlierColumns.end(), columns.begin()));
  }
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
      const JobProgress progress[] = {{0, round, 100, 0, 0, {}}, {1, round, 100, 0, 0, {}}};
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
  const JobProgress progress[] = {
      {2, 700, 1000, 0, 0, "0-399,700-999"}, {5, 90, 0, 13, 30, {}}, {8, 1, 2, 3, 4, "0-1"}};
  ASSERT_TRUE(store.saveProgress(progress));
  std::vector<StoredJob> read = store.jobs();
  ASSERT_EQ(read.size(), 2U);
  EXPECT_EQ(read[0].doneBytes, 700);
  EXPECT_EQ(read[0].wholeRanges, "0-399,700-999");
  EXPECT_EQ(read[1].doneParts, 13);
  EXPECT_EQ(read[1].wholeRanges, std::nullopt);
  const ConversionChoices choices{true, false, false, "/home/x/Desktop/", "mp4"};
  const int choiceSlots[] = {5, 8};
  ASSERT_TRUE(store.saveChoices(choiceSlots, choices));
  read = store.jobs();
  ASSERT_EQ(read.size(), 2U);
  EXPECT_FALSE(read[0].choices);
  EXPECT_EQ(read[1].choices, choices);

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

int64_t rowsOf(const std::string& path, const std::string& table) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &statement, nullptr);
  const int64_t rows = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// A job's subtitle files and page text tracks are its own: a save replaces them, a move to
// another slot takes them along, and the end of the job takes them away.
TEST(JobStore, AJobsSubtitleListsFollowItsRow) {
  const test::TempFolder folder;
  const std::string path = folder / "jobs.db";
  JobStore::Opening opening = JobStore::open(path);
  ASSERT_TRUE(opening.store);
  JobStore& store = *opening.store;
  StoredJob job = everyFieldSet(5, false);
  ASSERT_TRUE(store.save(job));
  ASSERT_TRUE(store.save(everyFieldSet(6, true)));
  job.subtitleFiles.pop_back();
  job.pageTextTracks.clear();
  ASSERT_TRUE(store.save(job));
  EXPECT_EQ(store.jobs(), std::vector<StoredJob>({job, everyFieldSet(6, true)}));

  job.slot = 0;
  const StoredJob moved[] = {job};
  ASSERT_TRUE(store.replaceAll(moved));
  EXPECT_EQ(store.jobs(), std::vector<StoredJob>({job}));
  ASSERT_TRUE(store.forget(0));
  EXPECT_TRUE(store.jobs().empty());
  for (const char* table : {"subtitle_files", "page_text_tracks"}) EXPECT_EQ(rowsOf(path, table), 0) << table;
}

// A store written by someone else may hold any number of items for a slot, or items of a slot
// without a job, or a choice the program never writes: a job reads no more of a list than the
// program makes, nothing of another's, and no subtitles from a text that is not a choice.
TEST(JobStore, AJobReadsNoMoreOfAListThanTheProgramMakes) {
  const test::TempFolder folder;
  const std::string path = folder / "jobs.db";
  {
    JobStore::Opening opening = JobStore::open(path);
    ASSERT_TRUE(opening.store);
    ASSERT_TRUE(opening.store->save(httpJob(3, JobState::Downloading)));
  }
  writeSqlite(path,
              "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299) "
              "INSERT INTO page_text_tracks SELECT 3, i, 'https://x.example/' || i, 'en', '', 0 FROM n;"
              "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299) "
              "INSERT INTO subtitle_files SELECT 3, i, './video/QX3.' || i || '.vtt', 'en', '', 0, 0 FROM n;"
              "INSERT INTO subtitle_files VALUES(7, 0, './video/QX7.0.vtt', 'en', '', 0, 0);"
              "UPDATE jobs SET subtitles = 'fr,,de';");
  JobStore::Opening opening = JobStore::open(path);
  ASSERT_TRUE(opening.store);
  const std::vector<StoredJob> jobs = opening.store->jobs();
  ASSERT_EQ(jobs.size(), 1U);
  ASSERT_EQ(jobs[0].pageTextTracks.size(), MostPageTextTracks);
  EXPECT_EQ(jobs[0].pageTextTracks.back().url, "https://x.example/15");
  ASSERT_EQ(jobs[0].subtitleFiles.size(), MostSubtitleFiles);
  EXPECT_EQ(jobs[0].subtitleFiles.back().path, "./video/QX3.127.vtt");
  EXPECT_TRUE(jobs[0].subtitles.none()) << "a text that is no choice keeps none";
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
        const JobProgress progress[] = {{i % 50, i, i, 0, 0, {}}};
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
