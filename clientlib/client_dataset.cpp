/*
 * Loads a data packet or a field list into a PacketTable and gives row-by-row typed access to it.
 * TField reads and writes one column of the current row. While the dataset is in Edit or Insert it
 * works on the edit buffer, otherwise on the stored cell of the visible row under the cursor.
 * TClientDataSet keeps order_, all rows sorted by the active index, and visible_, order_ narrowed
 * by the bound filter; cur_ indexes visible_. Navigation and index or filter changes first post
 * any pending edit through CheckBrowse. Post writes the buffer into the table and puts the cursor
 * back on the edited or new row.
 */
#include "clientlib/client_dataset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "clientlib/dataset_filter.h"
#include "clientlib/packet_binary.h"
#include "clientlib/packet_xml.h"
#include "clientlib/date_time.h"
#include "clientlib/text_codec.h"

namespace kx {

using dataset_detail::Cell;
using dataset_detail::CellState;
using dataset_detail::Storage;


using namespace dataset_detail;

namespace {

// Returned by reference from TField::Current when the dataset is closed or shows no row, so reads
// see a default-constructed cell.
const Cell kNullCell;
constexpr double kFirstDay = -693593;  // 0001-01-01
constexpr double kLastDay = 2958465;   // 9999-12-31

// Formats by the field type's date/time kind; a kind outside the three cases gives an empty
// string.
std::string DateTimeText(FieldType type, double value) {
  const DateTimeParts p = SplitDateTime(value);
  switch (DateTimeKindOf(type)) {
    case DateTimeKind::Date: return FormatDate(p);
    case DateTimeKind::Time: return FormatTime(p);
    case DateTimeKind::DateTime: return FormatDateTime(p);
  }
  return {};
}

// A date field keeps only the day, a time field only the time of day.
// Values outside 0001-01-01 .. 9999-12-31 are refused (0 when out of range).
bool FitDateTime(FieldType type, double& value) {
  // The one-day margin lets values through whose day part may still be in range, leaving the
  // decision to the decoded day count. It also keeps non-finite and huge values away from
  // DecodeDateTime.
  if (!std::isfinite(value) || value < kFirstDay - 1 || value > kLastDay + 1) return false;
  int64_t days, msec;
  DecodeDateTime(value, days, msec);
  if (days < kFirstDay || days > kLastDay) return false;
  // A Date field drops the time of day and a Time field drops the day; a DateTime value is left
  // untouched.
  if (type == FieldType::Date)
    value = EncodeDateTime(days, 0);
  else if (type == FieldType::Time)
    value = EncodeDateTime(0, msec);
  return true;
}

bool RoundToInt64(double v, int64_t& out) {
  if (!std::isfinite(v)) return false;
  double r = std::nearbyint(v);  // half to even, as the platform rounds
  // The bound is 2^63, which a double holds exactly. -2^63 itself converts, but anything at or
  // above +2^63 would overflow the cast. In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  if (r < -9.2233720368547758e18 || r >= 9.2233720368547758e18) return false;
  out = static_cast<int64_t>(r);
  return true;
}

// Decimal text without '+', leading zeros or trailing fraction zeros.
bool NormalizeDecimal(std::string_view text, std::string& out) {
  // Worked cases: "+007.2500" gives "7.25", ".5" gives "0.5", "5." gives "5", "-0.000" gives "0".
  // Exponents, commas and inner signs fail the digit checks below.
  std::string_view s = TrimView(text);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  size_t dot = s.find('.');
  std::string_view ip = s.substr(0, dot);
  std::string_view fp = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  // A lone sign or a lone "." leaves no digits on either side and is refused.
  if (ip.empty() && fp.empty()) return false;
  for (char c : ip)
    if (c < '0' || c > '9') return false;
  for (char c : fp)
    if (c < '0' || c > '9') return false;
  while (ip.size() > 1 && ip[0] == '0') ip.remove_prefix(1);
  while (!fp.empty() && fp.back() == '0') fp.remove_suffix(1);
  out.clear();
  std::string digits = std::string(ip.empty() ? "0" : ip);
  // A value that normalizes to zero loses its minus sign, so "-0" and "0" store the same text.
  if (neg && !(digits == "0" && fp.empty())) out += '-';
  out += digits;
  if (!fp.empty()) {
    out += '.';
    out += fp;
  }
  return true;
}

double BcdValue(std::string_view text) {
  // The success flag of ParseDecimal is ignored; v starts at 0 before the parse.
  double v = 0;
  ParseDecimal(text, v);
  return v;
}

// NaN sorts after every number, so that sorting has a consistent order.
int Compare(double a, double b) {
  // Two NaNs compare equal, and NaN against a number gives 1. For example, Compare(NaN, 1.0) is 1
  // and Compare(1.0, NaN) is -1.
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) == std::isnan(b) ? 0 : (std::isnan(a) ? 1 : -1);
  return a < b ? -1 : (b < a ? 1 : 0);
}
int Compare(int64_t a, int64_t b) { return a < b ? -1 : (b < a ? 1 : 0); }
int Compare(std::string_view a, std::string_view b) {
  // Byte-wise and case-sensitive, as char_traits<char>::compare; the result is folded to -1, 0 or
  // 1.
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

enum class PacketForm { Xml, Binary };

// The binary form is recognised by four fixed leading bytes. The XML form starts with "<?xml" or
// "<DATAPACKET", possibly after a UTF-8 byte-order mark and whitespace. Anything else throws an
// error that quotes up to the first 8 bytes in hex.
PacketForm DetectForm(std::string_view p) {
  if (p.empty()) throw EDataSetError("Not a data packet: no bytes");
  if (p.size() >= 4 && static_cast<unsigned char>(p[0]) == 0x96 &&
      static_cast<unsigned char>(p[1]) == 0x19 && static_cast<unsigned char>(p[2]) == 0xE0 &&
      static_cast<unsigned char>(p[3]) == 0xBD)
    return PacketForm::Binary;
  std::string_view s = p;
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\r' || s[0] == '\n'))
    s.remove_prefix(1);
  // substr clips to the remaining length, so a short input simply fails to match and falls through
  // to the error.
  if (s.substr(0, 5) == "<?xml" || s.substr(0, 11) == "<DATAPACKET") return PacketForm::Xml;
  char hex[64];
  std::string first;
  // Uses the untrimmed input, so a byte-order mark and whitespace show in the hex, e.g. "EF BB BF
  // 20".
  for (size_t k = 0; k < p.size() && k < 8; ++k) {
    std::snprintf(hex, sizeof hex, "%s%02X", k ? " " : "", static_cast<unsigned char>(p[k]));
    first += hex;
  }
  throw EDataSetError("Not a data packet: neither the XML nor the binary form (first bytes " +
                      first + ")");
}

}  // namespace

// ---------------------------------------------------------------------------
// TField
// ---------------------------------------------------------------------------

const FieldDef& TField::Def() const { return ds_->table_.fields[static_cast<size_t>(index_)]; }
const std::string& TField::FieldName() const { return Def().name; }
const std::string& TField::FullName() const { return Def().full_name; }
FieldType TField::DataType() const { return Def().type; }
int TField::Size() const { return Def().size; }

// During Edit or Insert the edit buffer is returned, so reads see pending changes even before
// Post, including on a dataset with no rows yet.
const Cell& TField::Current() const {
  const TClientDataSet& ds = *ds_;
  if (ds.state_ == DataSetState::Edit || ds.state_ == DataSetState::Insert)
    return ds.buffer_[static_cast<size_t>(index_)];
  if (!ds.active_ || ds.visible_.empty()) return kNullCell;
  return ds.CellAt(ds.visible_[ds.cur_], index_);
}

// Every setter goes through here, so a setter outside Edit or Insert throws before anything
// changes.
Cell& TField::Editable() {
  if (ds_->state_ != DataSetState::Edit && ds_->state_ != DataSetState::Insert)
    Fail("dataset not in edit or insert mode");
  return ds_->buffer_[static_cast<size_t>(index_)];
}

// Always throws; the switch defaults that end in Fail rely on this instead of returning.
void TField::Fail(const std::string& what) const {
  throw EDataSetError("Field '" + FieldName() + "': " + what);
}

// Any state other than Value counts as null.
bool TField::IsNull() const { return Current().state != CellState::Value; }

std::string TField::AsString() const {
  const Cell& c = Current();
  if (c.state != CellState::Value) return {};
  switch (StorageOf(DataType())) {
    case Storage::Int: return std::to_string(c.i);
    case Storage::Bool: return c.i ? "True" : "False";
    // The precision argument is 7 for Single fields and 15 for other float fields.
    case Storage::Float: return FormatFloat(c.d, DataType() == FieldType::Single ? 7 : 15);
    case Storage::Date: return DateTimeText(DataType(), c.d);
    case Storage::Bcd:
    case Storage::Text:
    // Bcd values are held as decimal text in the table, so they read back verbatim.
    case Storage::Bytes: return std::string(ds_->table_.View(c.s));
    case Storage::None: return {};
  }
  return {};
}

std::string TField::AsBytes() const {
  const Cell& c = Current();
  if (c.state != CellState::Value) return {};
  Storage st = StorageOf(DataType());
  if (st == Storage::Text || st == Storage::Bytes) {
    const PacketTable& t = ds_->table_;
    // raw is a 1-based index into table raws. 0, or a number past the end, falls back to the
    // cell's ordinary text.
    if (c.raw && c.raw <= t.raws.size()) return std::string(t.View(t.raws[c.raw - 1]));
    return std::string(t.View(c.s));
  }
  return AsString();
}

// A null gives 0. Float and Bcd are rounded half to even, so 2.5 gives 2. Text must be a whole
// integer after trimming. Date and other storages fail.
int64_t TField::AsInt64() const {
  const Cell& c = Current();
  if (c.state != CellState::Value) return 0;
  int64_t v = 0;
  switch (StorageOf(DataType())) {
    case Storage::Int:
    case Storage::Bool: return c.i;
    case Storage::Float:
      if (!RoundToInt64(c.d, v)) Fail("value " + FormatFloat(c.d) + " is out of the integer range");
      return v;
    case Storage::Bcd:
      if (!RoundToInt64(BcdValue(ds_->table_.View(c.s)), v))
        Fail("value " + AsString() + " is out of the integer range");
      return v;
    case Storage::Text: {
      std::string_view s = TrimView(ds_->table_.View(c.s));
      if (!ParseInt64(s, v)) Fail("'" + std::string(s) + "' is not a valid integer value");
      return v;
    }
    default:
      Fail(std::string("a ") + FieldTypeName(DataType()) + " value cannot be read as an integer");
  }
}

int32_t TField::AsInteger() const {
  // Narrowed after the 64-bit read, so for example 3000000000 passes AsInt64 but fails here.
  int64_t v = AsInt64();
  if (v < INT32_MIN || v > INT32_MAX)
    Fail("value " + std::to_string(v) + " is out of the integer range");
  return static_cast<int32_t>(v);
}

double TField::AsFloat() const {
  const Cell& c = Current();
  if (c.state != CellState::Value) return 0;
  switch (StorageOf(DataType())) {
    case Storage::Int:
    case Storage::Bool: return static_cast<double>(c.i);
    case Storage::Float:
    // A date cell gives its stored day-number value unchanged.
    case Storage::Date: return c.d;
    case Storage::Bcd: return BcdValue(ds_->table_.View(c.s));
    case Storage::Text: {
      std::string_view s = TrimView(ds_->table_.View(c.s));
      double v = 0;
      if (!ParseDecimal(s, v)) Fail("'" + std::string(s) + "' is not a valid floating-point value");
      return v;
    }
    default:
      Fail(std::string("a ") + FieldTypeName(DataType()) + " value cannot be read as a number");
  }
}

// Rounds to four decimals: 1.23456 becomes 12345.6, then 12346, then 1.2346.
double TField::AsCurrency() const { return std::nearbyint(AsFloat() * 10000.0) / 10000.0; }

double TField::AsDateTime() const {
  const Cell& c = Current();
  if (c.state != CellState::Value) return 0;
  switch (StorageOf(DataType())) {
    // An integer cell is taken as a date-time value as-is. Bool storage is not listed and reaches
    // the failing default.
    case Storage::Int: return static_cast<double>(c.i);
    case Storage::Float:
    case Storage::Date: return c.d;
    case Storage::Bcd: return BcdValue(ds_->table_.View(c.s));
    case Storage::Text: {
      std::string_view s = TrimView(ds_->table_.View(c.s));
      double v = 0;
      if (!ParseDateTimeText(s, v)) Fail("'" + std::string(s) + "' is not a valid date and time");
      return v;
    }
    default:
      Fail(std::string("a ") + FieldTypeName(DataType()) + " value cannot be read as a date-time");
  }
}

bool TField::AsBoolean() const {
  const Cell& c = Current();
  if (c.state != CellState::Value) return false;
  switch (StorageOf(DataType())) {
    case Storage::Int:
    case Storage::Bool: return c.i != 0;
    case Storage::Float: return c.d != 0;
    case Storage::Bcd: return BcdValue(ds_->table_.View(c.s)) != 0;
    case Storage::Text: {
      std::string_view s = TrimView(ds_->table_.View(c.s));
      if (!s.empty()) {
        char f = s[0];
        // Only the first character decides: "Yes" is true and "no" is false. "maybe" and empty
        // text fail.
        if (std::strchr("TtYy1", f)) return true;
        if (std::strchr("FfNn0", f)) return false;
      }
      Fail("'" + std::string(s) + "' is not a valid boolean value");
    }
    default:
      Fail(std::string("a ") + FieldTypeName(DataType()) + " value cannot be read as a boolean");
  }
}

void TField::Clear() {
  // Replaces the whole cell with a default one, so its text reference and raw index go with it.
  Cell& c = Editable();
  c = Cell();
}

void TField::SetAsString(std::string_view value) {
  Cell& c = Editable();
  PacketTable& t = ds_->table_;
  Storage st = StorageOf(DataType());
  // Text and byte fields take the string verbatim, untrimmed; every other storage trims, and blank
  // input clears the cell.
  if (st == Storage::Text || st == Storage::Bytes) {
    t.SetText(c, value, value);
    return;
  }
  std::string_view s = TrimView(value);
  if (s.empty()) {
    c = Cell();
    return;
  }
  switch (st) {
    case Storage::Int: {
      int64_t v;
      if (!ParseInt64(s, v)) Fail("'" + std::string(s) + "' is not a valid integer value");
      SetAsInt64(v);
      return;
    }
    case Storage::Bool:
      // As in AsBoolean, only the first character counts, so "True", "yes" and "1" all set true.
      if (std::strchr("TtYy1", s[0]))
        SetAsBoolean(true);
      else if (std::strchr("FfNn0", s[0]))
        SetAsBoolean(false);
      else
        Fail("'" + std::string(s) + "' is not a valid boolean value");
      return;
    case Storage::Float: {
      double v;
      if (!ParseDecimal(s, v)) Fail("'" + std::string(s) + "' is not a valid floating-point value");
      SetAsFloat(v);
      return;
    }
    case Storage::Bcd: {
      std::string norm;
      // For example, " +01.50 " is stored as "1.5". A value that is not a plain decimal is refused
      // before the cell changes.
      if (!NormalizeDecimal(s, norm)) Fail("'" + std::string(s) + "' is not a valid decimal value");
      t.SetText(c, norm, norm);
      return;
    }
    case Storage::Date: {
      double v;
      if (!ParseDateTimeText(s, v)) Fail("'" + std::string(s) + "' is not a valid date and time");
      SetAsDateTime(v);
      return;
    }
    default: Fail(std::string("a ") + FieldTypeName(DataType()) + " field takes no value");
  }
}

void TField::SetAsInt64(int64_t value) {
  Cell& c = Editable();
  switch (StorageOf(DataType())) {
    case Storage::Int:
      // IntFits checks the value against the range of the field's own integer type.
      if (!IntFits(DataType(), value))
        Fail("value " + std::to_string(value) + " is out of range for a " +
             FieldTypeName(DataType()) + " field");
      c.i = value;
      break;
    case Storage::Bool: c.i = value != 0; break;
    case Storage::Float: c.d = static_cast<double>(value); break;
    case Storage::Date: {
      double d = static_cast<double>(value);
      // The integer is taken as a day number and must fall in years 0001..9999.
      if (!FitDateTime(DataType(), d))
        Fail("value " + std::to_string(value) + " is not a date in 0001..9999");
      c.d = d;
      break;
    }
    case Storage::Bcd:
    case Storage::Text:
    case Storage::Bytes: {
      // Text-like storages take the decimal text and return early, skipping the common tail below.
      std::string s = std::to_string(value);
      ds_->table_.SetText(c, s, s);
      return;
    }
    case Storage::None:
      Fail(std::string("a ") + FieldTypeName(DataType()) + " field takes no value");
  }
  // The common tail marks the cell as holding a value. Clearing raw stops AsBytes from returning
  // an older raw original.
  c.state = CellState::Value;
  c.raw = 0;
}

void TField::SetAsFloat(double value) {
  Cell& c = Editable();
  switch (StorageOf(DataType())) {
    case Storage::Int: {
      int64_t v;
      // Rounded half to even, then range-checked by SetAsInt64, so 2.5 stores 2 and 1e19 fails.
      if (!RoundToInt64(value, v))
        Fail("value " + FormatFloat(value) + " is out of the integer range");
      SetAsInt64(v);
      return;
    }
    case Storage::Bool: c.i = value != 0; break;
    case Storage::Float:
      c.d =
          DataType() == FieldType::Single ? static_cast<double>(static_cast<float>(value)) : value;
      break;
    case Storage::Date:
      if (!FitDateTime(DataType(), value))
        Fail("value " + FormatFloat(value) + " is not a date in 0001..9999");
      c.d = value;
      break;
    case Storage::Bcd: {
      if (!std::isfinite(value)) Fail("value " + FormatFloat(value) + " is not a decimal number");
      // 400 bytes fit the longest output: about 309 integer digits of the largest double, a sign,
      // a point and 60 decimals.
      char buf[400];
      // With 2 decimals, 3.14159 is printed as "3.14" and 2.5 as "2.50", which normalizes to
      // "2.5". With no decimals FormatFloat's text is used instead.
      int scale = std::clamp(Def().decimals, 0, 60);
      if (scale > 0)
        std::snprintf(buf, sizeof buf, "%.*f", scale, value);
      else
        std::snprintf(buf, sizeof buf, "%s", FormatFloat(value).c_str());
      std::string norm;
      if (!NormalizeDecimal(buf, norm))
        Fail("value " + FormatFloat(value) + " is not a decimal number");
      ds_->table_.SetText(c, norm, norm);
      return;
    }
    case Storage::Text:
    case Storage::Bytes: {
      std::string s = FormatFloat(value);
      ds_->table_.SetText(c, s, s);
      return;
    }
    case Storage::None:
      Fail(std::string("a ") + FieldTypeName(DataType()) + " field takes no value");
  }
  c.state = CellState::Value;
  c.raw = 0;
}

// Rounds to four decimals before storing, as AsCurrency does on reading.
void TField::SetAsCurrency(double value) { SetAsFloat(std::nearbyint(value * 10000.0) / 10000.0); }

void TField::SetAsDateTime(double value) {
  Cell& c = Editable();
  switch (StorageOf(DataType())) {
    case Storage::Date:
      if (!FitDateTime(DataType(), value))
        Fail("value " + FormatFloat(value) + " is not a date in 0001..9999");
      c.d = value;
      break;
    case Storage::Float: c.d = value; break;
    case Storage::Int:
    // Integer and Bcd fields go through SetAsFloat, so an integer field stores the value rounded
    // half to even to a whole day count.
    case Storage::Bcd: SetAsFloat(value); return;
    case Storage::Text: {
      // Text fields always get the full date-time form, whatever the value holds.
      std::string s = DateTimeText(FieldType::DateTime, value);
      ds_->table_.SetText(c, s, s);
      return;
    }
    default: Fail(std::string("a ") + FieldTypeName(DataType()) + " field cannot take a date-time");
  }
  c.state = CellState::Value;
  c.raw = 0;
}

void TField::SetAsBoolean(bool value) {
  Cell& c = Editable();
  // Bcd and byte fields are not listed and reach the failing default.
  switch (StorageOf(DataType())) {
    case Storage::Bool:
    case Storage::Int: c.i = value ? 1 : 0; break;
    case Storage::Float: c.d = value ? 1 : 0; break;
    case Storage::Text: {
      std::string s = value ? "True" : "False";
      ds_->table_.SetText(c, s, s);
      return;
    }
    default: Fail(std::string("a ") + FieldTypeName(DataType()) + " field cannot take a boolean");
  }
  c.state = CellState::Value;
  c.raw = 0;
}

// ---------------------------------------------------------------------------
// TClientDataSet
// ---------------------------------------------------------------------------

struct TClientDataSet::BoundFilter {
  // Number compares the cell numerically with the literal, Text compares bytes, and TextAsNumber
  // parses the cell's text as a number first.
  enum class Mode { Number, Text, TextAsNumber };
  struct Term {
    int column;
    Storage storage;
    FilterOp op;
    Mode mode;
    double number;
    int64_t integer;
    // Set when the literal text is a whole int64, so integer columns compare exactly instead of
    // through double, which loses precision past 2^53.
    bool exact_integer;
    std::string text;
  };
  std::vector<Term> terms;
};

TClientDataSet::TClientDataSet() = default;
TClientDataSet::~TClientDataSet() = default;

void TClientDataSet::LoadFromPacket(std::string_view packet) {
  // Closing first means a packet that fails to read leaves the dataset closed, not half-loaded.
  Close();
  PacketTable table =
      DetectForm(packet) == PacketForm::Binary ? ReadBinaryPacket(packet) : ReadXmlPacket(packet);
  Adopt(std::move(table));
}

void TClientDataSet::CreateDataSet(std::vector<FieldDef> fields) {
  Close();
  if (fields.empty()) throw EDataSetError("A dataset needs at least one field");
  // Duplicates are found case-insensitively by pairwise checks. A parent must name an earlier
  // field; for example, parent 3 on the field at index 2 becomes -1.
  for (size_t i = 0; i < fields.size(); ++i) {
    FieldDef& f = fields[i];
    if (f.name.empty()) throw EDataSetError("Field " + std::to_string(i + 1) + " has no name");
    for (size_t j = 0; j < i; ++j)
      if (EqualsNoCase(fields[j].name, f.name))
        throw EDataSetError("Duplicate field name '" + f.name + "'");
    if (f.attr_name.empty()) f.attr_name = f.name;
    if (f.full_name.empty()) f.full_name = f.name;
    if (f.parent >= static_cast<int>(i)) f.parent = -1;
  }
  PacketTable t;
  t.fields = std::move(fields);
  // Code page 65001 is UTF-8.
  t.code_page = 65001;
  Adopt(std::move(t));
}

void TClientDataSet::Adopt(PacketTable table) {
  table_ = std::move(table);
  BuildFields();
  active_ = true;
  state_ = DataSetState::Browse;
  // The stored filter text is bound to the new table's fields. If it names a field the table
  // lacks, the dataset is closed again and the error propagates.
  try {
    if (filtered_ && !filter_text_.empty()) filter_ = BindFilter(filter_text_);
  } catch (...) {
    Close();
    throw;
  }
  Rebuild(false);
}

void TClientDataSet::BuildFields() {
  fields_.clear();
  names_.clear();
  const auto& defs = table_.fields;
  for (size_t i = 0; i < defs.size(); ++i)
    fields_.push_back(std::unique_ptr<TField>(new TField(this, static_cast<int>(i))));
  // emplace keeps the first entry per key, so plain names win over full names, which win over
  // attribute names. If field 0 has full name "b" and field 1 is named "B", "b" finds field 1.
  for (size_t i = 0; i < defs.size(); ++i)
    names_.emplace(AsciiLower(defs[i].name), static_cast<int>(i));
  for (size_t i = 0; i < defs.size(); ++i)
    names_.emplace(AsciiLower(defs[i].full_name), static_cast<int>(i));
  for (size_t i = 0; i < defs.size(); ++i)
    names_.emplace(AsciiLower(defs[i].attr_name), static_cast<int>(i));
}

void TClientDataSet::Close() {
  // Keeps filter_text_ and filtered_, so the next Adopt rebinds the same filter. Indexes and the
  // active index name are dropped.
  active_ = false;
  state_ = DataSetState::Inactive;
  table_ = PacketTable();
  fields_.clear();
  names_.clear();
  order_.clear();
  visible_.clear();
  indexes_.clear();
  index_name_.clear();
  filter_.reset();
  buffer_.clear();
  cur_ = 0;
  eof_ = bof_ = true;
}

void TClientDataSet::CheckActive() const {
  if (!active_) throw EDataSetError("Cannot perform this operation on a closed dataset");
}

void TClientDataSet::CheckBrowse() {
  // Moving or changing the view commits a pending edit; errors from Post propagate and stop the
  // move.
  if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) Post();
}

