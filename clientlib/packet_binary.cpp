/*
 * Parses a binary data packet into a PacketTable, and throws EDataSetError at the first truncated
 * or inconsistent byte. Cursor does every bounds-checked little-endian read. BinaryReader::Run
 * reads the header, then the column descriptors (recursively through ReadColumn), then the dataset
 * parameters. Names can only be decoded after that, because the LCID that picks the code page
 * follows the columns. ReadRows then fills one Cell per field per row, resolves "not changed"
 * cells against the rows they replace, and keeps only the current rows.
 */
#include "clientlib/packet_binary.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "clientlib/date_time.h"
#include "clientlib/text_codec.h"

namespace kx {

using namespace dataset_detail;

namespace {

constexpr uint32_t kMagic = 0xBDE01996;
// Flag bits of a type word, beside the type code in bits 16–21 and the size in the low 16 bits.
constexpr uint32_t kVarying = 0x00400000;
constexpr uint32_t kArray = 0x00800000;
// Depth limit for ADT, array and nested-table recursion in ReadColumn, so a hostile descriptor
// chain cannot recurse without bound.
constexpr int kMaxNesting = 8;
// Subtracting it maps packet day 1 to -693593, the value the comment gives for 0001-01-01.
constexpr int64_t kDateDelta = 693594;  // day 1 (0001-01-01) is -693593 here
constexpr int64_t kLastDay = 3652059;   // 9999-12-31 in the packet's numbering

enum Code {
  kInt = 1,
  kUInt = 2,
  kBool = 3,
  kFloat = 4,
  kBcd = 5,
  kDate = 6,
  kTime = 7,
  kTimeStamp = 8,
  kZString = 9,
  kUnicode = 10,
  kBytes = 11,
  kAdt = 12,
  kArrayType = 13,
  kNested = 14,
  kSqlTimeStamp = 17,
  kFmtBcd = 18,
  kSingle = 27,
};

// Read position over a borrowed buffer; the buffer must outlive the cursor. Each read first checks
// the bytes left and throws through Truncated instead of reading past the end.
class Cursor {
 public:
  explicit Cursor(std::string_view buf) : buf_(buf) {}
  size_t pos() const { return pos_; }
  size_t left() const { return buf_.size() - pos_; }
  // Moving past the end throws, and the message reports the position from before the move.
  void Seek(size_t pos, const char* what) {
    if (pos > buf_.size()) Truncated(pos - buf_.size(), what);
    pos_ = pos;
  }
  void Need(size_t n, const char* what) const {
    if (left() < n) Truncated(n, what);
  }
  std::string_view Bytes(size_t n, const char* what) {
    Need(n, what);
    std::string_view v = buf_.substr(pos_, n);
    pos_ += n;
    return v;
  }
  // Little-endian: bytes 34 12 give 0x1234, because the loop folds in the last byte first.
  uint64_t Uint(size_t n, const char* what) {
    std::string_view b = Bytes(n, what);
    uint64_t v = 0;
    for (size_t k = n; k-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[k]);
    return v;
  }
  int64_t Int(size_t n, const char* what) {
    uint64_t v = Uint(n, what);
    // Sign-extends from bit n*8-1. For n=2 and 0xFFFE, the high bits are filled to give -2; n=8
    // needs no extension.
    if (n < 8 && (v >> (n * 8 - 1)) & 1) v |= ~uint64_t(0) << (n * 8);
    return static_cast<int64_t>(v);
  }
  uint8_t U8(const char* what) { return static_cast<uint8_t>(Uint(1, what)); }
  uint16_t U16(const char* what) { return static_cast<uint16_t>(Uint(2, what)); }
  uint32_t U32(const char* what) { return static_cast<uint32_t>(Uint(4, what)); }
  double F64(const char* what) {
    uint64_t v = Uint(8, what);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  // The float is widened to double on return.
  double F32(const char* what) {
    uint32_t v = static_cast<uint32_t>(Uint(4, what));
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }

  [[noreturn]] void Truncated(size_t n, const char* what) const {
    throw EDataSetError("Binary data packet truncated: " + std::string(what) + " at byte " +
                        std::to_string(pos_) + " needs " + std::to_string(n) + " bytes, " +
                        std::to_string(left()) + " left");
  }

 private:
  std::string_view buf_;
  size_t pos_ = 0;
};

// One named value from a column or the dataset. text joins array elements with spaces, and numbers
// keeps only integer and boolean values.
struct Param {
  std::string name;
  uint32_t type_word = 0;
  std::string text;               // the value as text
  std::vector<uint64_t> numbers;  // integer values (arrays: every element)
};

struct Layout;

struct Column {
  std::string raw_name;
  uint32_t type_word = 0;
  int code = 0;
  int size = 0;
  bool varying = false;
  uint16_t attributes = 0;
  std::vector<Param> params;
  FieldType type = FieldType::Unknown;
  // Index into PacketTable::fields and the cell offset within a row; -1 means the value is read
  // but not stored.
  int field = -1;  // column of the table; -1 inside a nested table
  // Set only for nested-table columns; holds the child descriptors that make up each nested row.
  std::unique_ptr<Layout> nested;
};

// The columns of one row, in packet order (ADT children inline).
struct Layout {
  std::vector<Column> cols;
};

[[noreturn]] void Bad(const std::string& what) {
  throw EDataSetError("Binary data packet: " + what);
}

// Drops everything from the first NUL, so a NUL-terminated parameter string keeps only its text.
std::string ParamText(const std::string& subtype_param) {
  size_t z = subtype_param.find('\0');
  return z == std::string::npos ? subtype_param : subtype_param.substr(0, z);
}

class BinaryReader {
 public:
  explicit BinaryReader(std::string_view packet) : in_(packet) {}

