// The index in PostgreSQL, through libpq: several server processes share it.
#include "server/Database.h"

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace vistrel::server {
namespace {

// `?` placeholders become `$1`, `$2`, ... (outside quoted text).
std::string numberPlaceholders(std::string_view sql) {
  // Numbers follow the order in the text, so the nth `?` takes the value bound at index n: "a=?
  // AND b='?'" becomes "a=$1 AND b='?'".
  std::string out;
  int n = 0;
  char quote = 0;
  for (char c : sql) {
    // A doubled quote inside a literal closes it and at once reopens it, so 'it''s ?' keeps its
    // question mark.
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '?') {
      out += "$" + std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

class PostgresDatabase;

// One execution of a prepared statement: values are bound as text, the first step() runs it, and
// later steps walk the rows libpq already holds in memory. It uses the database's connection, so
// it must not outlive the database.
class PostgresStatement : public StatementBackend {
 public:
  PostgresStatement(PostgresDatabase& db, std::string name, bool prepared)
      : db_(db), name_(std::move(name)), failed_(!prepared) {}
  ~PostgresStatement() override { PQclear(result_); }

  void bindText(int index, std::string_view text) override { slot(index) = std::string(text); }
  void bindInteger(int index, int64_t value) override { slot(index) = std::to_string(value); }
  void bindReal(int index, double value) override {
    char text[40];
    // Seventeen significant digits bring a finite double back unchanged through text.
    std::snprintf(text, sizeof text, "%.17g", value);
    slot(index) = text;
  }
  void bindNull(int index) override { slot(index) = std::nullopt; }

  bool step() override;
  bool failed() const override { return failed_; }

  std::optional<std::string> text(int column) const override {
    // Before the first step(), after the last row and beyond the last column the answer is the
    // same as for an SQL NULL.
    if (!result_ || row_ < 0 || row_ >= PQntuples(result_) || column >= PQnfields(result_) ||
        PQgetisnull(result_, row_, column))
      return std::nullopt;
    return std::string(PQgetvalue(result_, row_, column),
                       static_cast<size_t>(PQgetlength(result_, row_, column)));
  }
  // Results arrive in text format, so a boolean comes as "t" or "f", which strtoll alone would
  // turn into 0.
  std::optional<int64_t> integer(int column) const override {
    auto value = text(column);
    if (!value) return std::nullopt;
    if (*value == "t") return 1;  // booleans
    if (*value == "f") return 0;
    return std::strtoll(value->c_str(), nullptr, 10);
  }
  std::optional<double> real(int column) const override {
    auto value = text(column);
    if (!value) return std::nullopt;
    return std::strtod(value->c_str(), nullptr);
  }

 private:
  // Indexes count from 1. Binding index 3 first makes three slots, and 1 and 2 stay NULL until
  // bound; the slot count is also the parameter count sent to the server.
  std::optional<std::string>& slot(int index) {
    if (index < 1) index = 1;
    if (params_.size() < static_cast<size_t>(index)) params_.resize(static_cast<size_t>(index));
    return params_[static_cast<size_t>(index - 1)];
  }

  PostgresDatabase& db_;
  std::string name_;
  std::vector<std::optional<std::string>> params_;
  PGresult* result_ = nullptr;
  bool ran_ = false;
  int row_ = -1;
  // Already true when preparing failed, so step() does not execute a name the server does not
  // know.
  bool failed_;
};

class PostgresDatabase : public Database {
 public:
  ~PostgresDatabase() override { PQfinish(conn_); }

  bool open(const std::string& url, std::string* error) {
    conn_ = PQconnectdb(url.c_str());
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      // The URL may carry a password: only libpq's reason is told.
      if (error) *error = "cannot connect to the PostgreSQL index: " + lastError();
      return false;
    }
    // Notices (e.g. "relation already exists, skipping") are not errors.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    return true;
  }

  Dialect dialect() const override { return Dialect::Postgres; }

  Statement prepare(std::string_view sql) override {
    // The cache is keyed by the text with its `?`, so a repeated query reuses the statement
    // prepared on this connection. A failed prepare is not cached and its name is used again: with
    // four entries the next attempt is "s5" both times.
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
      std::string name = "s" + std::to_string(prepared_.size() + 1);
      PGresult* result = PQprepare(conn_, name.c_str(), numberPlaceholders(sql).c_str(), 0, nullptr);
      bool ok = finish(result, PGRES_COMMAND_OK);
      if (!ok) return Statement(std::make_unique<PostgresStatement>(*this, name, false));
      it = prepared_.emplace(std::string(sql), name).first;
    }
    return Statement(std::make_unique<PostgresStatement>(*this, it->second, true));
  }

  bool run(std::string_view sql) override {
    PGresult* result = PQexec(conn_, std::string(sql).c_str());
    ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    // Either success status will do: BEGIN gives PGRES_COMMAND_OK, a SELECT gives PGRES_TUPLES_OK,
    // and any other status is recorded as an error.
    return finish(result, status == PGRES_TUPLES_OK ? PGRES_TUPLES_OK : PGRES_COMMAND_OK);
  }

  std::string lastError() const override {
    if (!lastError_.empty()) return lastError_;
    return conn_ ? PQerrorMessage(conn_) : "no connection";
  }
  // 23505 is PostgreSQL's SQLSTATE for a unique violation.
  bool lastFailureWasUnique() const override { return lastState_ == "23505"; }
  bool begin() override { return run("BEGIN"); }
  // The lock lasts until the transaction ends, so begin() must come first; outside a transaction
  // it would be released as soon as the statement finished.
  bool lockForMigration() override {
    // Several servers may start at once; one migrates, the others then find the schema current.
    return run("SELECT pg_advisory_xact_lock(7236211)");
  }
  std::optional<int64_t> schemaVersion() override {
    if (!run("CREATE TABLE IF NOT EXISTS schema_version(version BIGINT NOT NULL)")) return std::nullopt;
    Statement row = prepare("SELECT MAX(version) FROM schema_version");
    // MAX over an empty table still gives one row, holding NULL, which reads as version 0.
    if (!row.step()) return row.failed() ? std::nullopt : std::optional<int64_t>(0);
    return row.optionalInteger(0).value_or(0);
  }
  bool setSchemaVersion(int64_t version) override {
    // Two separate statements: only a surrounding transaction keeps other servers from seeing the
    // table empty between them.
    return run("DELETE FROM schema_version") &&
           run("INSERT INTO schema_version(version) VALUES(" + std::to_string(version) + ")");
  }

  PGconn* connection() { return conn_; }

  // Keeps the error of a failed result; true when the result has the wanted status.
  bool finish(PGresult* result, ExecStatusType wanted) {
    bool ok = result && PQresultStatus(result) == wanted;
    if (!ok) {
      // State and message are copied out before PQclear, because their memory belongs to the
      // result. A null result counts as a failure and takes the connection's message instead.
      const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
      lastState_ = state ? state : "";
      lastError_ = result ? PQresultErrorMessage(result) : (conn_ ? PQerrorMessage(conn_) : "no connection");
      while (!lastError_.empty() && (lastError_.back() == '\n' || lastError_.back() == ' '))
        lastError_.pop_back();
    } else {
      lastState_.clear();
      lastError_.clear();
    }
    PQclear(result);
    return ok;
  }

 private:
  PGconn* conn_ = nullptr;
  // SQL text to statement name; std::less<> lets prepare() look up a string_view without building
  // a string.
  std::map<std::string, std::string, std::less<>> prepared_;
  std::string lastError_, lastState_;
};

bool PostgresStatement::step() {
  if (failed_) return false;
  if (!ran_) {
    ran_ = true;
    std::vector<const char*> values;
    // The pointers borrow from params_, which must stay unchanged until the call returns; a null
    // pointer sends SQL NULL.
    for (const auto& p : params_) values.push_back(p ? p->c_str() : nullptr);
    result_ = PQexecPrepared(db_.connection(), name_.c_str(), static_cast<int>(values.size()), values.data(),
                             nullptr, nullptr, 0);
    ExecStatusType status = result_ ? PQresultStatus(result_) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      db_.finish(result_, PGRES_TUPLES_OK);  // records the error and frees the result
      result_ = nullptr;
      failed_ = true;
      return false;
    }
  }
  if (!result_) return false;
  // Moves from -1 to the first row. A command without rows has zero tuples, so step() returns
  // false while failed() stays false.
  ++row_;
  return row_ < PQntuples(result_);
}

}  // namespace

std::unique_ptr<Database> openPostgres(const std::string& url, std::string* error) {
  auto db = std::make_unique<PostgresDatabase>();
  if (!db->open(url, error)) return nullptr;
  return db;
}

}  // namespace vistrel::server
