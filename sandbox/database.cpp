/*
 * Opens and checks the process's single SQLite connection, wraps prepared statements, and converts
 * between epoch seconds and the local "YYYY-MM-DD HH:MM:SS" text stored in the tables. The
 * Database constructor reads user_version and the table count, then either creates and seeds the
 * schema, upgrades a version-1 file in place, or refuses the file. Callers then build Statements
 * through Prepare, bind 1-based parameters, Step through rows and read columns. Every SQLite
 * failure surfaces as EDatabaseError, and when opening fails the message names the file path.
 * Reset empties every table in kTables and reseeds inside one transaction, with foreign keys
 * switched off around it.
 */
#include "sandbox/database.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>

#include "clientlib/date_time.h"
#include "sandbox/demo_seed.h"

namespace kx::sandbox {

namespace {

// Status codes of `students.status`: 4 waiting, 5 not signed in, 7 get
// ready, 8 board now, 9 in training, 10 training finished.
constexpr const char* kSchema = R"sql(
CREATE TABLE enterprises (
  id          INTEGER PRIMARY KEY,
  number      TEXT NOT NULL UNIQUE,
  name        TEXT NOT NULL,
  short_name  TEXT NOT NULL DEFAULT '',
  app_host    TEXT NOT NULL DEFAULT '',
  app_port    INTEGER NOT NULL DEFAULT 0,
  payee       TEXT NOT NULL DEFAULT ''
);
CREATE TABLE users (
  id            INTEGER PRIMARY KEY,
  enterprise_id INTEGER NOT NULL REFERENCES enterprises(id),
  user_name     TEXT NOT NULL,
  password      TEXT NOT NULL,
  true_name     TEXT NOT NULL DEFAULT '',
  func_ids      TEXT NOT NULL DEFAULT '',
  enabled       INTEGER NOT NULL DEFAULT 1,
  UNIQUE (enterprise_id, user_name)
);
CREATE TABLE subjects (
  id            INTEGER PRIMARY KEY,
  enterprise_id INTEGER NOT NULL REFERENCES enterprises(id),
  course_name   TEXT NOT NULL
);
CREATE TABLE places (
  id            INTEGER PRIMARY KEY,
  enterprise_id INTEGER NOT NULL REFERENCES enterprises(id),
  subject_id    INTEGER NOT NULL REFERENCES subjects(id),
  place_name    TEXT NOT NULL
);
CREATE TABLE vehicles (
  id        INTEGER PRIMARY KEY,
  place_id  INTEGER NOT NULL REFERENCES places(id),
  car_num   TEXT NOT NULL,
  car_type  TEXT NOT NULL,
  UNIQUE (place_id, car_num)
);
CREATE TABLE students (
  id               INTEGER PRIMARY KEY,
  place_id         INTEGER NOT NULL REFERENCES places(id),
  idx              INTEGER NOT NULL,
  go_on_num        TEXT NOT NULL,
  stu_all_name     TEXT NOT NULL,
  stu_name         TEXT NOT NULL,
  id_card          TEXT NOT NULL,
  car_num          TEXT NOT NULL DEFAULT '',
  car_type         TEXT NOT NULL DEFAULT '',
  status           INTEGER NOT NULL,
  stop_status      TEXT NOT NULL DEFAULT '',
  plan_start_time  TEXT,
  train_start      TEXT,
  train_minutes    INTEGER NOT NULL DEFAULT 30,
  overrun_minutes  INTEGER NOT NULL DEFAULT 0,
  ticks_in_status  INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX students_by_place ON students (place_id, status, idx);
CREATE TABLE broadcast_options (
  id                   INTEGER PRIMARY KEY,
  enterprise_id        INTEGER NOT NULL REFERENCES enterprises(id),
  place_name           TEXT NOT NULL,
  led_time_space       INTEGER NOT NULL,
  led_times            INTEGER NOT NULL,
  led_content          TEXT NOT NULL,
  broadcast_time_space INTEGER NOT NULL,
  broadcast_times      INTEGER NOT NULL,
  broadcast_content    TEXT NOT NULL,
  broadcast_status     INTEGER NOT NULL,
  UNIQUE (enterprise_id, place_name)
);
CREATE TABLE hints (
  id            INTEGER PRIMARY KEY,
  enterprise_id INTEGER NOT NULL REFERENCES enterprises(id),
  place_id      INTEGER REFERENCES places(id),
  hint          TEXT NOT NULL
);
CREATE TABLE bills (
  id            TEXT PRIMARY KEY,
  enterprise_id INTEGER NOT NULL REFERENCES enterprises(id),
  kind          INTEGER NOT NULL,
  bill_name     TEXT NOT NULL,
  bdate         TEXT NOT NULL,
  edate         TEXT NOT NULL,
  dead_date     TEXT NOT NULL,
  year_month    TEXT NOT NULL,
  pre_total     REAL NOT NULL,
  total         REAL NOT NULL,
  init_fee_dec  REAL NOT NULL DEFAULT 0,
  paid          INTEGER NOT NULL DEFAULT 0,
  order_id      INTEGER
);
CREATE TABLE orders (
  id            INTEGER PRIMARY KEY,
  order_no      TEXT NOT NULL UNIQUE,
  order_key     TEXT NOT NULL,
  enterprise_id INTEGER NOT NULL REFERENCES enterprises(id),
  title         TEXT NOT NULL,
  description   TEXT NOT NULL,
  total         REAL NOT NULL,
  bill_ids      TEXT NOT NULL,
  payway        INTEGER NOT NULL,
  for_app       INTEGER NOT NULL DEFAULT 0,
  pay_status    INTEGER NOT NULL DEFAULT 0,
  created_at    TEXT NOT NULL,
  paid_at       TEXT
);
CREATE TABLE chat_cookies (
  user_key   INTEGER NOT NULL,
  user_text  TEXT NOT NULL,
  cookie_a   TEXT NOT NULL,
  cookie_b   TEXT NOT NULL,
  PRIMARY KEY (user_key, user_text)
);
CREATE TABLE system_log (
  id          INTEGER PRIMARY KEY,
  time        TEXT NOT NULL,
  connection  INTEGER NOT NULL,
  kind        INTEGER NOT NULL,
  user_name   TEXT NOT NULL,
  true_name   TEXT NOT NULL,
  title       TEXT NOT NULL,
  content     TEXT NOT NULL,
  extra       TEXT NOT NULL
);
CREATE TABLE update_descriptors (
  program TEXT PRIMARY KEY COLLATE NOCASE,
  body    TEXT NOT NULL
);
CREATE TABLE call_log (
  id           INTEGER PRIMARY KEY,
  time         TEXT NOT NULL,
  connection   INTEGER NOT NULL,
  server       TEXT NOT NULL,
  command      INTEGER NOT NULL,
  service      TEXT NOT NULL,
  method       TEXT NOT NULL,
  params       TEXT NOT NULL,
  param_types  TEXT NOT NULL,
  results      TEXT,
  fault        TEXT
);
)sql";

// Every data table, in an order that deletes children before parents.
constexpr const char* kTables[] = {
    "call_log", "update_descriptors", "system_log", "chat_cookies", "orders",   "bills",    "hints",
    "broadcast_options", "students", "vehicles", "places", "subjects", "users",
    "enterprises",
};

// sqlite3_open_v2 leaves the handle null only when it could not allocate one, so a null db maps to
// the out-of-memory text instead of asking the connection for its message.
std::string ErrorText(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

}  // namespace

std::optional<Seed> ParseSeed(std::string_view text) {
  if (text == "demo") return Seed::Demo;
  if (text == "empty") return Seed::Empty;
  return std::nullopt;
}

const char* SeedName(Seed seed) { return seed == Seed::Demo ? "demo" : "empty"; }

// --- Statement ---------------------------------------------------------------------

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  // The explicit byte length lets sql be a string_view that is not NUL-terminated. On failure the
  // message carries the SQL text itself, so the failing query can be identified.
  if (sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    throw EDatabaseError("SQL error: " + ErrorText(db_) + " in: " + std::string(sql));
  }
}

// sqlite3_finalize accepts null, so a moved-from Statement, whose stmt_ is set to null below, is
// destroyed without effect.
Statement::~Statement() { sqlite3_finalize(stmt_); }

// Nulling the source's handle keeps the two destructors from finalizing the same statement twice.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  other.stmt_ = nullptr;
}

