#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace quillix::store {

// One SQLite connection; closed with the object.
class Database {
 public:
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() { close(); }

  bool open(const std::string& path);
  // Closing the last connection writes the journal back into the database file and removes it.
  void close();
  bool isOpen() const { return db_ != nullptr; }
  bool readOnly() const;
  void setBusyTimeout(int milliseconds);
  // Runs statements that return nothing the caller needs.
  bool execute(const std::string& sql);
  // The first column of the first row of a query.
  std::optional<std::string> singleText(const std::string& sql);
  std::optional<int64_t> singleInteger(const std::string& sql);
  // Writes every page the write-ahead journal holds into the database file and empties the
  // journal file; false when it could not be done in full (a reader of another connection).
  bool checkpointAndTruncate();

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement. A statement that failed to prepare runs as a failure.
class Statement {
 public:
  Statement(Database& db, const char* sql);
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, const std::string& value);
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int32_t value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bindNull(int index);
  // Binds NULL for none.
  Statement& bind(int index, const std::optional<std::string>& value);
  // Runs a statement that returns no rows; true when it completed.
  bool run();
  // Moves to the next row; false at the end or on an error.
  bool step();
  std::string text(int column) const;
  int64_t integer(int column) const;
  bool isNull(int column) const;

 private:
  sqlite3_stmt* statement_ = nullptr;
  bool bound_ = true;
};

// A savepoint that is rolled back unless committed, so that transactions nest.
class Transaction {
 public:
  explicit Transaction(Database& db);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  bool commit();

 private:
  Database& db_;
  bool open_;
};

}  // namespace quillix::store
