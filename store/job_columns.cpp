/*
 * Describes the jobs table once, as the ordered array JobColumns, and derives every statement from
 * it: the CREATE and ALTER texts, the INSERT and SELECT lists, and the UPDATE of the conversion
 * choices. Each column carries a bind and a read function, so bindJob walks the array binding
 * parameter i+1 and readJob walks it reading result column i. These match the statements only
 * because every function here iterates JobColumns in the same order. A column's version decides
 * whether addColumnsSince appends it to an older store and, for the choices, which columns
 * updateChoices and bindChoices touch.
 */
#include "store/job_columns.h"

#include <cstdint>
#include <iterator>
#include <type_traits>
#include <vector>

namespace quillix::store {
namespace {

// The versions of the store that added the conversion choices and the whole ranges.
constexpr int ChoicesVersion = 2;
// Columns above a store's user_version are what addColumnsSince appends; ChoicesVersion also picks
// out the five choice columns for updateChoices, since no other column carries it.
constexpr int RangesVersion = 3;

// One column of the jobs table: its name and type, how a job's field is bound to a parameter,
// how it is read back from a row, and the version of the store that added it.
struct Column {
  const char* name;
  const char* type;
  // index is the number of the ?N parameter, as insertJob numbers them from 1.
  void (*bind)(Statement& insert, int index, const StoredJob& job);
  // column is 0-based, in the order selectJobs lists the columns.
  void (*read)(const Statement& select, int column, StoredJob& job);
  int version = 1;
};

// The field that the member pointers `Path` lead to, each inside the one before.
template <auto... Path, typename Job>
auto& fieldOf(Job& job) {
  // A left fold over .*: with Path = &StoredJob::quality, &VariantQuality::pick it yields
  // (job.*quality).*pick, that is job.quality.pick; in the bind lambdas job is const, so the
  // reference is too.
  return (job.*....*Path);
}

template <auto... Path>
constexpr Column textColumn(const char* name) {
  // No version argument, so every text column built here keeps the default version 1.
  return {name, "TEXT",
          [](Statement& insert, int index, const StoredJob& job) { insert.bind(index, fieldOf<Path...>(job)); },
          [](const Statement& select, int column, StoredJob& job) { fieldOf<Path...>(job) = select.text(column); }};
}

// Numbers, enumerations and flags, all kept as SQLite integers.
template <auto... Path>
constexpr Column integerColumn(const char* name, const char* type = "INTEGER", int version = 1) {
  return {name, type,
          [](Statement& insert, int index, const StoredJob& job) {
            // Widening to int64_t here and casting back on read lets one template serve integers,
            // enumerations such as state, and bool flags, which read back true for any nonzero
            // value.
            insert.bind(index, static_cast<int64_t>(fieldOf<Path...>(job)));
          },
          [](const Statement& select, int column, StoredJob& job) {
            auto& field = fieldOf<Path...>(job);
            field = static_cast<std::remove_reference_t<decltype(field)>>(select.integer(column));
          },
          version};
}

// Chosen by the member's type in choiceColumn: flags are stored as 0 or 1, text as text.
void bindValue(Statement& insert, int index, bool value) { insert.bind(index, int64_t{value}); }
void bindValue(Statement& insert, int index, const std::string& value) { insert.bind(index, value); }
void readValue(const Statement& select, int column, bool& value) { value = select.integer(column) != 0; }
void readValue(const Statement& select, int column, std::string& value) { value = select.text(column); }

// One of the conversion choices: NULL while the job has none, as in the rows of a first version's
// store, which come back without choices.
template <auto Member>
constexpr Column choiceColumn(const char* name, const char* type) {
  return {name, type,
          [](Statement& insert, int index, const StoredJob& job) {
            // Without choices every choice column is bound NULL, so the row keeps "no choices"
            // rather than default values.
            if (job.choices) {
              bindValue(insert, index, *job.choices.*Member);
            } else {
              insert.bindNull(index);
            }
          },
          [](const Statement& select, int column, StoredJob& job) {
            // A NULL leaves job.choices unset; the first non-NULL choice column creates a default
            // ConversionChoices, which the later choice columns then fill in, because readJob
            // reads in array order.
            if (select.isNull(column)) return;
            if (!job.choices) job.choices.emplace();
            readValue(select, column, *job.choices.*Member);
          },
          ChoicesVersion};
}

// Every line is followed by a newline, the last one included: {"a", "b"} becomes "a\nb\n", and an
// empty list becomes empty text.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  return joined;
}

// Keeps only pieces ended by a newline, so "a\nb\n" gives {"a", "b"} back and "" gives an empty
// list; text after the last newline is dropped.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The columns in the order the table has had since the first version, each later version's
// appended. Stores on the disk hold these names, so a column keeps its name and the field it holds.
constexpr Column JobColumns[] = {
    integerColumn<&StoredJob::slot>("slot", "INTEGER PRIMARY KEY"),
    integerColumn<&StoredJob::state>("state", "INTEGER NOT NULL"),
    textColumn<&StoredJob::host>("host"),
    textColumn<&StoredJob::path>("path"),
    textColumn<&StoredJob::referer>("referer"),
    textColumn<&StoredJob::userAgent>("user_agent"),
    {"cookie", "TEXT",
     [](Statement& insert, int index, const StoredJob& job) {
       // A finished download stores empty text, not NULL, which is what the credential check's
       // cookie != '' treats as no cookie.
       insert.bind(index, downloadIsOver(job.state) ? std::string() : job.cookie);
     },
     [](const Statement& select, int column, StoredJob& job) { job.cookie = select.text(column); }},
    integerColumn<&StoredJob::stream>("stream"),
    integerColumn<&StoredJob::fromBrowser>("from_browser"),
    textColumn<&StoredJob::pageTitle>("page_title"),
    textColumn<&StoredJob::rtmpServiceHost>("rtmp_service_host"),
    textColumn<&StoredJob::rtmpApp>("rtmp_app"),
    textColumn<&StoredJob::rtmpSwfUrl>("rtmp_swf_url"),
    textColumn<&StoredJob::rtmpPageUrl>("rtmp_page_url"),
    textColumn<&StoredJob::rtmpTcUrl>("rtmp_tc_url"),
    textColumn<&StoredJob::rtmpHost>("rtmp_host"),
    textColumn<&StoredJob::rtmpPlayPath>("rtmp_play_path"),
    integerColumn<&StoredJob::rtmpPort>("rtmp_port"),
    textColumn<&StoredJob::seenKey>("seen_key"),
    textColumn<&StoredJob::displayName>("display_name"),
    textColumn<&StoredJob::sourceExt>("source_ext"),
    textColumn<&StoredJob::downloadPath>("download_path"),
    textColumn<&StoredJob::outputPath>("output_path"),
    textColumn<&StoredJob::convertTemplate>("convert_template"),
    textColumn<&StoredJob::validator>("validator"),
    integerColumn<&StoredJob::expectedBytes>("expected_bytes"),
    {"joined_tracks", "TEXT",
     [](Statement& insert, int index, const StoredJob& job) { insert.bind(index, joinLines(job.joinedTracks)); },
     [](const Statement& select, int column, StoredJob& job) { job.joinedTracks = splitLines(select.text(column)); }},
    textColumn<&StoredJob::partialOutput>("partial_output"),
    integerColumn<&StoredJob::doneBytes>("done_bytes"),
    integerColumn<&StoredJob::totalBytes>("total_bytes"),
    integerColumn<&StoredJob::doneParts>("done_parts"),
    integerColumn<&StoredJob::totalParts>("total_parts"),
    integerColumn<&StoredJob::diskFull>("disk_full"),
    textColumn<&StoredJob::audioHost>("audio_host"),
    textColumn<&StoredJob::audioPath>("audio_path"),
    integerColumn<&StoredJob::quality, &VariantQuality::pick>("quality_pick"),
    integerColumn<&StoredJob::quality, &VariantQuality::height>("quality_height"),
    choiceColumn<&ConversionChoices::noConversion>("no_conversion", "INTEGER"),
    choiceColumn<&ConversionChoices::deleteSourceFlv>("delete_source_flv", "INTEGER"),
    choiceColumn<&ConversionChoices::importToItunes>("import_to_itunes", "INTEGER"),
    choiceColumn<&ConversionChoices::outputFolder>("output_folder", "TEXT"),
    choiceColumn<&ConversionChoices::extension>("format_extension", "TEXT"),
    {"whole_ranges", "TEXT",
     [](Statement& insert, int index, const StoredJob& job) { insert.bind(index, job.wholeRanges); },
     [](const Statement& select, int column, StoredJob& job) {
       // Rows from a store before RangesVersion hold NULL here after addColumnsSince, so the field
       // keeps StoredJob's default.
       if (!select.isNull(column)) job.wholeRanges = select.text(column);
     },
     RangesVersion},
    // What is not a choice's text keeps no subtitles, as the NULL of an earlier version's row.
    {"subtitles", "TEXT",
     [](Statement& insert, int index, const StoredJob& job) { insert.bind(index, job.subtitles.text()); },
     [](const Statement& select, int column, StoredJob& job) {
       job.subtitles = parseSubtitleChoice(select.text(column)).value_or(SubtitleChoice{});
     },
     SubtitlesVersion},
    integerColumn<&StoredJob::programWritten>("program_written", "INTEGER", SubtitlesVersion),
};

// The text `part` makes of each column, separated by commas.
template <typename Part>
std::string listColumns(Part part) {
  std::string list;
  // For the names this gives "slot, state, host, ...", with no comma before the first or after the
  // last.
  for (size_t i = 0; i < std::size(JobColumns); ++i) {
    if (i > 0) list += ", ";
    list += part(i);
  }
  return list;
}

std::string columnNames() {
  // Shared by insertJob and selectJobs, so both list the columns in array order.
  return listColumns([](size_t i) { return std::string(JobColumns[i].name); });
}

}  // namespace

