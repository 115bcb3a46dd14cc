// The rows of a client dataset as the packet readers hand them over: field
// definitions, cells (numbers in place, texts and bytes in one arena), the
// current-row order of a packet, and the texts of numbers. Below the packet
// readers and the dataset (clientlib/client_dataset.h), which both use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clientlib/date_time.h"

namespace kx {

// Raised for every dataset failure: a packet that cannot be read, an unknown
// field, a value that does not convert, a call in the wrong state.
class EDataSetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A filter text that does not parse or does not fit the dataset's fields.
// position() is the 0-based character (code point) offset in the filter text.
class EFilterError : public EDataSetError {
 public:
  EFilterError(const std::string& message, size_t position)
      : EDataSetError(message), position_(position) {}
  size_t position() const { return position_; }

 private:
  size_t position_;
};

enum class FieldType : uint8_t {
  Unknown,
  String,      // 8-bit text ("string", ZSTRING); SUBTYPE may say FixedChar or Guid
  WideString,  // "string.uni", UNICODE
  ShortInt,    // i1
  SmallInt,    // i2
  Integer,     // i4
  LargeInt,    // i8
  Byte,        // ui1
  Word,        // ui2
  LongWord,    // ui4
  AutoInc,     // i4 with SUBTYPE Autoinc
  Boolean,
  Float,     // r8
  Single,    // r4
  Currency,  // r8 with SUBTYPE Money
  Bcd,       // "fixed": size = precision, decimals = scale
  FmtBcd,    // "fixedFMT"
  Date,
  Time,
  DateTime,
  SqlTimeStamp,
  Memo,      // bin.hex SUBTYPE Text
  WideMemo,  // bin.hex SUBTYPE WideText
  FmtMemo,   // bin.hex SUBTYPE Formatted
  Blob,      // bin.hex SUBTYPE Binary (or none)
  Graphic,   // bin.hex SUBTYPE Graphics
  Bytes,     // fixed-size bytes
  VarBytes,  // bytes with a 1- or 2-byte length prefix
  Adt,       // pseudo column; its children follow
  Array,     // pseudo column; its elements follow as children
  DataSet,   // nested table (not kept)
};

const char* FieldTypeName(FieldType type);

// Field attribute flags, as in both packet forms.
enum FieldAttribute : uint16_t {
  kFieldHidden = 1,
  kFieldReadOnly = 2,
  kFieldRequired = 4,
  kFieldLink = 8,
};

struct FieldDef {
  std::string name;       // the field's name (fieldname, else attrname)
  std::string attr_name;  // the name the XML form uses in ROW attributes
  std::string full_name;  // "Adt.Child" for ADT children, else the name
  FieldType type = FieldType::String;
  int size = 0;      // text width in bytes, bytes size, BCD precision
  int decimals = 0;  // BCD scale
  std::string subtype;
  uint16_t attributes = 0;
  int parent = -1;  // index of the ADT/array column this one belongs to
  // Other field parameters, values as text (numbers in decimal, arrays
  // blank-separated).
  std::vector<std::pair<std::string, std::string>> params;
};

namespace dataset_detail {

enum class CellState : uint8_t { Null, Value, NotChanged };

struct Slice {
  uint32_t off;
  uint32_t len;
};

// One value of one row. Numbers and date-times live in the cell, texts and
// bytes in the table's arena. `raw` (1-based index into PacketTable::raws) is
// set when a text was decoded from a code page: the packet's own bytes.
struct Cell {
  union {
    int64_t i;
    double d;
    Slice s;
  };
  uint32_t raw = 0;
  CellState state = CellState::Null;
  Cell() : i(0) {}
};

enum class Storage : uint8_t { None, Int, Bool, Float, Bcd, Date, Text, Bytes };
Storage StorageOf(FieldType type);

// What a packet reader hands to the dataset: columns, current rows (in
// packet order, superseded and deleted versions already dropped) and the
// dataset parameters.
struct PacketTable {
  std::vector<FieldDef> fields;
  std::vector<Cell> cells;  // rows × fields, row-major
  size_t rows = 0;
  std::string arena;
  std::vector<Slice> raws;
  std::vector<std::pair<std::string, std::string>> params;
  int code_page = 65001;
  size_t physical_rows = 0;

  Slice Store(std::string_view bytes);
  std::string_view View(Slice s) const { return std::string_view(arena).substr(s.off, s.len); }
  // Stores a decoded text together with the packet's bytes when they differ.
  void SetText(Cell& cell, std::string_view text, std::string_view packet_bytes);
};

// Current rows of a packet: the physical rows (0-based) whose status has none
// of the bits 1, 2 and 0x20, in packet order, a newer version of a row
// standing where the row it replaces stood. `change_log` holds the packet's
// CHANGE_LOG triples (new, old, kind; 1-based row numbers).
std::vector<uint32_t> CurrentRowOrder(const std::vector<uint8_t>& statuses,
                                      const std::vector<uint32_t>& change_log);
// Keeps only these physical rows of the table, in this order.
void SelectRows(PacketTable& table, const std::vector<uint32_t>& rows);
// For each physical row the row it replaces (0-based), or UINT32_MAX.
std::vector<uint32_t> ReplacedRows(size_t rows, const std::vector<uint32_t>& change_log);

// Whether an integer lies in the range of an integer field type (true for
// every other type).
bool IntFits(FieldType type, int64_t v);
// Which parts a date-time field's texts carry.
inline DateTimeKind DateTimeKindOf(FieldType type) {
  return type == FieldType::Date   ? DateTimeKind::Date
         : type == FieldType::Time ? DateTimeKind::Time
                                   : DateTimeKind::DateTime;
}
// A number as the platform's texts show it: at most `precision` significant
// digits, no trailing zeros, large and small values as "1E20", "1E-5".
std::string FormatFloat(double value, int precision = 15);
// A decimal number: optional sign, digits, optional point and digits.
bool ParseDecimal(std::string_view text, double& value);
bool ParseInt64(std::string_view text, int64_t& value);

}  // namespace dataset_detail

}  // namespace kx
