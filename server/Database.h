#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vistrel::server {

// One prepared SQLite statement. Values are only ever bound, never spliced into SQL text.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool valid() const { return stmt_ != nullptr; }

  // Parameters are numbered from 1, as in SQLite.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, const std::optional<int64_t>& value);
  Statement& bind(int index, double value);
  Statement& bindNull(int index);

  // Advances; true while a row is available. Errors end the iteration and are kept in `failed()`.
  bool step();
  // Runs a statement that returns no rows; false on error.
  bool run();
  bool failed() const { return failed_; }

  std::optional<std::string> text(int column) const;
  int64_t integer(int column) const;
  std::optional<int64_t> optionalInteger(int column) const;
  double real(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool failed_ = false;
};

// A SQLite connection in WAL mode with full syncs, so a committed transaction survives a crash.
// Not thread-safe: the owner serialises access.
class Database {
 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // `create`: make the file when it is missing; otherwise only an existing index is opened.
  bool open(const std::filesystem::path& path, std::string* error, bool create = true);
  Statement prepare(std::string_view sql) { return Statement(db_, sql); }
  // For fixed statements without parameters (schema, transactions).
  bool run(std::string_view sql);
  std::string lastError() const;

 private:
  sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT around one operation, so it costs one sync and is all or nothing.
// Rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db), open_(db.run("BEGIN IMMEDIATE")) {}
  ~Transaction() {
    if (open_) db_.run("ROLLBACK");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool open() const { return open_; }
  bool commit() {
    if (!open_) return false;
    open_ = false;
    if (db_.run("COMMIT")) return true;
    db_.run("ROLLBACK");
    return false;
  }

 private:
  Database& db_;
  bool open_;
};

}  // namespace vistrel::server