int TClientDataSet::RecordCount() const { return active_ ? static_cast<int>(visible_.size()) : 0; }

int TClientDataSet::RecNo() const {
  // 1-based; 0 while inserting or when no row is visible.
  if (!active_ || visible_.empty() || state_ == DataSetState::Insert) return 0;
  return static_cast<int>(cur_) + 1;
}

void TClientDataSet::SetRecNo(int rec_no) {
  CheckActive();
  CheckBrowse();
  if (rec_no < 1 || rec_no > RecordCount())
    throw EDataSetError("Record number " + std::to_string(rec_no) + " is out of range 1.." +
                        std::to_string(RecordCount()));
  cur_ = static_cast<size_t>(rec_no - 1);
  eof_ = bof_ = false;
}

void TClientDataSet::First() {
  CheckActive();
  CheckBrowse();
  cur_ = 0;
  bof_ = true;
  // bof_ is set even with rows, and eof_ only when nothing is visible.
  eof_ = visible_.empty();
}

void TClientDataSet::Last() {
  CheckActive();
  CheckBrowse();
  cur_ = visible_.empty() ? 0 : visible_.size() - 1;
  // eof_ is set even when rows exist, and bof_ only when nothing is visible.
  eof_ = true;
  bof_ = visible_.empty();
}

