/*
 * Helpers that sit under the packet readers. They name field types, map each type to how its cell
 * stores a value, keep texts in the table's arena, and work out which physical rows are current
 * and in what order. CurrentRowOrder follows a packet's change log through ReplacedRows, and
 * SelectRows then cuts the row-major cell array down to the chosen rows. The rest convert numbers
 * to and from text: FormatFloat writes them, ParseDecimal and ParseInt64 read them, and IntFits
 * range-checks integer field types.
 */
#include "clientlib/dataset_rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kx {

// Gives the lower-case type name. Values outside the enum also read "unknown".
const char* FieldTypeName(FieldType type) {
  switch (type) {
    case FieldType::Unknown: return "unknown";
    case FieldType::String: return "string";
    case FieldType::WideString: return "wide string";
    case FieldType::ShortInt: return "shortint";
    case FieldType::SmallInt: return "smallint";
    case FieldType::Integer: return "integer";
    case FieldType::LargeInt: return "largeint";
    case FieldType::Byte: return "byte";
    case FieldType::Word: return "word";
    case FieldType::LongWord: return "longword";
    case FieldType::AutoInc: return "autoinc";
    case FieldType::Boolean: return "boolean";
    case FieldType::Float: return "float";
    case FieldType::Single: return "single";
    case FieldType::Currency: return "currency";
    case FieldType::Bcd: return "bcd";
    case FieldType::FmtBcd: return "fmtbcd";
    case FieldType::Date: return "date";
    case FieldType::Time: return "time";
    case FieldType::DateTime: return "datetime";
    case FieldType::SqlTimeStamp: return "sqltimestamp";
    case FieldType::Memo: return "memo";
    case FieldType::WideMemo: return "wide memo";
    case FieldType::FmtMemo: return "formatted memo";
    case FieldType::Blob: return "blob";
    case FieldType::Graphic: return "graphic";
    case FieldType::Bytes: return "bytes";
    case FieldType::VarBytes: return "varbytes";
    case FieldType::Adt: return "adt";
    case FieldType::Array: return "array";
    case FieldType::DataSet: return "dataset";
  }
  return "unknown";
}