  PacketTable Run() {
    // The fixed header fields below take exactly 24 bytes, so a header size of 24 leaves the
    // cursor where it is, and larger sizes skip the extra bytes.
    if (in_.U32("magic") != kMagic) Bad("wrong magic number");
    uint16_t major = in_.U16("version");
    in_.U16("minor version");
    if (major < 1 || major > 2) Bad("unsupported version " + std::to_string(major));
    uint32_t header_size = in_.U32("header size");
    uint16_t column_count = in_.U16("column count");
    uint32_t row_count = in_.U32("row count");
    uint32_t props = in_.U32("properties");
    uint16_t first_row = in_.U16("first-row offset");
    if (header_size < 24) Bad("header size " + std::to_string(header_size) + " is below 24");
    in_.Seek(header_size, "header");
    // Bit 1 of the properties says metadata is present; without descriptors no row can be parsed.
    if (!(props & 1)) Bad("the packet carries no metadata");
    if (column_count == 0) Bad("no columns");
    // Smallest descriptor: name length, type word, attributes, parameter count.
    if (static_cast<size_t>(column_count) * 9 > in_.left())
      Bad(std::to_string(column_count) + " columns do not fit in " + std::to_string(in_.left()) +
          " bytes");

    // column_count counts every descriptor, children included, so ReadColumn decrements this
    // shared counter and each top-level call consumes a column together with all its children.
    descriptors_left_ = column_count;
    while (descriptors_left_ > 0) ReadColumn(top_, 0, -1);
    uint16_t nparams = in_.U16("dataset parameter count");
    for (uint16_t k = 0; k < nparams; ++k) {
      Param p = ReadParam();
      // LCID and CHANGE_LOG are acted on here but are still copied into t_.params below like any
      // other parameter.
      if (p.name == "LCID" && !p.numbers.empty()) lcid_ = static_cast<int>(p.numbers[0]);
      if (p.name == "CHANGE_LOG")
        for (uint64_t n : p.numbers) change_log_.push_back(static_cast<uint32_t>(n));
      t_.params.emplace_back(p.name, p.text);
    }
    // With bit 2 set, the row data must start right after the parameters; only the low 16 bits of
    // the position can be compared.
    if ((props & 2) && first_row != (in_.pos() & 0xFFFF))
      Bad("first-row offset " + std::to_string(first_row) + " does not follow the metadata (byte " +
          std::to_string(in_.pos()) + ")");

    // An unknown LCID gives 0. The table then reports 65001, and names and texts fall back to
    // AutoToUtf8 or DecodePending.
    int cp = CodePageForLcid(lcid_);
    known_code_page_ = cp != 0;
    t_.code_page = known_code_page_ ? cp : 65001;
    decoder_ = std::make_unique<CodePageDecoder>(t_.code_page);
    for (FieldDef& f : t_.fields) {
      f.name = DecodeName(f.name);
      f.attr_name = f.name;
    }
    // Relies on ReadColumn pushing a parent before its children, so the parent's full_name is
    // already built when a child is reached; an ADT child "B" of "A" becomes "A.B".
    for (FieldDef& f : t_.fields)
      f.full_name = f.parent >= 0
                        ? t_.fields[static_cast<size_t>(f.parent)].full_name + "." + f.name
                        : f.name;

    ReadRows(row_count);
    return std::move(t_);
  }

