/*
 * Runs index statements through one interface and lends out the connections they run on. A caller
 * leases a connection from IndexPool, prepares a Statement, binds, steps and reads columns.
 * Destroying the Statement hands a cached SQLite statement back to its connection, and destroying
 * the Lease hands the connection back to the pool, so statements must be gone before their lease.
 * Errors stick to the statement, which lets callers chain binds and check once at the end.
 */
#include "server/Database.h"

#include <sqlite3.h>

#include <map>

namespace vistrel::server {

// Without a backend the bind does nothing and the chain goes on; failed() reports it later.
Statement& Statement::bind(int index, std::string_view text) {
  if (backend_) backend_->bindText(index, text);
  return *this;
}

// An absent value becomes SQL NULL, while an empty string is still bound as text.
Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

Statement& Statement::bind(int index, int64_t value) {
  if (backend_) backend_->bindInteger(index, value);
  return *this;
}

Statement& Statement::bind(int index, const std::optional<int64_t>& value) {
  return value ? bind(index, *value) : bindNull(index);
}

Statement& Statement::bind(int index, double value) {
  if (backend_) backend_->bindReal(index, value);
  return *this;
}

Statement& Statement::bindNull(int index) {
  if (backend_) backend_->bindNull(index);
  return *this;
}

// Steps through to the end, discarding rows. step() returns false both at the end and on an error,
// so failed() has to tell them apart.
bool Statement::run() {
  if (failed()) return false;
  while (step()) {
  }
  return !failed();
}

namespace {

class SqliteStatement : public StatementBackend {
 public:
  // A cached `stmt` stays the connection's (`busy` marks it lent out) and is reset for its next use;
  // an uncached one is this object's.
  SqliteStatement(sqlite3_stmt* stmt, bool* busy) : stmt_(stmt), busy_(busy), failed_(stmt == nullptr) {}
  ~SqliteStatement() override {
    if (!stmt_) return;
    if (busy_) {
      // The reset ends the run, so a half-read query does not keep its read lock. It leaves the
      // bound values in place, hence the separate clearing, without which the next user would
      // inherit them.
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
      *busy_ = false;
    } else {
      sqlite3_finalize(stmt_);
    }
  }

  void bindText(int index, std::string_view text) override {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view need only last for this call.
    check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  }
  void bindInteger(int index, int64_t value) override { check(sqlite3_bind_int64(stmt_, index, value)); }
  void bindReal(int index, double value) override { check(sqlite3_bind_double(stmt_, index, value)); }
  void bindNull(int index) override { check(sqlite3_bind_null(stmt_, index)); }

  // Once a bind or step has failed, the statement is not run again.
  bool step() override {
    if (!stmt_ || failed_) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) failed_ = true;
    return false;
  }
  bool failed() const override { return failed_; }

