/*
 * Builds client datasets and writes them as XML data packets. PacketBuilder collects field
 * definitions first, then opens its TClientDataSet on the first row, XML request or dataset
 * request, after which AddField throws. Each row is appended from PacketValue variants and posted,
 * or cancelled if assigning any value throws. DataSetToXml writes a METADATA section of FIELD
 * elements, with XML-safe attribute names made unique, and then one ROW element per row. Each ROW
 * carries only cells that hold a value, escaped, base64-encoded or padded by storage kind.
 */
#include "clientlib/packet_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "clientlib/date_time.h"
#include "clientlib/text_codec.h"

namespace kx {

using namespace dataset_detail;

// The variant index picks the setter: 0 clears the field, then int64, double, bool and string.
void PacketValue::AssignTo(TField& field) const {
  switch (v_.index()) {
    case 0: field.Clear(); break;
    case 1: field.SetAsInt64(std::get<int64_t>(v_)); break;
    case 2: field.SetAsFloat(std::get<double>(v_)); break;
    case 3: field.SetAsBoolean(std::get<bool>(v_)); break;
    case 4: field.SetAsString(std::get<std::string>(v_)); break;
  }
}

PacketBuilder::PacketBuilder() = default;
PacketBuilder::~PacketBuilder() = default;

PacketBuilder& PacketBuilder::AddField(std::string name, FieldType type, int size, int decimals) {
  FieldDef d;
  d.name = std::move(name);
  d.type = type;
  d.size = size;
  d.decimals = decimals;
  // Currency and AutoInc carry their kind in the subtype, as the XML form expects.
  if (type == FieldType::Currency) d.subtype = "Money";
  if (type == FieldType::AutoInc) d.subtype = "Autoinc";
  return AddField(std::move(d));
}

PacketBuilder& PacketBuilder::AddField(FieldDef def) {
  if (ds_.Active()) throw EDataSetError("PacketBuilder: fields must come before the rows");
  // Rejects fields with no storage early, so they never reach CreateDataSet.
  if (StorageOf(def.type) == Storage::None)
    throw EDataSetError("PacketBuilder: field '" + def.name +
                        "' has a type the XML form cannot hold");
  fields_.push_back(std::move(def));
  return *this;
}

void PacketBuilder::Open() {
  // Opening is lazy and happens once; the field list is frozen from then on.
  if (!ds_.Active()) ds_.CreateDataSet(fields_);
}

void PacketBuilder::AddRow(const std::vector<PacketValue>& values) {
  Open();
  if (values.size() != fields_.size())
    throw EDataSetError("PacketBuilder: a row of " + std::to_string(values.size()) +
                        " values for " + std::to_string(fields_.size()) + " fields");
  ds_.Append();
  try {
    // Values are assigned by position, so values[k] goes to field k. A failed setter cancels the
    // appended record so no half-filled row is posted.
    for (size_t k = 0; k < values.size(); ++k) values[k].AssignTo(ds_.Fields(static_cast<int>(k)));
  } catch (...) {
    ds_.Cancel();
    throw;
  }
  ds_.Post();
}

size_t PacketBuilder::RowCount() const { return static_cast<size_t>(ds_.RecordCount()); }

std::string PacketBuilder::ToXml() {
  Open();
  return DataSetToXml(ds_);
}

TClientDataSet& PacketBuilder::DataSet() {
  Open();
  return ds_;
}

namespace {

// Writes a three-digit decimal character reference, so 9 becomes "&#009;". It is used only for
// bytes below 0x20.
void Append3(std::string& out, unsigned v) {
  out += "&#";
  out += static_cast<char>('0' + v / 100 % 10);
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
  out += ';';
}

// Attribute text: markup characters and control characters as references;
// `wide` also writes every character above 0x7F as a reference, as the
// "string.uni" type expects.
void AppendEscaped(std::string& out, std::string_view text, bool wide) {
  std::string fixed;
  // Invalid input is converted first, because the decoding below assumes complete UTF-8 sequences.
  if (!IsValidUtf8(text)) {
    fixed = CodePageToUtf8(text, 65001);
    text = fixed;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += "&apos;"; continue;
      default: break;
    }
    if (c < 0x20) {
      Append3(out, c);
    } else if (c >= 0x80 && wide) {
      // Text is valid UTF-8 here: decode one sequence.
      char32_t cp;
      size_t len;
      if (c >= 0xF0) {
        cp = c & 0x07;
        len = 4;
      } else if (c >= 0xE0) {
        cp = c & 0x0F;
        len = 3;
      } else {
        cp = c & 0x1F;
        len = 2;
      }
      // Example: C3 A9 gives 0x03<<6 | 0x29 = 233, written as "&#233;".
      for (size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      i += len - 1;
      out += "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";";
    } else {
      out += static_cast<char>(c);
    }
  }
}

void AppendBase64(std::string& out, std::string_view bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  // Each full 3-byte group becomes four characters; the tail is handled below.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  // One leftover byte gives two characters and "==", and two give three characters and "=". For
  // example, "M" (0x4D) encodes as "TQ==".
  if (i < bytes.size()) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? a[(v >> 6) & 63] : '=';
    out += '=';
  }
}

// Shortest text that reads back as the same value.
void AppendNumber(std::string& out, double v, bool single) {
  if (std::isnan(v)) {
    out += "NAN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "INF" : "-INF";
    return;
  }
  char buf[64];
  // to_chars without a precision writes the shortest round-trip form. Casting to float first means
  // a Single holding 0.1f prints as "0.1", not its full double expansion.
  auto r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                  : std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// nullptr means the type has no XML form; DataSetToXml then skips the field.
const char* XmlType(const FieldDef& f, std::string& subtype) {
  subtype.clear();
  switch (f.type) {
    case FieldType::String:
    case FieldType::Unknown: subtype = f.subtype; return "string";
    case FieldType::WideString: subtype = f.subtype; return "string.uni";
    case FieldType::ShortInt: return "i1";
    case FieldType::SmallInt: return "i2";
    case FieldType::Integer: return "i4";
    case FieldType::AutoInc: subtype = "Autoinc"; return "i4";
    case FieldType::LargeInt: return "i8";
    case FieldType::Byte: return "ui1";
    case FieldType::Word: return "ui2";
    case FieldType::LongWord: return "ui4";
    case FieldType::Boolean: return "boolean";
    case FieldType::Float: return "r8";
    case FieldType::Single: return "r4";
    case FieldType::Currency: subtype = "Money"; return "r8";
    case FieldType::Bcd: return "fixed";
    case FieldType::FmtBcd: return "fixedFMT";
    case FieldType::Date: return "date";
    case FieldType::Time: return "time";
    case FieldType::DateTime: return "dateTime";
    case FieldType::SqlTimeStamp: return "SQLdateTime";
    case FieldType::Memo: subtype = "Text"; return "bin.hex";
    case FieldType::WideMemo: subtype = "WideText"; return "bin.hex";
    case FieldType::FmtMemo: subtype = "Formatted"; return "bin.hex";
    case FieldType::Graphic: subtype = "Graphics"; return "bin.hex";
    case FieldType::Blob:
    case FieldType::Bytes:
    case FieldType::VarBytes: subtype = "Binary"; return "bin.hex";
    default: return nullptr;
  }
}

// An XML name for the ROW attribute: characters other than letters, digits,
// '_', '-', '.' become '_' (the real name then goes into "fieldname").
std::string AttrNameFor(const std::string& field_name, std::set<std::string>& used) {
  // Example: "Unit Price" becomes "Unit_Price" and "2nd" becomes "_2nd". Bytes of 0x80 and above
  // are kept as they are.
  const std::string name = IsValidUtf8(field_name) ? field_name : CodePageToUtf8(field_name, 65001);
  std::string a;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.' || u >= 0x80;
    a += ok ? c : '_';
  }
  if (a.empty() || (a[0] >= '0' && a[0] <= '9') || a[0] == '-' || a[0] == '.') a.insert(0, "_");
  // Renamed so a field cannot take the attribute name "RowState".
  if (a == "RowState") a = "_RowState";
  std::string base = a;
  // Uniqueness ignores ASCII case: a second "id" beside "ID" becomes "id_2", then "id_3".
  for (int n = 2; used.count(AsciiLower(a)); ++n) a = base + "_" + std::to_string(n);
  used.insert(AsciiLower(a));
  return a;
}

}  // namespace