 private:
  std::string DecodeName(const std::string& raw) {
    if (known_code_page_) {
      std::string out;
      decoder_->Append(raw, out);
      return out;
    }
    return AutoToUtf8(raw);
  }

  // Parameter layout: name length byte, name, type word, then the value. An array value has a
  // 32-bit count before its elements.
  Param ReadParam() {
    Param p;
    uint8_t len = in_.U8("parameter name length");
    p.name = std::string(in_.Bytes(len, "parameter name"));
    p.type_word = in_.U32("parameter type");
    int code = static_cast<int>((p.type_word >> 16) & 0x3F);
    size_t size = p.type_word & 0xFFFF;
    bool varying = p.type_word & kVarying;
    // Reads one element. For a varying type, size is the width of the length prefix (1, 2 or 4),
    // not of the value.
    auto one = [&](std::string& text) {
      if (varying) {
        if (size != 1 && size != 2 && size != 4)
          Bad("parameter '" + p.name + "' has a bad length size");
        size_t n = static_cast<size_t>(in_.Uint(size, "parameter length"));
        std::string_view v = in_.Bytes(n, "parameter value");
        text += ParamText(std::string(v));
        return;
      }
      if (size == 0 || size > 8) {
        // Fixed values other than numbers: kept as their bytes.
        text += std::string(in_.Bytes(size, "parameter value"));
        return;
      }
      if (code == kInt || code == kUInt || code == kBool) {
        uint64_t u = in_.Uint(size, "parameter value");
        int64_t v = static_cast<int64_t>(u);
        // Same sign extension as Cursor::Int, done here so numbers keeps the raw bits while the
        // text shows the signed value.
        if (code == kInt && size < 8 && ((u >> (size * 8 - 1)) & 1))
          v = static_cast<int64_t>(u | (~uint64_t(0) << (size * 8)));
        p.numbers.push_back(u);
        text += code == kUInt ? std::to_string(u) : std::to_string(v);
      } else if (code == kFloat && size == 8) {
        text += FormatFloat(in_.F64("parameter value"));
      } else {
        text += std::string(in_.Bytes(size, "parameter value"));
      }
    };
    if (p.type_word & kArray) {
      uint32_t count = in_.U32("parameter element count");
      // Each element needs at least this many bytes, so a count that cannot fit is rejected before
      // the loop.
      size_t each = varying ? 1 : std::max<size_t>(size, 1);
      if (static_cast<uint64_t>(count) * each > in_.left())
        Bad("parameter '" + p.name + "' claims " + std::to_string(count) + " elements");
      for (uint32_t k = 0; k < count; ++k) {
        if (k) p.text += ' ';
        one(p.text);
      }
    } else {
      one(p.text);
    }
    return p;
  }

