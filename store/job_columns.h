#pragma once

#include <string>

#include "store/job_store.h"
#include "store/sql_statement.h"

namespace quillix::store {

// The jobs table, built from one list that names each column once beside the field it keeps.

// Creates the jobs table, its columns in the order the first version of the store made them.
std::string createJobsTable();
// Writes a job's row, replacing the one of its slot; bindJob fills in its values.
std::string insertJob();
// Every job's row, lowest slot first, as readJob takes them.
std::string selectJobs();

// Binds every column of the job to `insert`. Once the download is over the recorded Cookie line
// is left out.
void bindJob(Statement& insert, const StoredJob& job);
// The job of the row `select` stands on, without its headers.
StoredJob readJob(const Statement& select);

}  // namespace quillix::store