Statement& Statement::Bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::Bind(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
  return *this;
}

Statement& Statement::Bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text at bind time, so the caller's string may be
  // destroyed before Step runs.
  sqlite3_bind_text(stmt_, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindNull(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

// Any result other than a row or completion, such as a constraint violation or a busy timeout,
// becomes an EDatabaseError carrying the connection's message.
bool Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw EDatabaseError("SQL error: " + ErrorText(db_));
}

// Any rows produced are discarded, so a statement that does return rows is simply stepped to
// completion.
void Statement::Run() {
  while (Step()) {
  }
}

// Bindings are cleared as well as the statement being reset. Any parameter not bound again before
// the next Step therefore reads as NULL. The demo seed reuses statements this way, calling
// BindAll, Run and then Reset for each row.
void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::Real(int column) const { return sqlite3_column_double(stmt_, column); }

// sqlite3_column_text returns null for a NULL column, and that becomes an empty string. The byte
// count is read after the text call so that it matches the converted text and keeps any embedded
// zero bytes.
std::string Statement::Text(int column) const {
  const auto* p = sqlite3_column_text(stmt_, column);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), size_t(sqlite3_column_bytes(stmt_, column)));
}

// --- Database ----------------------------------------------------------------------

Database::Database(const std::string& path, Seed seed) : seed_(seed) {
  // NOMUTEX drops SQLite's own per-connection locking; callers serialize their use of the
  // connection through the recursive mutex behind Lock().
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  // sqlite3_open_v2 may hand back a handle even when it fails, so the message is read from it
  // before it is closed.
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string why = ErrorText(db_);
    sqlite3_close(db_);
    throw EDatabaseError("cannot open database " + path + ": " + why);
  }
  // A statement that meets another connection's lock waits up to 2000 ms before reporting busy.
  sqlite3_busy_timeout(db_, 2000);
  try {
    // A file counts as new only when user_version is 0 and sqlite_master lists nothing. A
    // non-empty file at version 0 falls through to the mismatch error below and is left untouched.
    // A file that is not SQLite at all fails in the first query here and reaches the catch.
    int version = 0, tables = 0;
    {
      Statement q(db_, "PRAGMA user_version");
      if (q.Step()) version = int(q.Int(0));
    }
    {
      Statement q(db_, "SELECT count(*) FROM sqlite_master");
      if (q.Step()) tables = int(q.Int(0));
    }
    if (version == 0 && tables == 0) {
      created_ = true;
      // Schema creation and seeding share one transaction, so a seed that fails leaves no
      // half-built schema behind.
      InTransaction(*this, [&] {
        CreateSchema();
        ApplySeed(seed);
      });
    } else if (version == 1) {
      // Version 1 had no update descriptors; nothing else changed.
      InTransaction(*this, [&] {
        Exec("CREATE TABLE update_descriptors (program TEXT PRIMARY KEY COLLATE NOCASE,"
             " body TEXT NOT NULL)");
        // The version is raised in the same transaction as the new table. An interrupted upgrade
        // therefore stays at version 1 and is retried on the next open.
        Exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
      });
    } else if (version != kSchemaVersion) {
      throw EDatabaseError(path + " is not a kx-sandbox database (schema version " +
                           std::to_string(version) + ", expected " +
                           std::to_string(kSchemaVersion) + ")");
    }
    Exec("PRAGMA foreign_keys = ON");
  } catch (const EDatabaseError& e) {
    // The destructor does not run after a constructor throws, so the handle is closed here.
    sqlite3_close(db_);
    db_ = nullptr;
    // sqlite's own message for a file of another kind is "file is not a database".
    std::string what = e.what();
    // Messages that already name the path, such as the schema-version one, pass through unchanged.
    // Others, including SQLite's own, get "path: " added in front.
    if (what.find(path) == std::string::npos) what = path + ": " + what;
    throw EDatabaseError(what);
  }
}