std::string DataSetToXml(const TClientDataSet& ds) {
  if (!ds.Active()) throw EDataSetError("Cannot write a closed dataset as a data packet");
  const PacketTable& t = ds.table_;
  const size_t ncols = t.fields.size();

  struct Out {
    size_t col;
    std::string attr;
    bool wide;
  };
  std::vector<Out> cols;
  std::set<std::string> used;
  std::string xml;
  // Only a capacity guess, based on the arena size and about 12 bytes per cell.
  xml.reserve(256 + t.arena.size() * 2 + t.rows * ncols * 12);
  xml +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  "
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
  for (size_t c = 0; c < ncols; ++c) {
    const FieldDef& f = t.fields[c];
    std::string subtype;
    const char* type = XmlType(f, subtype);
    if (!type) continue;
    Out o{c, AttrNameFor(f.name, used),
          f.type == FieldType::WideString || f.type == FieldType::WideMemo};
    xml += "<FIELD attrname=\"";
    AppendEscaped(xml, o.attr, false);
    xml += "\"";
    // The real name is written only when the attribute name had to differ from it.
    if (o.attr != f.name) {
      xml += " fieldname=\"";
      AppendEscaped(xml, f.name, false);
      xml += "\"";
    }
    xml += " fieldtype=\"";
    xml += type;
    xml += "\"";
    if (f.attributes & kFieldReadOnly) xml += " readonly=\"true\"";
    if (f.attributes & kFieldRequired) xml += " required=\"true\"";
    if (f.attributes & kFieldHidden) xml += " hidden=\"true\"";
    if (f.attributes & kFieldLink) xml += " linkfield=\"true\"";
    if (!subtype.empty()) {
      xml += " SUBTYPE=\"";
      AppendEscaped(xml, subtype, false);
      xml += "\"";
    }
    int width = f.size;
    // With no declared width, a string field takes its longest stored length, at least 1 and
    // doubled for wide strings.
    if (width <= 0 && (f.type == FieldType::String || f.type == FieldType::WideString ||
                       f.type == FieldType::Unknown)) {
      size_t longest = 1;
      for (size_t r = 0; r < t.rows; ++r) {
        const Cell& cell = t.cells[r * ncols + c];
        if (cell.state == CellState::Value) longest = std::max<size_t>(longest, cell.s.len);
      }
      width = static_cast<int>(
          std::min<size_t>(longest * (f.type == FieldType::WideString ? 2 : 1), 0x7FFFFFFF));
    }
    Storage st = StorageOf(f.type);
    if (width > 0 && (st == Storage::Text || st == Storage::Bytes || st == Storage::Bcd))
      xml += " WIDTH=\"" + std::to_string(width) + "\"";
    if ((f.type == FieldType::Bcd || f.type == FieldType::FmtBcd))
      xml += " DECIMALS=\"" + std::to_string(f.decimals) + "\"";
    xml += "/>";
    cols.push_back(std::move(o));
  }
  if (cols.empty()) throw EDataSetError("The dataset has no field the XML form can hold");
  xml += "</FIELDS><PARAMS LCID=\"2052\"/></METADATA><ROWDATA>";
  for (size_t r = 0; r < t.rows; ++r) {
    xml += "<ROW";
    for (const Out& o : cols) {
      const Cell& cell = t.cells[r * ncols + o.col];
      // Null and not-changed cells are left out of the row entirely.
      if (cell.state != CellState::Value) continue;
      const FieldDef& f = t.fields[o.col];
      xml += ' ';
      xml += o.attr;
      xml += "=\"";
      switch (StorageOf(f.type)) {
        case Storage::Int: xml += std::to_string(cell.i); break;
        case Storage::Bool: xml += cell.i ? "TRUE" : "FALSE"; break;
        case Storage::Float: AppendNumber(xml, cell.d, f.type == FieldType::Single); break;
        case Storage::Bcd: {
          std::string_view v = t.View(cell.s);
          xml += v;
          size_t dot = v.find('.');
          size_t have = dot == std::string_view::npos ? 0 : v.size() - dot - 1;
          // All scale digits, as the form writes them (a BCD scale is at most 64).
          size_t scale = static_cast<size_t>(std::clamp(f.decimals, 0, 64));
          // Pads to the declared scale, so with DECIMALS 2, "3.5" becomes "3.50" and "7" becomes
          // "7.00".
          if (have < scale) {
            if (dot == std::string_view::npos) xml += '.';
            xml.append(scale - have, '0');
          }
          break;
        }
        case Storage::Date: AppendPacketDateTime(xml, DateTimeKindOf(f.type), cell.d); break;
        case Storage::Text: AppendEscaped(xml, t.View(cell.s), o.wide); break;
        case Storage::Bytes: AppendBase64(xml, t.View(cell.s)); break;
        case Storage::None: break;
      }
      xml += '"';
    }
    xml += "/>";
  }
  xml += "</ROWDATA></DATAPACKET>";
  return xml;
}

}  // namespace kx