  // The subtype is compared lower-cased, so "Money" and "money" both give Currency.
  static FieldType TypeOf(const Column& c, const std::string& subtype) {
    std::string st = AsciiLower(subtype);
    switch (c.code) {
      case kInt:
        if (c.size == 1) return FieldType::ShortInt;
        if (c.size == 2) return FieldType::SmallInt;
        if (c.size == 4) return st == "autoinc" ? FieldType::AutoInc : FieldType::Integer;
        return FieldType::LargeInt;
      case kUInt:
        if (c.size == 1) return FieldType::Byte;
        if (c.size == 2) return FieldType::Word;
        if (c.size == 4) return FieldType::LongWord;
        return FieldType::LargeInt;
      case kBool: return FieldType::Boolean;
      case kFloat: return st == "money" ? FieldType::Currency : FieldType::Float;
      case kSingle: return FieldType::Single;
      case kBcd: return FieldType::Bcd;
      case kFmtBcd: return FieldType::FmtBcd;
      case kDate: return FieldType::Date;
      case kTime: return FieldType::Time;
      case kTimeStamp: return FieldType::DateTime;
      case kSqlTimeStamp: return FieldType::SqlTimeStamp;
      case kZString: return FieldType::String;
      case kUnicode: return FieldType::WideString;
      case kBytes:
        // A varying byte field with a 4-byte length prefix is a blob, and its subtype chooses the
        // blob kind.
        if (c.varying && c.size == 4) {
          if (st == "text") return FieldType::Memo;
          if (st == "widetext") return FieldType::WideMemo;
          if (st == "formatted") return FieldType::FmtMemo;
          if (st == "graphics") return FieldType::Graphic;
          return FieldType::Blob;
        }
        return c.varying ? FieldType::VarBytes : FieldType::Bytes;
      case kAdt: return FieldType::Adt;
      case kArrayType: return FieldType::Array;
      case kNested: return FieldType::DataSet;
      default: return FieldType::Unknown;
    }
  }

  // Checks the byte size each code needs before ReadValue trusts it. For example, BcdText reads
  // b[0] and b[1], which a BCD size of at least 2 guarantees.
  static void CheckSize(const Column& c, const std::string& name) {
    auto bad = [&] {
      Bad("column '" + name + "' of type " + std::to_string(c.code) + " has size " +
          std::to_string(c.size));
    };
    switch (c.code) {
      case kInt:
      case kUInt:
        if (c.size != 1 && c.size != 2 && c.size != 4 && c.size != 8) bad();
        break;
      case kBool:
        if (c.size < 1 || c.size > 8) bad();
        break;
      case kFloat:
        if (c.size != 8 && c.size != 4) bad();
        break;
      case kSingle:
      case kDate:
      case kTime:
        if (c.size != 4) bad();
        break;
      case kTimeStamp:
        if (c.size != 8) bad();
        break;
      case kSqlTimeStamp:
        if (c.size != 16) bad();
        break;
      case kBcd:
      case kFmtBcd:
        // BCD and FmtBcd sizes must be between 2 and 66.
        if (c.size < 2 || c.size > 66) bad();
        break;
      case kZString:
      case kUnicode:
      case kBytes:
        if (c.varying ? (c.size != 1 && c.size != 2 && c.size != 4) : c.size == 0) bad();
        break;
      default: break;
    }
  }