Database::~Database() { sqlite3_close(db_); }

// sqlite3_exec runs every statement in the text, which lets CreateSchema apply all of kSchema in
// one call. The copy into a std::string supplies the NUL terminator that sqlite3_exec needs.
void Database::Exec(std::string_view sql) {
  char* error = nullptr;
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // The error text is allocated by SQLite and must be released with sqlite3_free. When it is
    // null, the connection's own message is used instead.
    std::string why = error ? error : ErrorText(db_);
    sqlite3_free(error);
    throw EDatabaseError("SQL error: " + why);
  }
}

// Both values describe the latest insert or change on the shared connection, so they only belong
// to the caller's statement while that caller still holds Lock().
int64_t Database::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

int Database::Changes() const { return sqlite3_changes(db_); }

void Database::CreateSchema() {
  Exec(kSchema);
  Exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
}

void Database::ApplySeed(Seed seed) {
  // Seed::Empty leaves every table without rows.
  if (seed == Seed::Demo) SeedDemo(*this);
}

void Database::Reset(Seed seed) {
  // Because the mutex is recursive, a caller that already holds Lock() can call Reset.
  auto lock = Lock();
  Exec("PRAGMA foreign_keys = OFF");
  try {
    InTransaction(*this, [&] {
      for (const char* table : kTables) Exec(std::string("DELETE FROM ") + table);
      ApplySeed(seed);
    });
  } catch (...) {
    Exec("PRAGMA foreign_keys = ON");
    throw;
  }
  Exec("PRAGMA foreign_keys = ON");
  // The seed is recorded only after a successful reseed, so the parameterless Reset reuses the
  // last seed that was actually applied.
  seed_ = seed;
}

