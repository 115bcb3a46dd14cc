// The sandbox's SQLite database: a thin statement wrapper, the schema, the
// seeds and the local-time helpers the handlers share.
//
// One connection serves the whole process. Every user takes Lock() for the
// whole of its work (a request, a simulator tick, an admin query), so each
// of them sees and leaves a consistent state.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kx::sandbox {

// A database that cannot be opened, a file that is not a sandbox database,
// a statement that fails.
class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Seed { Demo, Empty };
// "demo" / "empty"; nothing for any other text.
std::optional<Seed> ParseSeed(std::string_view text);
const char* SeedName(Seed seed);

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  // Parameters are 1-based, as in SQL texts with "?".
  Statement& Bind(int index, int64_t value);
  Statement& Bind(int index, int value) { return Bind(index, int64_t(value)); }
  Statement& Bind(int index, double value);
  Statement& Bind(int index, std::string_view value);
  Statement& Bind(int index, const char* value) { return Bind(index, std::string_view(value)); }
  Statement& Bind(int index, const std::string& value) { return Bind(index, std::string_view(value)); }
  Statement& BindNull(int index);
  template <typename... Args>
  Statement& BindAll(const Args&... args) {
    int i = 0;
    (Bind(++i, args), ...);
    return *this;
  }

  // True while a row is available; false when done.
  bool Step();
  // Runs a statement that returns no rows.
  void Run();
  void Reset();

  bool IsNull(int column) const;
  int64_t Int(int column) const;
  double Real(int column) const;
  std::string Text(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Opens (creating when missing) the database at `path`; ":memory:" keeps
  // it in memory. A new, empty database gets the schema and `seed`. A file
  // that holds other tables, or a newer schema, is refused untouched.
  Database(const std::string& path, Seed seed);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  std::unique_lock<std::recursive_mutex> Lock() {
    return std::unique_lock<std::recursive_mutex>(mutex_);
  }

  // Whether this run created (and seeded) the database.
  bool Created() const { return created_; }
  Seed seed() const { return seed_; }

  Statement Prepare(std::string_view sql) { return Statement(db_, sql); }
  void Exec(std::string_view sql);
  int64_t LastInsertId() const;
  int Changes() const;

  // Deletes every row, call log included, and seeds again.
  void Reset(Seed seed);
  void Reset() { Reset(seed_); }

  static constexpr int kSchemaVersion = 2;

 private:
  void CreateSchema();
  void ApplySeed(Seed seed);

  std::recursive_mutex mutex_;
  sqlite3* db_ = nullptr;
  bool created_ = false;
  Seed seed_;
};

// Runs `fn` inside a transaction: committed when it returns, rolled back when
// it throws.
template <typename Fn>
auto InTransaction(Database& db, Fn&& fn) -> decltype(fn()) {
  db.Exec("BEGIN");
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      db.Exec("COMMIT");
    } else {
      auto result = fn();
      db.Exec("COMMIT");
      return result;
    }
  } catch (...) {
    db.Exec("ROLLBACK");
    throw;
  }
}

// --- local time, as stored in the database ("YYYY-MM-DD HH:MM:SS") -------------

int64_t NowSeconds();
std::string TimeText(int64_t epoch_seconds);
std::string NowText();
// Parses "YYYY-MM-DD[ HH:MM[:SS]]" (ParseIsoDateTime: a "T" may stand for the blank); nothing
// for any other text.
std::optional<int64_t> ParseTimeText(std::string_view text);
// "YYYY-MM-DD" of a time.
std::string DateText(int64_t epoch_seconds);

}  // namespace kx::sandbox
