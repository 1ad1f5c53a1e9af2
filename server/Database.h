#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::server {

// One statement of an index backend. Values are only ever bound, never spliced into SQL text.
class StatementBackend {
 public:
  virtual ~StatementBackend() = default;
  virtual void bindText(int index, std::string_view text) = 0;
  virtual void bindInteger(int index, int64_t value) = 0;
  virtual void bindReal(int index, double value) = 0;
  virtual void bindNull(int index) = 0;
  // Advances; true while a row is available. The first call runs the statement.
  virtual bool step() = 0;
  virtual bool failed() const = 0;
  virtual std::optional<std::string> text(int column) const = 0;
  virtual std::optional<int64_t> integer(int column) const = 0;
  virtual std::optional<double> real(int column) const = 0;
};

// A prepared statement, whatever the backend. SQL is written once for both backends: parameters
// are `?`, conflicts are `ON CONFLICT ... DO NOTHING`.
class Statement {
 public:
  explicit Statement(std::unique_ptr<StatementBackend> backend) : backend_(std::move(backend)) {}

  bool valid() const { return backend_ && !backend_->failed(); }

  // Parameters are numbered from 1.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, const std::optional<int64_t>& value);
  Statement& bind(int index, double value);
  Statement& bindNull(int index);

  // Advances; true while a row is available. Errors end the iteration and are kept in `failed()`.
  bool step() { return backend_ && backend_->step(); }
  // Runs a statement that returns no rows; false on error.
  bool run();
  bool failed() const { return !backend_ || backend_->failed(); }

  std::optional<std::string> text(int column) const {
    return backend_ ? backend_->text(column) : std::nullopt;
  }
  int64_t integer(int column) const { return optionalInteger(column).value_or(0); }
  std::optional<int64_t> optionalInteger(int column) const {
    return backend_ ? backend_->integer(column) : std::nullopt;
  }
  double real(int column) const { return backend_ ? backend_->real(column).value_or(0) : 0; }

 private:
  std::unique_ptr<StatementBackend> backend_;
};

enum class Dialect { Sqlite, Postgres };

// One connection to the index. Not thread-safe: a connection is used by one thread at a time
// (see IndexPool).
class Database {
 public:
  virtual ~Database() = default;
  virtual Dialect dialect() const = 0;
  // Prepared once per connection and SQL text, then reused.
  virtual Statement prepare(std::string_view sql) = 0;
  // For fixed statements without parameters.
  virtual bool run(std::string_view sql) = 0;
  virtual std::string lastError() const = 0;
  // Whether the last failure was a unique constraint: the index decided a duplicate.
  virtual bool lastFailureWasUnique() const = 0;
  // A write transaction (taking the write lock at once where the backend has one).
  virtual bool begin() = 0;
  // Inside a transaction: keeps other processes out of the migration until it commits.
  virtual bool lockForMigration() = 0;
  virtual std::optional<int64_t> schemaVersion() = 0;
  virtual bool setSchemaVersion(int64_t version) = 0;
};

// SQLite in WAL mode with full syncs, so a committed transaction survives a crash. `create`: make
// the file when it is missing.
std::unique_ptr<Database> openSqlite(const std::filesystem::path& path, bool create, std::string* error);
// PostgreSQL through libpq; `url` is a libpq connection URI ("postgresql://...").
std::unique_ptr<Database> openPostgres(const std::string& url, std::string* error);

// BEGIN ... COMMIT around one operation, so it is all or nothing. Rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db), open_(db.begin()) {}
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

// The index: a fixed set of connections lent to one caller at a time. SQLite gets one connection
// (its writes are serial anyway); PostgreSQL as many as asked for.
class IndexPool {
 public:
  // `where`: a "postgresql://" or "postgres://" URI, else the SQLite file. `readOnly` opens an
  // existing SQLite index without creating it.
  bool open(const std::string& where, size_t connections, bool readOnly, std::string* error);
  bool isShared() const { return dialect_ == Dialect::Postgres; }

  class Lease {
   public:
    Lease(IndexPool& pool, std::unique_ptr<Database> db) : pool_(&pool), db_(std::move(db)) {}
    Lease(Lease&& other) noexcept = default;
    ~Lease() {
      if (db_) pool_->giveBack(std::move(db_));
    }
    Database* operator->() { return db_.get(); }
    Database& operator*() { return *db_; }

   private:
    IndexPool* pool_;
    std::unique_ptr<Database> db_;
  };
  // Waits for a free connection.
  Lease lease();

  static bool isPostgresUrl(const std::string& where);

 private:
  void giveBack(std::unique_ptr<Database> db);

  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Database>> free_;
  Dialect dialect_ = Dialect::Sqlite;
};

}  // namespace vistrel::server