// --- time ------------------------------------------------------------------------------

int64_t NowSeconds() { return int64_t(std::time(nullptr)); }

std::string TimeText(int64_t epoch_seconds) {
  std::time_t t = std::time_t(epoch_seconds);
  std::tm tm{};
  // localtime_r converts in the process's local time zone, the same zone mktime uses when
  // ParseTimeText reads the text back.
  localtime_r(&t, &tm);
  DateTimeParts p;
  p.year = tm.tm_year + 1900;
  p.month = tm.tm_mon + 1;
  p.day = tm.tm_mday;
  p.hour = tm.tm_hour;
  p.minute = tm.tm_min;
  p.second = tm.tm_sec;
  return FormatDate(p) + ' ' + FormatTime(p);
}

std::string NowText() { return TimeText(NowSeconds()); }

// Takes the first 10 characters, which are the date part of the TimeText format.
std::string DateText(int64_t epoch_seconds) { return TimeText(epoch_seconds).substr(0, 10); }

std::optional<int64_t> ParseTimeText(std::string_view text) {
  const std::optional<DateTimeParts> p = ParseIsoDateTime(text);
  if (!p) return std::nullopt;
  std::tm tm{};
  tm.tm_year = p->year - 1900;
  tm.tm_mon = p->month - 1;
  tm.tm_mday = p->day;
  tm.tm_hour = p->hour;
  tm.tm_min = p->minute;
  tm.tm_sec = p->second;
  // A value of -1 lets mktime decide whether daylight saving applies at that local time, instead
  // of assuming either way.
  tm.tm_isdst = -1;
  const std::time_t r = std::mktime(&tm);
  // mktime reports an unrepresentable time as -1. Fields that are out of range are normalized by
  // mktime rather than rejected.
  if (r == std::time_t(-1)) return std::nullopt;
  return int64_t(r);
}

}  // namespace kx::sandbox