  // Reads one descriptor and, for ADT, array and nested columns, their
  // children. Children of a nested table are not columns of the dataset.
  void ReadColumn(Layout& layout, int depth, int parent) {
    // Catches descriptors whose child counts add up to more than column_count.
    if (descriptors_left_ == 0) Bad("a column claims more children than the packet has columns");
    --descriptors_left_;
    Column c;
    uint8_t len = in_.U8("column name length");
    c.raw_name = std::string(in_.Bytes(len, "column name"));
    c.type_word = in_.U32("column type");
    c.attributes = in_.U16("column attributes");
    uint16_t nparams = in_.U16("column parameter count");
    for (uint16_t k = 0; k < nparams; ++k) c.params.push_back(ReadParam());
    // The descriptor is read before the type checks so the cursor always advances past the whole
    // descriptor, parameters included.
    c.code = static_cast<int>((c.type_word >> 16) & 0x3F);
    c.size = static_cast<int>(c.type_word & 0xFFFF);
    c.varying = c.type_word & kVarying;

    FieldDef def;
    def.name = c.raw_name;
    def.attributes = c.attributes;
    def.parent = parent;
    // SUBTYPE, WIDTH and DECIMALS become FieldDef members and the other parameters are kept as
    // pairs. WIDTH and DECIMALS drop bit 31 so they stay non-negative ints.
    for (const Param& p : c.params) {
      if (p.name == "SUBTYPE")
        def.subtype = p.text;
      else if (p.name == "WIDTH" && !p.numbers.empty())
        def.size = static_cast<int>(p.numbers[0] & 0x7FFFFFFF);
      else if (p.name == "DECIMALS" && !p.numbers.empty())
        def.decimals = static_cast<int>(p.numbers[0] & 0x7FFFFFFF);
      else
        def.params.emplace_back(p.name, p.text);
    }
    c.type = TypeOf(c, def.subtype);
    if (c.type == FieldType::Unknown)
      Bad("column '" + c.raw_name + "' has unknown type code " + std::to_string(c.code));
    CheckSize(c, c.raw_name);
    def.type = c.type;
    // With no WIDTH parameter, a fixed-size scalar takes its byte size from the type word. For
    // ADT, array and nested columns the size is a child count, and for varying columns it is a
    // prefix width.
    if (def.size == 0 && c.code != kAdt && c.code != kArrayType && c.code != kNested && !c.varying)
      def.size = c.size;

    // Only children of a nested table (and their own children) are passed parent -1 at depth above
    // 0; ADT and array children of top-level columns keep their parent's field index.
    const bool nested_child = depth > 0 && parent < 0;
    if (!nested_child) {
      c.field = static_cast<int>(t_.fields.size());
      t_.fields.push_back(std::move(def));
    }
    // For ADT, array and nested codes the size field is the number of child descriptors that
    // follow.
    int children = (c.code == kAdt || c.code == kArrayType || c.code == kNested) ? c.size : 0;
    if (children > static_cast<int>(descriptors_left_))
      Bad("column '" + c.raw_name + "' claims " + std::to_string(children) + " children");
    if (c.code == kNested) {
      if (depth >= kMaxNesting) Bad("nested tables too deep");
      // Children of a nested table go into its own Layout, so ReadRow reads them as separate
      // nested rows.
      c.nested = std::make_unique<Layout>();
      Layout* sub = c.nested.get();
      // Takes the Layout pointer before the move so the recursion below can fill it while the
      // column sits in layout.
      layout.cols.push_back(std::move(c));
      for (int k = 0; k < children; ++k) ReadColumn(*sub, depth + 1, -1);
      return;
    }
    int self = c.field;
    layout.cols.push_back(std::move(c));
    if (children > 0) {
      if (depth >= kMaxNesting) Bad("columns nested too deep");
      // ADT and array children are inlined into the same layout, right after their parent,
      // matching the comment on Layout.
      for (int k = 0; k < children; ++k) ReadColumn(layout, depth + 1, nested_child ? -1 : self);
    }
  }

  void ReadRows(uint32_t row_count) {
    const size_t ncols = t_.fields.size();
    // Each row has one status byte plus two flag bits per top-level layout column (ADT children
    // included), four per byte; this is the smallest possible row.
    const size_t flag_bytes = (top_.cols.size() + 3) / 4;
    if (static_cast<uint64_t>(row_count) * (1 + flag_bytes) > in_.left())
      Bad(std::to_string(row_count) + " rows do not fit in the " + std::to_string(in_.left()) +
          " bytes left");
    std::vector<uint8_t> statuses;
    statuses.reserve(row_count);
    // All cells start default-constructed. ReadRow overwrites only non-null, present values, so a
    // null flag leaves a cell in its default state.
    t_.cells.resize(static_cast<size_t>(row_count) * ncols);
    t_.rows = row_count;
    t_.physical_rows = row_count;
    for (uint32_t r = 0; r < row_count; ++r) {
      statuses.push_back(in_.U8("row status"));
      ReadRow(top_, &t_.cells[static_cast<size_t>(r) * ncols], 0);
    }
    // Must run before ResolveNotChanged copies cells, so that copied cells already carry decoded
    // text.
    if (!known_code_page_) DecodePending();
    ResolveNotChanged(statuses.size());
    // statuses and change_log_ decide which physical rows stay visible.
    SelectRows(t_, CurrentRowOrder(statuses, change_log_));
  }