  std::optional<std::string> text(int column) const override {
    if (!stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    // The text must be fetched before its size, because the conversion to text can change the byte
    // count. Using the size keeps embedded zero bytes.
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  }
  std::optional<int64_t> integer(int column) const override {
    if (!stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(stmt_, column);
  }
  std::optional<double> real(int column) const override {
    if (!stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(stmt_, column);
  }

 private:
  // Only ever sets the flag, so a later good bind cannot hide an earlier failure.
  void check(int rc) {
    if (!stmt_ || rc != SQLITE_OK) failed_ = true;
  }
  sqlite3_stmt* stmt_;
  bool* busy_;
  bool failed_;
};

class SqliteDatabase : public Database {
 public:
  // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
  // ones.
  ~SqliteDatabase() override {
    for (auto& [sql, cached] : cache_) sqlite3_finalize(cached.stmt);
    sqlite3_close(db_);
  }

  bool open(const std::filesystem::path& path, bool create, std::string* error) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      if (error) *error = "cannot open index " + path.string() + ": " + lastError();
      return false;
    }
    sqlite3_extended_result_codes(db_, 1);
    // Waits up to 5 seconds for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    // synchronous and foreign_keys are settings of the connection, not of the file, so they are
    // set at each open.
    if (!run("PRAGMA journal_mode=WAL") || !run("PRAGMA synchronous=FULL") ||
        !run("PRAGMA foreign_keys=ON")) {
      if (error) *error = "cannot configure index: " + lastError();
      return false;
    }
    return true;
  }

  Dialect dialect() const override { return Dialect::Sqlite; }

  // Lends out the cached statement for this exact SQL text, or prepares and caches it. When the
  // cached one is already lent out, the caller gets a separate statement that is finalized after
  // use, so two loops over the same SQL do not disturb each other. A Statement must not outlive
  // this connection, as its destructor writes to the cache entry.
  Statement prepare(std::string_view sql) override {
    auto it = cache_.find(sql);
    if (it != cache_.end() && !it->second.busy) {
      it->second.busy = true;
      return Statement(std::make_unique<SqliteStatement>(it->second.stmt, &it->second.busy));
    }
    sqlite3_stmt* stmt = nullptr;
    if (!db_ ||
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
      return Statement(std::make_unique<SqliteStatement>(nullptr, nullptr));
    if (it != cache_.end())
      return Statement(std::make_unique<SqliteStatement>(stmt, nullptr));  // in use twice
    auto& cached = cache_[std::string(sql)];
    cached = {stmt, true};
    return Statement(std::make_unique<SqliteStatement>(stmt, &cached.busy));
  }

  // Bypasses the cache and runs only the first statement in the text, since the rest is not looked
  // at.
  bool run(std::string_view sql) override {
    sqlite3_stmt* stmt = nullptr;
    if (!db_ ||
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
      return false;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
  }

  std::string lastError() const override { return db_ ? sqlite3_errmsg(db_) : "no database"; }
  bool lastFailureWasUnique() const override {
    // The extended code is needed here: the basic one is the same for all constraint failures,
    // such as NOT NULL or a foreign key.
    int code = db_ ? sqlite3_extended_errcode(db_) : 0;
    return code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY;
  }
  // Taking the write lock at the start avoids failing halfway, when a transaction that has already
  // read tries to write.
  bool begin() override { return run("BEGIN IMMEDIATE"); }
  bool lockForMigration() override { return true; }  // BEGIN IMMEDIATE holds the write lock
  std::optional<int64_t> schemaVersion() override {
    Statement version = prepare("PRAGMA user_version");
    if (!version.step()) return std::nullopt;
    return version.integer(0);
  }
  bool setSchemaVersion(int64_t version) override {
    return run("PRAGMA user_version = " + std::to_string(version));
  }

 private:
  sqlite3* db_ = nullptr;
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;
  };
  std::map<std::string, Cached, std::less<>> cache_;  // node-based: `busy` pointers stay valid
};

}  // namespace

std::unique_ptr<Database> openSqlite(const std::filesystem::path& path, bool create, std::string* error) {
  auto db = std::make_unique<SqliteDatabase>();
  if (!db->open(path, create, error)) return nullptr;
  return db;
}

bool IndexPool::isPostgresUrl(const std::string& where) {
  return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

// Replaces the free connections. SQLite ignores `connections`, and PostgreSQL treats 0 as 1.
bool IndexPool::open(const std::string& where, size_t connections, bool readOnly, std::string* error) {
  std::lock_guard lock(mutex_);
  free_.clear();
  dialect_ = isPostgresUrl(where) ? Dialect::Postgres : Dialect::Sqlite;
  size_t count = dialect_ == Dialect::Sqlite ? 1 : std::max<size_t>(1, connections);
  for (size_t i = 0; i < count; ++i) {
    auto db = dialect_ == Dialect::Sqlite ? openSqlite(where, !readOnly, error) : openPostgres(where, error);
    if (!db) return false;
    free_.push_back(std::move(db));
  }
  return true;
}

IndexPool::Lease IndexPool::lease() {
  std::unique_lock lock(mutex_);
  // The condition is checked again after each wake-up, because another thread may have taken the
  // connection first.
  freed_.wait(lock, [this] { return !free_.empty(); });
  auto db = std::move(free_.back());
  free_.pop_back();
  return Lease(*this, std::move(db));
}

void IndexPool::giveBack(std::unique_ptr<Database> db) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(db));
  }
  // Notified after the lock is released, so the woken thread can take it at once. One connection
  // came back, so one waiter is enough.
  freed_.notify_one();
}

}  // namespace vistrel::server
