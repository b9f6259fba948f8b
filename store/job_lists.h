#pragma once

#include <string>
#include <vector>

#include "store/job_store.h"
#include "store/sql_statement.h"

namespace quillix::store {

// The lists a job holds beside its row (the files its subtitles were joined into, its page's text
// tracks), each in a table of its own with one row per item, keyed by the job's slot and the
// item's position. Every table is built from one list that names each column once beside the
// field it keeps.

// Creates the list tables that a store of `version` lacks (0: a new store).
std::string createListTablesSince(int version);

// Writes the job's lists, replacing those of its slot, inside the caller's transaction.
bool writeLists(Database& db, const StoredJob& job);
// Removes the lists of one slot, or of every slot.
bool forgetLists(Database& db, int slot);
bool forgetAllLists(Database& db);

// Gives each job the items kept for its slot, in their order. A list reads at most as many items
// as the program ever makes of it, whatever else the table holds.
void readLists(Database& db, std::vector<StoredJob>& jobs);

}  // namespace quillix::store