void TClientDataSet::Next() {
  CheckActive();
  CheckBrowse();
  // On the last row the cursor stays and only eof_ is raised; Prior mirrors this at the first row.
  if (cur_ + 1 < visible_.size()) {
    ++cur_;
    bof_ = false;
  } else {
    eof_ = true;
  }
}

void TClientDataSet::Prior() {
  CheckActive();
  CheckBrowse();
  if (cur_ > 0 && !visible_.empty()) {
    --cur_;
    eof_ = false;
  } else {
    bof_ = true;
  }
}

TField& TClientDataSet::Fields(int index) {
  if (index < 0 || index >= FieldCount())
    throw EDataSetError("Field index " + std::to_string(index) + " out of range");
  return *fields_[static_cast<size_t>(index)];
}

TField* TClientDataSet::FindField(std::string_view name) {
  // Case-insensitive through the lowercased map, so a plain, full or attribute name finds the
  // field.
  auto it = names_.find(AsciiLower(name));
  return it == names_.end() ? nullptr : fields_[static_cast<size_t>(it->second)].get();
}

TField& TClientDataSet::FieldByName(std::string_view name) {
  TField* f = FindField(name);
  if (!f) throw EDataSetError("Field '" + std::string(name) + "' not found");
  return *f;
}

std::string TClientDataSet::Param(std::string_view name) const {
  // The first case-insensitive match wins; a missing parameter gives an empty string.
  for (const auto& [k, v] : table_.params)
    if (EqualsNoCase(k, name)) return v;
  return {};
}