namespace dataset_detail {

// Unknown is grouped with the text types, so an unrecognized column still keeps its values as
// text. ADT, array and nested dataset columns store no value.
Storage StorageOf(FieldType type) {
  switch (type) {
    case FieldType::ShortInt:
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::Byte:
    case FieldType::Word:
    case FieldType::LongWord:
    case FieldType::AutoInc: return Storage::Int;
    case FieldType::Boolean: return Storage::Bool;
    case FieldType::Float:
    case FieldType::Single:
    case FieldType::Currency: return Storage::Float;
    case FieldType::Bcd:
    case FieldType::FmtBcd: return Storage::Bcd;
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
    case FieldType::SqlTimeStamp: return Storage::Date;
    case FieldType::String:
    case FieldType::WideString:
    case FieldType::Memo:
    case FieldType::WideMemo:
    case FieldType::FmtMemo:
    case FieldType::Unknown: return Storage::Text;
    case FieldType::Blob:
    case FieldType::Graphic:
    case FieldType::Bytes:
    case FieldType::VarBytes: return Storage::Bytes;
    case FieldType::Adt:
    case FieldType::Array:
    case FieldType::DataSet: return Storage::None;
  }
  return Storage::None;
}

// Offsets and lengths are 32-bit, so the arena can hold at most 4 GiB - 1 bytes in all; past that
// the call throws before appending anything. Slices stay usable as the arena grows because they
// hold offsets, not pointers.
Slice PacketTable::Store(std::string_view bytes) {
  if (arena.size() + bytes.size() > std::numeric_limits<uint32_t>::max())
    throw EDataSetError("data packet too large: texts exceed 4 GiB");
  Slice s{static_cast<uint32_t>(arena.size()), static_cast<uint32_t>(bytes.size())};
  arena.append(bytes);
  return s;
}

// The packet's bytes are stored only when they differ from the decoded text. raw then holds the
// 1-based index into raws, so a raw of 0 means the text is its own packet form.
void PacketTable::SetText(Cell& cell, std::string_view text, std::string_view packet_bytes) {
  cell.s = Store(text);
  cell.state = CellState::Value;
  cell.raw = 0;
  if (packet_bytes != text) {
    raws.push_back(Store(packet_bytes));
    cell.raw = static_cast<uint32_t>(raws.size());
  }
}

// Reads the change log as triples (new, old, kind) of 1-based row numbers and records, for each
// new row, the 0-based row it replaces. Triples that name a row out of range, or a row replacing
// itself, are skipped, and a trailing partial triple is ignored. A later triple for the same new
// row overwrites an earlier one. For example, the triple (5, 2, k) sets replaced[4] = 1.
std::vector<uint32_t> ReplacedRows(size_t rows, const std::vector<uint32_t>& change_log) {
  std::vector<uint32_t> replaced(rows, UINT32_MAX);
  for (size_t k = 0; k + 2 < change_log.size(); k += 3) {
    uint32_t now = change_log[k], old = change_log[k + 1];
    if (now >= 1 && now <= rows && old >= 1 && old <= rows && now != old)
      replaced[now - 1] = old - 1;
  }
  return replaced;
}

// Rows with any of the status bits 0x01, 0x02 or 0x20 set are left out. The rest keep packet order
// unless the change log moves them.
std::vector<uint32_t> CurrentRowOrder(const std::vector<uint8_t>& statuses,
                                      const std::vector<uint32_t>& change_log) {
  const size_t n = statuses.size();
  std::vector<uint32_t> current;
  current.reserve(n);
  for (uint32_t r = 0; r < n; ++r)
    if ((statuses[r] & (0x01 | 0x02 | 0x20)) == 0) current.push_back(r);
  if (change_log.empty()) return current;

  // A row's place is the place of the oldest version it descends from.
  std::vector<uint32_t> replaced = ReplacedRows(n, change_log);
  // Each row's place starts unknown and is filled once, by following replaced links back to the
  // original row. With row 2 replacing row 0 and row 4 replacing row 2, rows 0, 2 and 4 all get
  // place 0.
  std::vector<uint32_t> place(n, UINT32_MAX);
  std::vector<uint32_t> path;
  // path collects the rows walked so they all take the place found. Later rows on the same chain
  // then stop at the first known place instead of walking again.
  for (uint32_t r = 0; r < n; ++r) {
    if (place[r] != UINT32_MAX) continue;
    path.clear();
    uint32_t x = r;
    // The walk stops at a known place, at an original row or after n steps
    // (a cyclic change log).
    while (place[x] == UINT32_MAX && replaced[x] != UINT32_MAX && path.size() <= n) {
      path.push_back(x);
      x = replaced[x];
    }
    // A known place found by the walk is reused. Otherwise x is the original row and its own index
    // becomes the place. When a cycle stops the walk, x is a row in the cycle and its index is
    // used.
    uint32_t p = place[x] != UINT32_MAX ? place[x] : x;
    place[x] = p;
    for (uint32_t y : path) place[y] = p;
  }
  // stable_sort keeps packet order among rows that share a place, so a newer version lands where
  // its oldest ancestor stood. With current rows 1, 3 and 4, where row 4 descends from row 0, the
  // order becomes 4, 1, 3.
  std::stable_sort(current.begin(), current.end(),
                   [&](uint32_t a, uint32_t b) { return place[a] < place[b]; });
  return current;
}

// When rows is exactly 0, 1, ..., t.rows-1, the cells stay untouched. Otherwise a new cell vector
// is built row by row and swapped in. Each entry indexes the current cells and must be below
// t.rows; an entry listed twice is copied twice.
void SelectRows(PacketTable& t, const std::vector<uint32_t>& rows) {
  const size_t ncols = t.fields.size();
  bool identity = rows.size() == t.rows;
  for (size_t k = 0; k < rows.size() && identity; ++k) identity = rows[k] == k;
  if (!identity) {
    std::vector<Cell> kept;
    kept.reserve(rows.size() * ncols);
    for (uint32_t r : rows)
      kept.insert(kept.end(), t.cells.begin() + static_cast<ptrdiff_t>(r * ncols),
                  t.cells.begin() + static_cast<ptrdiff_t>((r + 1) * ncols));
    t.cells.swap(kept);
  }
  t.rows = rows.size();
}

// NaN and the infinities get capital spellings before %g sees them. Every other value goes through
// %.*g, which already drops trailing zeros and picks the exponent form for very large or small
// values.
std::string FormatFloat(double value, int precision) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", precision, value);
  std::string s(buf);
  size_t e = s.find('e');
  if (e == std::string::npos) return s;
  // 1e+20 -> 1E20, 1e-05 -> 1E-5
  std::string out = s.substr(0, e) + "E";
  // The exponent's sign is kept only when it is negative, and its leading zeros are stripped. The
  // loop stops before the last character, so an exponent made only of zeros keeps one digit.
  size_t k = e + 1;
  if (s[k] == '-') out += '-';
  if (s[k] == '-' || s[k] == '+') ++k;
  while (k + 1 < s.size() && s[k] == '0') ++k;
  out += s.substr(k);
  return out;
}

// One leading '+' is dropped and "+-" is refused, since from_chars accepts a '-' but not a '+'.
// The first character after an optional '-' must be a digit or a point, which shuts out "inf" and
// "nan". The whole text must be consumed, so "1.5x" fails, and out-of-range values fail through
// from_chars's error.
bool ParseDecimal(std::string_view text, double& value) {
  std::string_view s = text;
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return false;
  }
  if (s.empty()) return false;
  // from_chars would also take "inf" and "nan"; only plain numbers count.
  size_t k = s[0] == '-' ? 1 : 0;
  if (k >= s.size() || !((s[k] >= '0' && s[k] <= '9') || s[k] == '.')) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Uses the same sign rule as ParseDecimal. Integer from_chars takes only digits after an optional
// '-', so values outside int64 and any trailing character fail.
bool ParseInt64(std::string_view text, int64_t& value) {
  std::string_view s = text;
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return false;
  }
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Each bound follows the type's width and signedness. LargeInt and every non-integer type accept
// any value.
bool IntFits(FieldType type, int64_t v) {
  switch (type) {
    case FieldType::ShortInt: return v >= -128 && v <= 127;
    case FieldType::SmallInt: return v >= -32768 && v <= 32767;
    case FieldType::Integer:
    case FieldType::AutoInc: return v >= INT32_MIN && v <= INT32_MAX;
    case FieldType::Byte: return v >= 0 && v <= 255;
    case FieldType::Word: return v >= 0 && v <= 65535;
    case FieldType::LongWord: return v >= 0 && v <= 4294967295LL;
    default: return true;
  }
}

}  // namespace dataset_detail

}  // namespace kx
