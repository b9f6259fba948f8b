/*
 * Keeps each of a job's lists in a table of its own, keyed by slot and position, with the SQL
 * texts and the per-field binding generated from a ListTable descriptor. everyList runs one
 * generic visitor over both tables, so creating, writing, forgetting and reading all loop over the
 * same descriptors, and each table's column order comes from its fields array. writeList deletes
 * and rewrites a slot's rows, capped at the list's most, while readList attaches rows back to jobs
 * already loaded, by slot.
 */
#include "store/job_lists.h"

#include <map>
#include <span>
#include <type_traits>

#include "store/job_columns.h"

namespace quillix::store {
namespace {

// One field of a list's item: its column's name and type, how it is bound to a parameter and
// how it is read back from a row.
template <typename Item>
struct ItemField {
  const char* name;
  const char* type;
  void (*bind)(Statement& insert, int index, const Item& item);
  void (*read)(const Statement& select, int column, Item& item);
};

// Splits a pointer-to-member type such as bool SubtitleFile::* into its owner, SubtitleFile, and
// its field type, bool, so itemField deduces both from the pointer alone.
template <typename Member>
struct MemberTraits;
template <typename Owner, typename Field>
struct MemberTraits<Field Owner::*> {
  using OwnerType = Owner;
  using FieldType = Field;
};

// A text or a flag of an item, as SQLite keeps it.
template <auto Member>
constexpr ItemField<typename MemberTraits<decltype(Member)>::OwnerType> itemField(const char* name) {
  using Item = typename MemberTraits<decltype(Member)>::OwnerType;
  using Field = typename MemberTraits<decltype(Member)>::FieldType;
  // A bool is kept as 0 or 1 and reads back true for any nonzero value; every other field is bound
  // and read as text.
  if constexpr (std::is_same_v<Field, bool>) {
    return {name, "INTEGER",
            [](Statement& insert, int index, const Item& item) { insert.bind(index, int64_t{item.*Member}); },
            [](const Statement& select, int column, Item& item) { item.*Member = select.integer(column) != 0; }};
  } else {
    return {name, "TEXT", [](Statement& insert, int index, const Item& item) { insert.bind(index, item.*Member); },
            [](const Statement& select, int column, Item& item) { item.*Member = select.text(column); }};
  }
}

// A list of a job and the table it is kept in.
template <typename Item>
struct ListTable {
  const char* name;
  std::vector<Item> StoredJob::*items;
  // The most items of the list the program makes for one job: no more are written or read.
  size_t most;
  std::span<const ItemField<Item>> fields;
  // createListTablesSince creates the table only for a store whose version is below this one.
  int version;
};

constexpr ItemField<SubtitleFile> SubtitleFileFields[] = {
    itemField<&SubtitleFile::path>("path"),
    itemField<&SubtitleFile::language>("language"),
    itemField<&SubtitleFile::name>("name"),
    itemField<&SubtitleFile::forced>("forced"),
    itemField<&SubtitleFile::isDefault>("is_default"),
};

constexpr ItemField<PageTextTrack> PageTextTrackFields[] = {
    itemField<&PageTextTrack::url>("url"),
    itemField<&PageTextTrack::language>("language"),
    itemField<&PageTextTrack::label>("label"),
    itemField<&PageTextTrack::isDefault>("is_default"),
};

constexpr ListTable<SubtitleFile> SubtitleFiles{"subtitle_files", &StoredJob::subtitleFiles, MostSubtitleFiles,
                                                SubtitleFileFields, SubtitlesVersion};
constexpr ListTable<PageTextTrack> PageTextTracks{"page_text_tracks", &StoredJob::pageTextTracks, MostPageTextTracks,
                                                  PageTextTrackFields, SubtitlesVersion};

// Runs `visit` on every list table.
template <typename Visit>
bool everyList(Visit visit) {
  // The && stops at the first visitor that returns false, so after a failure the later table is
  // left untouched; visitors that must reach both tables return true.
  return visit(SubtitleFiles) && visit(PageTextTracks);
}

template <typename Item>
std::string createTable(const ListTable<Item>& list) {
  // For page_text_tracks this gives "CREATE TABLE page_text_tracks(slot INTEGER NOT NULL, position
  // INTEGER NOT NULL, url TEXT, language TEXT, label TEXT, is_default INTEGER, PRIMARY KEY(slot,
  // position));".
  std::string sql = "CREATE TABLE " + std::string(list.name) + "(slot INTEGER NOT NULL, position INTEGER NOT NULL";
  for (const ItemField<Item>& field : list.fields) sql += ", " + std::string(field.name) + " " + field.type;
  return sql + ", PRIMARY KEY(slot, position));";
}

template <typename Item>
bool writeList(Database& db, const ListTable<Item>& list, const StoredJob& job) {
  // Clearing the slot first means items the job no longer has do not stay behind at their old
  // positions.
  if (!Statement(db, ("DELETE FROM " + std::string(list.name) + " WHERE slot = ?1").c_str()).bind(1, job.slot).run()) {
    return false;
  }
  // VALUES without a column list relies on the columns being slot, position, then the fields in
  // array order, as createTable made them, so the fields take ?3 onwards.
  std::string sql = "INSERT INTO " + std::string(list.name) + " VALUES(?1, ?2";
  for (size_t i = 0; i < list.fields.size(); ++i) sql += ", ?" + std::to_string(i + 3);
  sql += ")";
  const std::vector<Item>& items = job.*list.items;
  // Positions count from 0 without gaps; items past most are not written.
  for (size_t position = 0; position < items.size() && position < list.most; ++position) {
    Statement insert(db, sql.c_str());
    insert.bind(1, job.slot).bind(2, static_cast<int64_t>(position));
    for (size_t i = 0; i < list.fields.size(); ++i)
      list.fields[i].bind(insert, static_cast<int>(i + 3), items[position]);
    if (!insert.run()) return false;
  }
  return true;
}

template <typename Item>
void readList(Database& db, const ListTable<Item>& list, std::vector<StoredJob>& jobs) {
  std::map<int, StoredJob*> bySlot;
  for (StoredJob& job : jobs) bySlot[job.slot] = &job;
  std::string sql = "SELECT slot";
  for (const ItemField<Item>& field : list.fields) sql += ", " + std::string(field.name);
  Statement select(db, (sql + " FROM " + list.name + " ORDER BY slot, position").c_str());
  while (select.step()) {
    const auto job = bySlot.find(static_cast<int>(select.integer(0)));
    // Rows whose slot belongs to no loaded job are skipped.
    if (job == bySlot.end()) continue;
    std::vector<Item>& items = job->second->*list.items;
    // Once a job holds most items, its further rows are skipped.
    if (items.size() == list.most) continue;
    Item& item = items.emplace_back();
    // Result column 0 is the slot, so field i is column i+1; position is not selected, and the
    // order comes from ORDER BY.
    for (size_t i = 0; i < list.fields.size(); ++i) list.fields[i].read(select, static_cast<int>(i + 1), item);
  }
}

}  // namespace

std::string createListTablesSince(int version) {
  std::string sql;
  everyList([&](const auto& list) {
    // Both tables carry SubtitlesVersion, so a store of version 0 to 3 gets both and one at 4 gets
    // neither.
    if (list.version > version) sql += createTable(list);
    return true;
  });
  return sql;
}

bool writeLists(Database& db, const StoredJob& job) {
  return everyList([&](const auto& list) { return writeList(db, list, job); });
}

bool forgetLists(Database& db, int slot) {
  return everyList([&](const auto& list) {
    return Statement(db, ("DELETE FROM " + std::string(list.name) + " WHERE slot = ?1").c_str()).bind(1, slot).run();
  });
}

bool forgetAllLists(Database& db) {
  return everyList([&](const auto& list) { return db.execute("DELETE FROM " + std::string(list.name) + ";"); });
}

void readLists(Database& db, std::vector<StoredJob>& jobs) {
  everyList([&](const auto& list) {
    // Returning true lets everyList reach every table, since readList reports no failure.
    readList(db, list, jobs);
    return true;
  });
}

}  // namespace quillix::store