// Indexes ---------------------------------------------------------------------

const TClientDataSet::IndexDef* TClientDataSet::FindIndex(std::string_view name) const {
  // The returned pointer points into indexes_ and is invalidated when that vector grows or
  // shrinks.
  for (const auto& ix : indexes_)
    if (EqualsNoCase(ix.name, name)) return &ix;
  return nullptr;
}

void TClientDataSet::AddIndex(std::string_view name, std::string_view fields) {
  CheckActive();
  if (TrimView(name).empty()) throw EDataSetError("An index needs a name");
  if (FindIndex(name)) throw EDataSetError("Index '" + std::string(name) + "' already exists");
  IndexDef ix;
  ix.name = std::string(name);
  size_t start = 0;
  // Splits on ';' and skips blank pieces, so "a; ;b" gives columns a and b. The <= lets the last
  // piece run; after it, start passes the end and the loop stops.
  while (start <= fields.size()) {
    size_t end = fields.find(';', start);
    if (end == std::string_view::npos) end = fields.size();
    std::string_view one = TrimView(fields.substr(start, end - start));
    if (!one.empty()) {
      TField* f = FindField(one);
      if (!f)
        throw EDataSetError("Index '" + ix.name + "': field '" + std::string(one) + "' not found");
      if (StorageOf(f->DataType()) == Storage::None)
        throw EDataSetError("Index '" + ix.name + "': field '" + std::string(one) +
                            "' cannot be sorted");
      ix.columns.push_back(f->Index());
    }
    start = end + 1;
  }
  // A list like "; ;" leaves no column. Adding an index never re-sorts; only SetIndexName makes it
  // active.
  if (ix.columns.empty()) throw EDataSetError("Index '" + ix.name + "' names no field");
  indexes_.push_back(std::move(ix));
}

