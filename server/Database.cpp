#include "server/Database.h"

#include <sqlite3.h>

namespace vistrel::server {

Statement::Statement(sqlite3* db, std::string_view sql) {
  if (!db || sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    stmt_ = nullptr;
    failed_ = true;
  }
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::string_view text) {
  if (stmt_ && sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                 SQLITE_TRANSIENT) != SQLITE_OK) {
    failed_ = true;
  }
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

Statement& Statement::bind(int index, int64_t value) {
  if (stmt_ && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) failed_ = true;
  return *this;
}

Statement& Statement::bind(int index, const std::optional<int64_t>& value) {
  return value ? bind(index, *value) : bindNull(index);
}

Statement& Statement::bind(int index, double value) {
  if (stmt_ && sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) failed_ = true;
  return *this;
}

Statement& Statement::bindNull(int index) {
  if (stmt_ && sqlite3_bind_null(stmt_, index) != SQLITE_OK) failed_ = true;
  return *this;
}

bool Statement::step() {
  if (!stmt_ || failed_) return false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) failed_ = true;
  return false;
}

bool Statement::run() {
  if (!stmt_ || failed_) return false;
  while (step()) {
  }
  return !failed_;
}

std::optional<std::string> Statement::text(int column) const {
  if (!stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

int64_t Statement::integer(int column) const {
  return stmt_ ? sqlite3_column_int64(stmt_, column) : 0;
}

std::optional<int64_t> Statement::optionalInteger(int column) const {
  if (!stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const {
  return stmt_ ? sqlite3_column_double(stmt_, column) : 0;
}

Database::~Database() {
  sqlite3_close(db_);
}

bool Database::open(const std::filesystem::path& path, std::string* error, bool create) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    if (error) *error = "cannot open index " + path.string() + ": " + lastError();
    return false;
  }
  sqlite3_busy_timeout(db_, 5000);
  if (!run("PRAGMA journal_mode=WAL") || !run("PRAGMA synchronous=FULL") || !run("PRAGMA foreign_keys=ON")) {
    if (error) *error = "cannot configure index: " + lastError();
    return false;
  }
  return true;
}

bool Database::run(std::string_view sql) {
  Statement statement(db_, sql);
  return statement.run();
}

std::string Database::lastError() const {
  return db_ ? sqlite3_errmsg(db_) : "no database";
}

}  // namespace vistrel::server