  // `out` is null for the rows of nested tables, which are read and dropped.
  void ReadRow(const Layout& layout, Cell* out, int depth) {
    const size_t n = layout.cols.size();
    // Two bits per column, lowest bits first: column 5 uses bits 2–3 of the second flag byte. Bit
    // 0 marks null and bit 1 marks not changed.
    std::string_view flags = in_.Bytes((n + 3) / 4, "null flags");
    for (size_t k = 0; k < n; ++k) {
      const Column& c = layout.cols[k];
      int bits = (static_cast<unsigned char>(flags[k / 4]) >> ((k % 4) * 2)) & 3;
      Cell scratch;
      // A nested row (out null) or a column outside the table writes into a local scratch cell,
      // which is discarded.
      Cell& cell = out && c.field >= 0 ? out[c.field] : scratch;
      // ADT and array columns have flag bits but no bytes; their children, which follow inline,
      // carry the data.
      if (c.code == kAdt || c.code == kArrayType) continue;  // no bytes of its own
      if (bits & 1) continue;                                // null
      if (bits & 2) {
        cell.state = CellState::NotChanged;
        continue;
      }
      if (c.code == kNested) {
        uint32_t count = in_.U32("nested row count");
        // Each nested row needs at least a status byte and its flag bytes, so the claimed count is
        // bounded by the bytes left.
        const size_t min_row = 1 + (c.nested->cols.size() + 3) / 4;
        if (static_cast<uint64_t>(count) * min_row > in_.left())
          Bad("nested table '" + c.raw_name + "' claims " + std::to_string(count) + " rows");
        for (uint32_t k2 = 0; k2 < count; ++k2) {
          in_.U8("nested row status");
          ReadRow(*c.nested, nullptr, depth + 1);
        }
        continue;
      }
      // keep is false for values that will be thrown away, so their strings are skipped, not
      // stored in the table's arena.
      ReadValue(c, cell, out != nullptr && c.field >= 0);
    }
  }