void TClientDataSet::DeleteIndex(std::string_view name) {
  CheckBrowse();
  const IndexDef* ix = FindIndex(name);
  if (!ix) throw EDataSetError("Index '" + std::string(name) + "' not found");
  // Checked before the erase, because the erase invalidates ix. Only removing the active index
  // returns to packet order.
  bool current = EqualsNoCase(index_name_, ix->name);
  indexes_.erase(indexes_.begin() + (ix - indexes_.data()));
  if (current) {
    index_name_.clear();
    Rebuild(true);
  }
}

void TClientDataSet::SetIndexName(std::string_view name) {
  CheckBrowse();
  if (name.empty()) {
    index_name_.clear();
  } else {
    const IndexDef* ix = FindIndex(name);
    if (!ix) throw EDataSetError("Index '" + std::string(name) + "' not found");
    // Stores the index's own spelling of the name, not the caller's.
    index_name_ = ix->name;
  }
  if (active_) Rebuild(true);
}

std::vector<std::string> TClientDataSet::IndexNames() const {
  std::vector<std::string> names;
  for (const auto& ix : indexes_) names.push_back(ix.name);
  return names;
}

int TClientDataSet::CompareCells(const Cell& a, const Cell& b, int column) const {
  bool an = a.state != CellState::Value, bn = b.state != CellState::Value;
  // Nulls sort before values, and two nulls are equal.
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  switch (StorageOf(table_.fields[static_cast<size_t>(column)].type)) {
    case Storage::Int:
    case Storage::Bool: return Compare(a.i, b.i);
    case Storage::Float:
    case Storage::Date: return Compare(a.d, b.d);
    // Bcd text is parsed on every comparison, so 10.5 sorts after 9.
    case Storage::Bcd: return Compare(BcdValue(table_.View(a.s)), BcdValue(table_.View(b.s)));
    case Storage::Text:
    case Storage::Bytes: return Compare(table_.View(a.s), table_.View(b.s));
    case Storage::None: return 0;
  }
  return 0;
}