std::string createJobsTable() {
  // The type texts carry the constraints too, so the first column reads "slot INTEGER PRIMARY
  // KEY".
  return "CREATE TABLE jobs(" +
         listColumns([](size_t i) { return std::string(JobColumns[i].name) + " " + JobColumns[i].type; }) + ");";
}

std::string addColumnsSince(int version) {
  std::string alter;
  for (const Column& column : JobColumns) {
    // From version 2 this appends whole_ranges, subtitles and program_written, in array order;
    // from SchemaVersion it yields empty text.
    if (column.version > version) {
      alter += "ALTER TABLE jobs ADD COLUMN " + std::string(column.name) + " " + column.type + ";";
    }
  }
  return alter;
}

std::string insertJob() {
  // Parameters run ?1 to ?N in array order, matching bindJob's index i+1; OR REPLACE drops an
  // existing row with the same slot, the primary key.
  return "INSERT OR REPLACE INTO jobs(" + columnNames() + ") VALUES(" +
         listColumns([](size_t i) { return "?" + std::to_string(i + 1); }) + ")";
}

std::string selectJobs() { return "SELECT " + columnNames() + " FROM jobs ORDER BY slot"; }

void bindJob(Statement& insert, const StoredJob& job) {
  for (size_t i = 0; i < std::size(JobColumns); ++i) JobColumns[i].bind(insert, static_cast<int>(i + 1), job);
}

