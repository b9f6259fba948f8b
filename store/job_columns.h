#pragma once

#include <string>

#include "store/job_store.h"
#include "store/sql_statement.h"

namespace quillix::store {

// The jobs table, built from one list that names each column once beside the field it keeps.

// The version of the store's tables: raised whenever they change.
inline constexpr int SchemaVersion = 4;
// The version that added a job's subtitles: its choice and whether the program wrote its download
// file, in its row, and the lists of job_lists.
inline constexpr int SubtitlesVersion = 4;

// Creates the jobs table of this version.
std::string createJobsTable();
// Brings the jobs table of an earlier version to this one: the columns added since `version`
// are appended, empty (NULL) in the rows there are.
std::string addColumnsSince(int version);
// Writes a job's row, replacing the one of its slot; bindJob fills in its values.
std::string insertJob();
// Every job's row, lowest slot first, as readJob takes them.
std::string selectJobs();

// Binds every column of the job to `insert`. Once the download is over the recorded Cookie line
// is left out.
void bindJob(Statement& insert, const StoredJob& job);
// The job of the row `select` stands on, without its headers.
StoredJob readJob(const Statement& select);

// Writes a job's conversion choices into its row; bindChoices fills in the values.
std::string updateChoices();
void bindChoices(Statement& update, int slot, const ConversionChoices& choices);

}  // namespace quillix::store