bool TClientDataSet::RowLess(uint32_t a, uint32_t b, const std::vector<int>& columns) const {
  for (int col : columns) {
    int c = CompareCells(CellAt(a, col), CellAt(b, col), col);
    // Compares column by column and returns at the first difference; full ties give false, so
    // stable_sort keeps packet order.
    if (c) return c < 0;
  }
  return false;
}

namespace {

// Sorts rows by one numeric column through a copy of the keys: nulls first,
// equal keys in packet order.
template <typename K, typename Get>
void SortByKey(std::vector<uint32_t>& order, Get get) {
  // Keys are copied once, so the comparator avoids CellAt lookups. The row number breaks ties,
  // giving the same result as a stable sort, with nulls first as in CompareCells.
  struct Item {
    bool has;
    K key;
    uint32_t row;
  };
  std::vector<Item> items;
  items.reserve(order.size());
  for (uint32_t r : order) {
    const Cell& c = get(r);
    bool has = c.state == CellState::Value;
    K key{};
    if (has) {
      if constexpr (std::is_same_v<K, int64_t>)
        key = c.i;
      else
        key = c.d;
    }
    items.push_back({has, key, r});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.has != b.has) return !a.has;
    if (a.has && a.key != b.key) return a.key < b.key;
    return a.row < b.row;
  });
  for (size_t k = 0; k < items.size(); ++k) order[k] = items[k].row;
}

}  // namespace