StoredJob readJob(const Statement& select) {
  StoredJob job;
  // Fields that a NULL column leaves untouched, such as choices and whole_ranges, keep StoredJob's
  // defaults.
  for (size_t i = 0; i < std::size(JobColumns); ++i) JobColumns[i].read(select, static_cast<int>(i), job);
  return job;
}

std::string updateChoices() {
  std::string update = "UPDATE jobs SET ";
  // ?1 is kept for the slot in the WHERE clause, so the choices take ?2 onwards: "UPDATE jobs SET
  // no_conversion = ?2, ..., format_extension = ?6 WHERE slot = ?1".
  int parameter = 2;
  for (const Column& column : JobColumns) {
    if (column.version != ChoicesVersion) continue;
    if (parameter > 2) update += ", ";
    update += std::string(column.name) + " = ?" + std::to_string(parameter++);
  }
  return update + " WHERE slot = ?1";
}

void bindChoices(Statement& update, int slot, const ConversionChoices& choices) {
  update.bind(1, slot);
  // The scratch job carries only the choices, which is all the choice columns' bind functions
  // read; since choices is set, none of them binds NULL.
  StoredJob job;
  job.choices = choices;
  // Counting from 2 with the same filter and order as updateChoices keeps each value on its
  // column's parameter.
  int parameter = 2;
  for (const Column& column : JobColumns) {
    if (column.version == ChoicesVersion) column.bind(update, parameter++, job);
  }
}

}  // namespace quillix::store
