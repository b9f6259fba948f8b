#include "store/sql_statement.h"

#include <sqlite3.h>

namespace quillix::store {

bool Database::open(const std::string& path) {
  constexpr int Flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, Flags, nullptr) == SQLITE_OK) return true;
  close();
  return false;
}

void Database::close() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool Database::readOnly() const { return sqlite3_db_readonly(db_, "main") != 0; }

void Database::setBusyTimeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

bool Database::execute(const std::string& sql) {
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Database::checkpointAndTruncate() {
  return sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
}

std::optional<std::string> Database::singleText(const std::string& sql) {
  Statement query(*this, sql.c_str());
  if (!query.step()) return std::nullopt;
  return query.text(0);
}

std::optional<int64_t> Database::singleInteger(const std::string& sql) {
  Statement query(*this, sql.c_str());
  if (!query.step()) return std::nullopt;
  return query.integer(0);
}

Statement::Statement(Database& db, const char* sql) {
  if (sqlite3_prepare_v2(db.handle(), sql, -1, &statement_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::bind(int index, const std::string& value) {
  bound_ =
      bound_ && statement_ != nullptr &&
      sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) == SQLITE_OK;
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  bound_ = bound_ && statement_ != nullptr && sqlite3_bind_int64(statement_, index, value) == SQLITE_OK;
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, *value) : bindNull(index);
}

Statement& Statement::bindNull(int index) {
  bound_ = bound_ && statement_ != nullptr && sqlite3_bind_null(statement_, index) == SQLITE_OK;
  return *this;
}

bool Statement::run() { return statement_ != nullptr && bound_ && sqlite3_step(statement_) == SQLITE_DONE; }

bool Statement::step() { return statement_ != nullptr && bound_ && sqlite3_step(statement_) == SQLITE_ROW; }

std::string Statement::text(int column) const {
  const auto* bytes = sqlite3_column_text(statement_, column);
  if (bytes == nullptr) return {};
  return {reinterpret_cast<const char*>(bytes), static_cast<size_t>(sqlite3_column_bytes(statement_, column))};
}

int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

bool Statement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

Transaction::Transaction(Database& db) : db_(db), open_(db.execute("SAVEPOINT change")) {}

Transaction::~Transaction() {
  if (open_) db_.execute("ROLLBACK TO change; RELEASE change");
}

bool Transaction::commit() {
  if (!open_) return false;
  open_ = false;
  return db_.execute("RELEASE change");
}

}  // namespace quillix::store