void TClientDataSet::SortOrder() {
  // Starts from packet order, which stays the result when no index is active or the name no longer
  // resolves.
  order_.resize(table_.rows);
  for (uint32_t r = 0; r < order_.size(); ++r) order_[r] = r;
  if (index_name_.empty()) return;
  const IndexDef* ix = FindIndex(index_name_);
  if (!ix) return;
  const std::vector<int>& cols = ix->columns;
  // A single Int or Bool column, or a Float or Date column without NaN, takes the copied-key sort.
  // Other cases use stable_sort with RowLess.
  if (cols.size() == 1) {
    const int col = cols[0];
    auto get = [&](uint32_t r) -> const Cell& { return CellAt(r, col); };
    switch (StorageOf(table_.fields[static_cast<size_t>(col)].type)) {
      case Storage::Int:
      case Storage::Bool: SortByKey<int64_t>(order_, get); return;
      case Storage::Float:
      case Storage::Date: {
        // NaN has no order; the generic comparison below copes with it.
        bool nan = false;
        // NaN would break the strict ordering the copied-key comparator needs, because a.key !=
        // b.key holds while neither key is less.
        for (uint32_t r : order_) nan |= get(r).state == CellState::Value && std::isnan(get(r).d);
        if (!nan) {
          SortByKey<double>(order_, get);
          return;
        }
        break;
      }
      default: break;
    }
  }
  std::stable_sort(order_.begin(), order_.end(),
                   [&](uint32_t a, uint32_t b) { return RowLess(a, b, cols); });
}

void TClientDataSet::Rebuild(bool keep_current, bool resort) {
  // Remembers the row number, not its position. For example, a cursor on row 7 at position 2 lands
  // at position 0 if the two rows before it are filtered out.
  bool had = keep_current && !visible_.empty() && cur_ < visible_.size();
  uint32_t row = had ? visible_[cur_] : 0;
  // Re-sorts when asked, or when rows were added or removed since the last sort.
  if (resort || order_.size() != table_.rows) SortOrder();
  visible_.clear();
  if (!filtered_ || !filter_) {
    visible_ = order_;
  } else {
    for (uint32_t r : order_)
      if (RowVisible(r)) visible_.push_back(r);
  }
  cur_ = 0;
  bof_ = true;
  eof_ = visible_.empty();
  // If the remembered row is no longer visible, the cursor stays on the first row.
  if (had) SetCurrentRow(row);
}

void TClientDataSet::SetCurrentRow(uint32_t row) {
  // A linear search; a row that is not visible leaves the cursor unchanged.
  for (size_t k = 0; k < visible_.size(); ++k) {
    if (visible_[k] == row) {
      cur_ = k;
      bof_ = eof_ = false;
      return;
    }
  }
}

// Filter --------------------------------------------------------------------

std::unique_ptr<TClientDataSet::BoundFilter> TClientDataSet::BindFilter(
    std::string_view text) const {
  // Each term's field is resolved by lowercased name and given a mode from its storage, with the
  // literal converted to fit. A Bool field takes 'T' or 'F' as 1 or 0, numeric fields need numeric
  // text, and Date fields parse text as a date-time. Errors carry the position of the offending
  // part.
  std::vector<FilterTerm> terms = ParseFilter(text);
  auto bound = std::make_unique<BoundFilter>();
  auto fail = [&](const std::string& what, size_t pos) {
    throw EFilterError(
        "Filter \"" + std::string(text) + "\": " + what + " at position " + std::to_string(pos),
        pos);
  };
  for (const FilterTerm& t : terms) {
    auto it = names_.find(AsciiLower(t.field));
    if (it == names_.end()) fail("field '" + t.field + "' not found", t.field_pos);
    BoundFilter::Term b{};
    b.column = it->second;
    const FieldDef& def = table_.fields[static_cast<size_t>(b.column)];
    b.storage = StorageOf(def.type);
    b.op = t.op;
    b.number = t.number;
    b.text = t.text;
    switch (b.storage) {
      case Storage::Int:
      case Storage::Bool:
      case Storage::Float:
      case Storage::Bcd:
        b.mode = BoundFilter::Mode::Number;
        if (t.is_text) {
          std::string_view lit = TrimView(t.text);
          if (b.storage == Storage::Bool && !lit.empty() && std::strchr("TtFf", lit[0])) {
            b.number = (lit[0] == 'T' || lit[0] == 't') ? 1 : 0;
            b.text = b.number ? "1" : "0";
          } else if (!ParseDecimal(lit, b.number)) {
            fail("field '" + def.name + "' is numeric and '" + t.text + "' is not a number",
                 t.value_pos);
          } else {
            b.text = std::string(lit);
          }
        }
        b.exact_integer = ParseInt64(b.text, b.integer);
        break;
      case Storage::Date:
        b.mode = BoundFilter::Mode::Number;
        // A literal that is not text keeps the number the parser gave.
        if (t.is_text && !ParseDateTimeText(t.text, b.number))
          fail("field '" + def.name + "' holds dates and '" + t.text + "' is not a date",
               t.value_pos);
        break;
      case Storage::Text:
      case Storage::Bytes:
        // A text column compares bytes with a text literal but parses its own text when the
        // literal is a number.
        b.mode = t.is_text ? BoundFilter::Mode::Text : BoundFilter::Mode::TextAsNumber;
        break;
      case Storage::None: fail("field '" + def.name + "' cannot be compared", t.field_pos);
    }
    bound->terms.push_back(std::move(b));
  }
  return bound;
}