  void ReadValue(const Column& c, Cell& cell, bool keep) {
    const std::string& name = c.raw_name;
    switch (c.code) {
      case kInt: cell.i = in_.Int(static_cast<size_t>(c.size), "integer"); break;
      case kUInt:
        cell.i = static_cast<int64_t>(in_.Uint(static_cast<size_t>(c.size), "integer"));
        break;
      case kBool: cell.i = in_.Uint(static_cast<size_t>(c.size), "boolean") != 0; break;
      case kFloat: cell.d = c.size == 8 ? in_.F64("float") : in_.F32("float"); break;
      case kSingle: cell.d = in_.F32("float"); break;
      case kBcd:
      case kFmtBcd: {
        std::string_view b = in_.Bytes(static_cast<size_t>(c.size), "BCD value");
        std::string text;
        if (!BcdText(b, text)) Bad("column '" + name + "' holds a malformed BCD value");
        if (keep) cell.s = t_.Store(text);
        break;
      }
      case kDate: {
        int64_t days = in_.Int(4, "date");
        // Packet days run from 1 to kLastDay. Day 1 minus kDateDelta is -693593, the value given
        // for 0001-01-01.
        if (days < 1 || days > kLastDay)
          Bad("column '" + name + "' holds day " + std::to_string(days));
        cell.d = EncodeDateTime(days - kDateDelta, 0);
        break;
      }
      case kTime: {
        int64_t ms = in_.Int(4, "time");
        if (ms < 0 || ms >= 86400000) Bad("column '" + name + "' holds time " + std::to_string(ms));
        cell.d = EncodeDateTime(0, ms);
        break;
      }
      case kTimeStamp: {
        double v = in_.F64("date-time");
        // The value counts milliseconds from packet day 0 and must fall within days 1 to kLastDay.
        if (!std::isfinite(v) || v < 86400000.0 || v >= (kLastDay + 1) * 86400000.0)
          Bad("column '" + name + "' holds a date-time out of range");
        int64_t days = static_cast<int64_t>(std::floor(v / 86400000.0));
        int64_t ms = std::llround(v - static_cast<double>(days) * 86400000.0);
        // Rounding can reach a full day: 2×86400000 + 86399999.6 gives day 2 and ms 86400000,
        // which becomes day 3 and ms 0.
        if (ms >= 86400000) {
          ++days;
          ms -= 86400000;
        }
        cell.d = EncodeDateTime(days - kDateDelta, ms);
        break;
      }
      case kSqlTimeStamp: {
        int y = static_cast<int>(in_.Int(2, "timestamp"));
        int mo = in_.U16("timestamp"), d = in_.U16("timestamp");
        int h = in_.U16("timestamp"), mi = in_.U16("timestamp"), s = in_.U16("timestamp");
        uint32_t ms = in_.U32("timestamp");
        if (!ValidDate(y, mo, d) || h > 23 || mi > 59 || s > 59 || ms > 999)
          Bad("column '" + name + "' holds an invalid timestamp");
        // The time of day in milliseconds, for example 01:02:03.004 gives 3723004.
        cell.d = EncodeDateTime(DaysFromCivil(y, mo, d), ((h * 60LL + mi) * 60 + s) * 1000 + ms);
        break;
      }
      case kZString:
      case kUnicode:
      case kBytes: {
        std::string_view bytes;
        if (c.varying) {
          uint64_t len = in_.Uint(static_cast<size_t>(c.size), "length");
          if (c.size == 4 && (len & 0x80000000u)) return;  // blob not fetched: null
          bytes = in_.Bytes(static_cast<size_t>(len), "value");
        } else {
          bytes = in_.Bytes(static_cast<size_t>(c.size), "value");
          // Fixed text ends at the first NUL, or for UTF-16 at the first aligned NUL pair; fixed
          // byte fields keep every byte.
          if (c.code != kBytes) bytes = bytes.substr(0, FixedLength(bytes, c.code == kUnicode));
        }
        if (!keep) break;
        StoreBytes(c, cell, bytes);
        break;
      }
      default: Bad("column '" + name + "' has unknown type code " + std::to_string(c.code));
    }
    cell.state = CellState::Value;
  }

  static size_t FixedLength(std::string_view b, bool wide) {
    if (!wide) {
      size_t z = b.find('\0');
      return z == std::string_view::npos ? b.size() : z;
    }
    for (size_t k = 0; k + 1 < b.size(); k += 2)
      if (b[k] == 0 && b[k + 1] == 0) return k;
    // With no terminator, a trailing odd byte is dropped so UTF-16 decoding sees whole units.
    return b.size() & ~size_t(1);
  }