bool TClientDataSet::RowVisible(uint32_t row) const {
  if (!filter_) return true;
  // All terms must hold. A null cell fails every term, including '<>'.
  for (const auto& t : filter_->terms) {
    const Cell& c = CellAt(row, t.column);
    if (c.state != CellState::Value) return false;
    int cmp = 0;
    switch (t.mode) {
      case BoundFilter::Mode::Number:
        switch (t.storage) {
          case Storage::Int:
          case Storage::Bool:
            cmp = t.exact_integer ? Compare(c.i, t.integer)
                                  : Compare(static_cast<double>(c.i), t.number);
            break;
          case Storage::Bcd: cmp = Compare(BcdValue(table_.View(c.s)), t.number); break;
          default: cmp = Compare(c.d, t.number); break;
        }
        break;
      case BoundFilter::Mode::Text: cmp = Compare(table_.View(c.s), t.text); break;
      case BoundFilter::Mode::TextAsNumber: {
        double v;
        if (!ParseDecimal(TrimView(table_.View(c.s)), v)) {
          // Cell text that is not a number counts as different. For example, "abc" passes "Name <>
          // 5" but fails "Name = 5".
          if (t.op != FilterOp::Ne) return false;
          continue;
        }
        cmp = Compare(v, t.number);
        break;
      }
    }
    if (!FilterOpHolds(t.op, cmp)) return false;
  }
  return true;
}

void TClientDataSet::SetFilter(std::string_view text) {
  CheckBrowse();
  if (active_ && filtered_) {
    // Binding runs before filter_text_ changes, so a bad filter throws and leaves the old one in
    // force. Blank text removes the filter.
    auto bound = TrimView(text).empty() ? nullptr : BindFilter(text);
    filter_text_ = std::string(text);
    filter_ = std::move(bound);
    Rebuild(false, false);
  } else {
    // Without an active filtered dataset the text is only syntax-checked, and binding waits until
    // it is used.
    ParseFilter(text);  // syntax errors show at once
    filter_text_ = std::string(text);
    filter_.reset();
  }
}

void TClientDataSet::SetFiltered(bool on) {
  CheckBrowse();
  if (on && active_) {
    // A binding error throws before filtered_ changes.
    auto bound = TrimView(filter_text_).empty() ? nullptr : BindFilter(filter_text_);
    filter_ = std::move(bound);
  } else {
    filter_.reset();
  }
  filtered_ = on;
  if (active_) Rebuild(false, false);
}

// Editing ---------------------------------------------------------------------

void TClientDataSet::Append() {
  // The new row exists only in the buffer, with default cells for every field, until Post appends
  // it.
  CheckActive();
  CheckBrowse();
  buffer_.assign(table_.fields.size(), Cell());
  state_ = DataSetState::Insert;
}

void TClientDataSet::Edit() {
  CheckActive();
  // Calling Edit again while editing or inserting changes nothing.
  if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) return;
  if (visible_.empty()) throw EDataSetError("Cannot edit: the dataset has no current record");
  edit_row_ = visible_[cur_];
  // Cells are stored row-major, fields.size() per row, so the row's slice starts at edit_row_
  // times the field count.
  buffer_.assign(
      table_.cells.begin() + static_cast<ptrdiff_t>(edit_row_ * table_.fields.size()),
      table_.cells.begin() + static_cast<ptrdiff_t>((edit_row_ + 1) * table_.fields.size()));
  state_ = DataSetState::Edit;
}

void TClientDataSet::Post() {
  if (state_ == DataSetState::Insert) {
    if (table_.rows >= UINT32_MAX - 1) throw EDataSetError("Too many records");
    uint32_t row = static_cast<uint32_t>(table_.rows);
    table_.cells.insert(table_.cells.end(), buffer_.begin(), buffer_.end());
    ++table_.rows;
    buffer_.clear();
    state_ = DataSetState::Browse;
    bool had = !visible_.empty();
    uint32_t before = had ? visible_[cur_] : 0;
    // The new row is the last in packet order, so it goes after its equals.
    const IndexDef* ix = index_name_.empty() ? nullptr : FindIndex(index_name_);
    if (ix) {
      // order_ is already sorted by the active index, and the new row has the highest number.
      // upper_bound therefore places it after every equal key, as a stable sort would.
      auto pos = std::upper_bound(order_.begin(), order_.end(), row, [&](uint32_t a, uint32_t b) {
        return RowLess(a, b, ix->columns);
      });
      order_.insert(pos, row);
    } else {
      order_.push_back(row);
    }
    visible_.clear();
    for (uint32_t r : order_)
      if (!filtered_ || !filter_ || RowVisible(r)) visible_.push_back(r);
    cur_ = 0;
    bof_ = true;
    eof_ = visible_.empty();
    // When the filter hides the new row, the cursor returns to the row it was on; otherwise it
    // moves to the new row.
    if (filtered_ && filter_ && !RowVisible(row)) {
      if (had) SetCurrentRow(before);
    } else {
      SetCurrentRow(row);
    }
  } else if (state_ == DataSetState::Edit) {
    // The edited cells overwrite the row's slice in place; the row keeps its number.
    std::copy(buffer_.begin(), buffer_.end(),
              table_.cells.begin() + static_cast<ptrdiff_t>(edit_row_ * table_.fields.size()));
    buffer_.clear();
    state_ = DataSetState::Browse;
    visible_.assign(1, edit_row_);  // Rebuild keeps this row current when it stays visible
    cur_ = 0;
    Rebuild(true);
  }
}

void TClientDataSet::Cancel() {
  // Drops pending changes without moving the cursor; in Browse nothing happens.
  if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) {
    buffer_.clear();
    state_ = DataSetState::Browse;
  }
}

void TClientDataSet::EmptyDataSet() {
  CheckActive();
  // A pending edit is discarded, not posted. Fields, indexes and the filter stay, while rows, text
  // storage and raw originals go.
  Cancel();
  table_.cells.clear();
  table_.rows = 0;
  table_.arena.clear();
  table_.raws.clear();
  order_.clear();
  visible_.clear();
  cur_ = 0;
  eof_ = bof_ = true;
}

}  // namespace kx