  void StoreBytes(const Column& c, Cell& cell, std::string_view bytes) {
    FieldType type = c.type;
    if (type == FieldType::WideString || type == FieldType::WideMemo) {
      if (bytes.size() % 2) Bad("column '" + c.raw_name + "' holds an odd number of UTF-16 bytes");
      std::u16string u(bytes.size() / 2, u'\0');
      // UTF-16 little-endian: byte 2k is the low half of unit k.
      for (size_t k = 0; k < u.size(); ++k)
        u[k] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                     (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
      std::string text = Utf16ToUtf8(u);
      cell.s = t_.Store(text);
      return;
    }
    if (StorageOf(type) == Storage::Bytes) {
      cell.s = t_.Store(bytes);
      return;
    }
    // 8-bit text in the writer's code page.
    if (known_code_page_) {
      text_.clear();
      decoder_->Append(bytes, text_);
      t_.SetText(cell, text_, bytes);
    } else {
      cell.s = t_.Store(bytes);
      // Records the cell's index, not a pointer, so DecodePending can find it again. keep
      // guarantees cell lies in t_.cells, and ReadRows already sized that vector.
      pending_.push_back(static_cast<size_t>(&cell - t_.cells.data()));
    }
  }

  // A packet without LCID: its texts are UTF-8 when all of them are valid
  // UTF-8, else GBK.
  void DecodePending() {
    // All or nothing: a single invalid pending text makes every pending text decode as GBK, so one
    // packet never mixes encodings.
    bool utf8 = true;
    for (size_t idx : pending_) {
      if (!IsValidUtf8(t_.View(t_.cells[idx].s))) {
        utf8 = false;
        break;
      }
    }
    // Valid UTF-8 texts stay as the bytes already stored.
    if (utf8) return;
    t_.code_page = 936;
    CodePageDecoder gbk(936);
    for (size_t idx : pending_) {
      Cell& cell = t_.cells[idx];
      std::string bytes(t_.View(cell.s));
      text_.clear();
      gbk.Append(bytes, text_);
      t_.SetText(cell, text_, bytes);
    }
  }

  // A column marked "not changed" holds the value of the row this one replaces.
  void ResolveNotChanged(size_t rows) {
    const size_t ncols = t_.fields.size();
    std::vector<uint32_t> replaced;
    for (size_t r = 0; r < rows; ++r) {
      for (size_t col = 0; col < ncols; ++col) {
        Cell& cell = t_.cells[r * ncols + col];
        if (cell.state != CellState::NotChanged) continue;
        // The replaced-row map is built only when some cell needs it.
        if (replaced.empty()) replaced = ReplacedRows(rows, change_log_);
        Cell value;  // null unless an older version has the value
        uint32_t x = replaced[r];
        // Walks back through older versions until it finds a value or a null. The steps bound ends
        // the walk even if the chain loops.
        for (size_t steps = 0; x != UINT32_MAX && steps < rows; ++steps) {
          const Cell& older = t_.cells[x * ncols + col];
          if (older.state == CellState::Value) {
            value = older;
            break;
          }
          if (older.state == CellState::Null) break;
          x = replaced[x];
        }
        cell = value;
      }
    }
  }

  // Precision byte, sign and scale byte, packed digits (most significant first).
  static bool BcdText(std::string_view b, std::string& out) {
    // The two header bytes are guaranteed by CheckSize. The top bit of the second byte is the sign
    // and its low 6 bits are the scale.
    int precision = static_cast<unsigned char>(b[0]);
    int sign_scale = static_cast<unsigned char>(b[1]);
    bool neg = sign_scale & 0x80;
    int scale = sign_scale & 0x3F;
    // Rejects a precision whose packed digits ((precision+1)/2 bytes) do not fit after the header.
    if (precision > 64 || static_cast<size_t>((precision + 1) / 2) > b.size() - 2) return false;
    std::string digits;
    for (int k = 0; k < precision; ++k) {
      auto byte = static_cast<unsigned char>(b[2 + k / 2]);
      int nib = (k % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
      if (nib > 9) return false;
      digits += static_cast<char>('0' + nib);
    }
    // Example: precision 5, scale 2, digits 0x12 0x34 0x50 give "12345", which becomes "123.45".
    // With precision 2, scale 4 and digits "05", the zeros padded here give "0.0005".
    if (scale > precision) digits.insert(0, static_cast<size_t>(scale - precision), '0');
    std::string ip = digits.substr(0, digits.size() - static_cast<size_t>(scale));
    std::string fp = digits.substr(digits.size() - static_cast<size_t>(scale));
    size_t nz = ip.find_first_not_of('0');
    ip = nz == std::string::npos ? "0" : ip.substr(nz);
    while (!fp.empty() && fp.back() == '0') fp.pop_back();
    out.clear();
    // A negative zero is written as "0".
    if (neg && !(ip == "0" && fp.empty())) out += '-';
    out += ip;
    if (!fp.empty()) out += "." + fp;
    return true;
  }

  Cursor in_;
  PacketTable t_;
  Layout top_;
  size_t descriptors_left_ = 0;
  int lcid_ = 0;
  bool known_code_page_ = false;
  std::vector<uint32_t> change_log_;
  std::unique_ptr<CodePageDecoder> decoder_;
  std::vector<size_t> pending_;
  std::string text_;
};

}  // namespace

// Each call uses a fresh reader, so no state carries from one packet to the next.
PacketTable ReadBinaryPacket(std::string_view packet) { return BinaryReader(packet).Run(); }

}  // namespace kx
