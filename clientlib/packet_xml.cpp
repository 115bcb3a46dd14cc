/*
 * Parses an XML data packet into a PacketTable: a UTF-8 byte-order mark is dropped, the code page
 * comes from the declared encoding, then the LCID parameter, then a UTF-8 validity check, and
 * METADATA (PARAMS, then FIELDS) is read before the rows. Rows come either from a pugixml tree of
 * the whole document or, when SplitRowData accepts the layout, from a direct scan of the ROWDATA
 * text with only the head parsed. Both paths feed RowAttribute and Convert, which turn each
 * attribute into a cell by its column's storage kind; EndRows then picks the current rows from the
 * row states and CHANGE_LOG. An XmlReader serves one Run, and the packet text must outlive it
 * because several members are views into it.
 */
#include "clientlib/packet_xml.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <unordered_map>

#include "clientlib/date_time.h"
#include "clientlib/text_codec.h"

namespace kx {

using namespace dataset_detail;

namespace {

// The encoding="..." of the XML declaration, if any.
std::string_view DeclaredEncoding(std::string_view doc) {
  // The declaration counts only if "<?xml" starts within the first 16 bytes, so a declaration-like
  // string later in the document is never taken for it.
  size_t b = doc.find("<?xml");
  if (b == std::string_view::npos || b > 16) return {};
  size_t e = doc.find("?>", b);
  if (e == std::string_view::npos) return {};
  std::string_view decl = doc.substr(b, e - b);
  size_t k = decl.find("encoding");
  if (k == std::string_view::npos) return {};
  // Either quote may open the value, and it ends at the next copy of that same character; for
  // encoding='GBK' the result is GBK.
  k = decl.find_first_of("\"'", k);
  if (k == std::string_view::npos) return {};
  size_t end = decl.find(decl[k], k + 1);
  if (end == std::string_view::npos) return {};
  return decl.substr(k + 1, end - k - 1);
}

// Without a byte above 0x7F, an '&', a tab, a CR or an LF, the attribute text needs no decoding,
// reference resolution or blank folding, so callers can use the raw bytes as they are.
bool NeedsWork(std::string_view v) {
  for (char c : v) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || c == '&' || c == '\t' || c == '\r' || c == '\n') return true;
  }
  return false;
}

class XmlReader {
 public:
  explicit XmlReader(std::string_view packet) : packet_(packet) {}

  PacketTable Run() {
    std::string_view doc = packet_;
    // Both the declaration search and the UTF-8 check at the code page choice use this view, so
    // the mark never counts as content.
    if (doc.substr(0, 3) == "\xEF\xBB\xBF") doc.remove_prefix(3);
    int declared = 0;
    std::string_view enc = DeclaredEncoding(doc);
    // declared stays 0 when no encoding is given; whatever CodePageForCharset returns is used, and
    // only a nonzero result wins the code page choice below.
    if (!enc.empty()) declared = CodePageForCharset(enc);

    // No conversions by the parser: references, white space and code pages
    // are resolved here, per field type (see DecodeText).
    const bool streamed = SplitRowData(doc);
    if (!streamed) {
      pugi::xml_parse_result res =
          xml_.load_buffer(doc.data(), doc.size(), pugi::parse_minimal, pugi::encoding_utf8);
      if (!res)
        throw EDataSetError(std::string("XML data packet does not parse: ") + res.description() +
                            " at byte " + std::to_string(res.offset));
    }
    // The document's first DATAPACKET child is taken as the root; when there is none, the error
    // names the first child, or nothing if the document is empty.
    pugi::xml_node root = xml_.child("DATAPACKET");
    if (!root) {
      pugi::xml_node first = xml_.first_child();
      throw EDataSetError(std::string("XML document is not a data packet: its root element is <") +
                          (first ? first.name() : "") + ">, not <DATAPACKET>");
    }
    pugi::xml_node meta = root.child("METADATA");
    pugi::xml_node fields = meta.child("FIELDS");
    // METADATA and FIELDS are required; PARAMS and ROWDATA may be missing, and a missing ROWDATA
    // yields a null node and so zero rows.
    if (!meta || !fields) throw EDataSetError("XML data packet has no METADATA/FIELDS");

    // Parameters come first because LCID feeds the code page choice and CHANGE_LOG must be known
    // before EndRows.
    ReadParams(meta.child("PARAMS"));
    // Precedence: the declared encoding, then the LCID's code page when that is nonzero, then
    // 65001 if the whole document is valid UTF-8, else 936.
    if (declared)
      t_.code_page = declared;
    else if (lcid_ && CodePageForLcid(lcid_))
      t_.code_page = CodePageForLcid(lcid_);
    else
      t_.code_page = IsValidUtf8(doc) ? 65001 : 936;
    // The decoder must exist before ReadFields, since DecodeName uses it for field names holding
    // bytes above 0x7F.
    decoder_ = std::make_unique<CodePageDecoder>(t_.code_page);

    ReadFields(fields);
    if (streamed)
      ReadStreamedRows();
    else
      ReadRows(root.child("ROWDATA"));
    // t_ is moved out, so a second Run would work on an emptied table.
    return std::move(t_);
  }

 private:
  // Parameters may be attributes of PARAMS or PARAM children with Name and Value; the attributes
  // are added first, then the children in document order.
  void ReadParams(pugi::xml_node params) {
    if (!params) return;
    for (pugi::xml_attribute a = params.first_attribute(); a; a = a.next_attribute())
      AddParam(a.name(), a.value());
    for (pugi::xml_node p = params.child("PARAM"); p; p = p.next_sibling("PARAM"))
      AddParam(p.attribute("Name").value(), p.attribute("Value").value());
  }

  // LCID is taken only when its trimmed value parses as an integer; anything else is silently
  // ignored. Every parameter, LCID and CHANGE_LOG included, is also kept in t_.params.
  void AddParam(std::string_view name, std::string_view raw) {
    std::string value = Unescaped(raw);
    if (name == "LCID") {
      int64_t v = 0;
      if (ParseInt64(TrimView(value), v)) lcid_ = static_cast<int>(v);
    } else if (name == "CHANGE_LOG") {
      std::string_view s = value;
      size_t i = 0;
      // Unescaped has already turned tabs, CRs and LFs into spaces, so only spaces separate the
      // numbers; " 3 1 0  5 2 0 " gives change_log_ {3,1,0,5,2,0}.
      while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        size_t b = i;
        while (i < s.size() && s[i] != ' ') ++i;
        // An empty token can only be reached after trailing spaces, which ends the list.
        if (i == b) break;
        uint32_t n = 0;
        // Parsing into uint32_t rejects a sign, a value above 4294967295 and a token with trailing
        // non-digits such as "12a".
        auto r = std::from_chars(s.data() + b, s.data() + i, n);
        if (r.ec != std::errc() || r.ptr != s.data() + i)
          throw EDataSetError("XML data packet: CHANGE_LOG holds '" +
                              std::string(s.substr(b, i - b)) + "', not a row number");
        change_log_.push_back(n);
      }
    }
    t_.params.emplace_back(std::string(name), std::move(value));
  }

  // The match ignores ASCII case; SUBTYPE distinguishes autoinc from plain i4, money from plain
  // r8, and the blob kinds of bin.hex. Other types become Unknown, and ReadFields records their
  // original fieldtype as a parameter.
  static FieldType TypeFor(std::string_view fieldtype, std::string_view subtype) {
    std::string ft = AsciiLower(fieldtype);
    std::string st = AsciiLower(subtype);
    if (ft == "string") return FieldType::String;
    if (ft == "string.uni") return FieldType::WideString;
    if (ft == "i1") return FieldType::ShortInt;
    if (ft == "i2") return FieldType::SmallInt;
    if (ft == "i4") return st == "autoinc" ? FieldType::AutoInc : FieldType::Integer;
    if (ft == "i8" || ft == "ui8") return FieldType::LargeInt;
    if (ft == "ui1") return FieldType::Byte;
    if (ft == "ui2") return FieldType::Word;
    if (ft == "ui4") return FieldType::LongWord;
    if (ft == "boolean") return FieldType::Boolean;
    if (ft == "r4") return FieldType::Single;
    if (ft == "r8") return st == "money" ? FieldType::Currency : FieldType::Float;
    if (ft == "fixed") return FieldType::Bcd;
    if (ft == "fixedfmt") return FieldType::FmtBcd;
    if (ft == "date") return FieldType::Date;
    if (ft == "time") return FieldType::Time;
    if (ft == "datetime") return FieldType::DateTime;
    if (ft == "sqldatetime") return FieldType::SqlTimeStamp;
    if (ft == "bin.hex") {
      if (st == "text") return FieldType::Memo;
      if (st == "widetext") return FieldType::WideMemo;
      if (st == "formatted") return FieldType::FmtMemo;
      if (st == "graphics") return FieldType::Graphic;
      return FieldType::Blob;
    }
    if (ft == "nested") return FieldType::DataSet;
    return FieldType::Unknown;  // kept as text
  }

  // Fields are numbered from 1 in error messages. Attribute names are matched case-sensitively, so
  // WIDTH and DECIMALS must be upper case and attrname lower case.
  void ReadFields(pugi::xml_node fields) {
    int n = 0;
    for (pugi::xml_node f = fields.child("FIELD"); f; f = f.next_sibling("FIELD")) {
      ++n;
      FieldDef d;
      std::string fieldtype;
      for (pugi::xml_attribute a = f.first_attribute(); a; a = a.next_attribute()) {
        std::string_view name = a.name();
        std::string value = Unescaped(a.value());
        if (name == "attrname")
          d.attr_name = value;
        else if (name == "fieldname")
          d.name = value;
        else if (name == "fieldtype")
          fieldtype = value;
        else if (name == "WIDTH")
          d.size = ParamInt(value, "WIDTH", n);
        else if (name == "DECIMALS")
          d.decimals = ParamInt(value, "DECIMALS", n);
        else if (name == "SUBTYPE")
          d.subtype = value;
        else if (name == "hidden" || name == "readonly" || name == "required" ||
                 name == "linkfield") {
          // Only the exact value "true" sets a flag; "True", "1" or any other value leaves it
          // clear.
          if (value == "true") {
            d.attributes |= name == "hidden"     ? kFieldHidden
                            : name == "readonly" ? kFieldReadOnly
                            : name == "required" ? kFieldRequired
                                                 : kFieldLink;
          }
        } else {
          // Attributes this reader does not recognise are kept, unescaped, as field parameters.
          d.params.emplace_back(std::string(name), value);
        }
      }
      for (pugi::xml_node p = f.child("PARAM"); p; p = p.next_sibling("PARAM"))
        d.params.emplace_back(Unescaped(p.attribute("Name").value()),
                              Unescaped(p.attribute("Value").value()));
      // attrname is required because ROW attributes are matched against it; fieldname is optional
      // and falls back to it below.
      if (d.attr_name.empty())
        throw EDataSetError("XML data packet: FIELD " + std::to_string(n) + " has no attrname");
      if (fieldtype.empty())
        throw EDataSetError("XML data packet: field '" + d.attr_name + "' has no fieldtype");
      // attr_name stays as the bytes ROW attributes use; the name is text.
      d.name = DecodeName(d.name.empty() ? d.attr_name : d.name);
      d.full_name = d.name;
      d.type = TypeFor(fieldtype, d.subtype);
      if (d.type == FieldType::Unknown) d.params.emplace_back("fieldtype", fieldtype);
      t_.fields.push_back(std::move(d));
    }
    // by_attr_ is filled only after every field is pushed, because its keys are views into
    // t_.fields' attr_name strings, which a later push could move; for a repeated attrname emplace
    // keeps the first field's index.
    if (t_.fields.empty()) throw EDataSetError("XML data packet declares no fields");
    for (size_t i = 0; i < t_.fields.size(); ++i)
      by_attr_.emplace(t_.fields[i].attr_name, static_cast<int>(i));
  }

  // ASCII names come back unchanged; others are decoded with the packet's code page.
  std::string DecodeName(const std::string& bytes) {
    if (!HasHighBytes(bytes)) return bytes;
    std::string out;
    decoder_->Append(bytes, out);
    return out;
  }

  // The trimmed value must be an integer from 0 to 0x7FFFFFFF; otherwise the error names the field
  // number and the attribute.
  static int ParamInt(std::string_view value, const char* what, int field) {
    int64_t v = 0;
    if (!ParseInt64(TrimView(value), v) || v < 0 || v > 0x7FFFFFFF)
      throw EDataSetError("XML data packet: FIELD " + std::to_string(field) + " has " + what +
                          "=\"" + std::string(value) + "\"");
    return static_cast<int>(v);
  }

  // Attributes usually come in field order: try the next field first.
  int ColumnFor(std::string_view name, int guess) const {
    if (guess >= 0 && static_cast<size_t>(guess) < attr_names_.size() &&
        attr_names_[static_cast<size_t>(guess)] == name)
      return guess;
    auto it = by_attr_.find(name);
    return it == by_attr_.end() ? -1 : it->second;
  }

  // pugixml names are NUL-terminated, so a shorter name such as "R" stops at its NUL before later
  // bytes are read, and only the exact name ROW matches.
  static bool IsRow(pugi::xml_node n) {
    const char* name = n.name();
    return name[0] == 'R' && name[1] == 'O' && name[2] == 'W' && name[3] == '\0';
  }

  // rows_bound only sizes reservations; the storage kind and attribute name of each column are
  // cached here so the per-cell code indexes vectors instead of going through FieldDef.
  void BeginRows(size_t rows_bound) {
    storage_.clear();
    for (const FieldDef& f : t_.fields) storage_.push_back(StorageOf(f.type));
    attr_names_.clear();
    for (const FieldDef& f : t_.fields) attr_names_.emplace_back(f.attr_name);
    statuses_.reserve(rows_bound);
    // Cells are one flat array: row r, column c is cells[r * ncols + c].
    t_.cells.reserve(rows_bound * t_.fields.size());
    t_.arena.reserve(packet_.size() / 2);
  }

  // One ROW's attribute: a field's value or its RowState.
  void RowAttribute(Cell* base, std::string_view name, std::string_view value, int& guess,
                    uint8_t& status) {
    int col = ColumnFor(name, guess);
    if (col < 0) {
      // RowState is read only when no field has that attrname; any other unknown attribute is
      // ignored.
      if (name == "RowState") status = RowState(value, statuses_.size());
      return;
    }
    guess = col + 1;
    // statuses_ grows only when a row ends, so its size is the 0-based index of the row being
    // filled.
    Convert(base[col], static_cast<size_t>(col), value, statuses_.size());
  }

  // The returned pointer is used only until the row ends, since the next NewRow may reallocate the
  // cells.
  Cell* NewRow() {
    const size_t ncols = t_.fields.size();
    t_.cells.resize(t_.cells.size() + ncols);
    return &t_.cells[statuses_.size() * ncols];
  }

  void EndRows() {
    // Both counts start as the number of ROW elements read; SelectRows is then given the order
    // CurrentRowOrder derives from the statuses and the change log.
    t_.physical_rows = statuses_.size();
    t_.rows = statuses_.size();
    SelectRows(t_, CurrentRowOrder(statuses_, change_log_));
  }

  void ReadRows(pugi::xml_node rowdata) {
    // Children of ROWDATA bound the row count (counting them touches only
    // the parser's nodes, not the document text).
    size_t children = 0;
    // Non-ROW children are counted too, so this is an upper bound on the rows, enough for
    // reserving.
    for (pugi::xml_node r = rowdata.first_child(); r; r = r.next_sibling()) ++children;
    BeginRows(children);
    for (pugi::xml_node r = rowdata.first_child(); r; r = r.next_sibling()) {
      if (!IsRow(r)) continue;
      Cell* base = NewRow();
      uint8_t status = 0;
      // Each row starts with status 0 (used when it has no RowState) and with its first attribute
      // guessed to be column 0.
      int guess = 0;
      for (pugi::xml_attribute a = r.first_attribute(); a; a = a.next_attribute())
        RowAttribute(base, a.name(), a.value(), guess, status);
      statuses_.push_back(status);
    }
    EndRows();
  }

  // Most packets are <DATAPACKET><METADATA>…</METADATA><ROWDATA> followed by
  // plain <ROW a="v" …/> elements and the closing tags. Then only the part
  // before ROWDATA is parsed into a tree and the rows are read straight from
  // the text, which saves the tree's nodes for every value. Anything else
  // (comments, nested rows, other spacing, bytes above 0x7F in names, text
  // after the packet) returns false and the whole document is parsed as
  // before, so errors and results do not depend on which way was taken.
  bool SplitRowData(std::string_view doc) {
    // Only the first "<ROWDATA" is considered, and it must be followed directly by '>' or "/>";
    // attributes or a space there make the whole document go through the full parse.
    size_t cut = doc.find("<ROWDATA");
    if (cut == std::string_view::npos) return false;
    size_t p = cut + 8;
    size_t body_begin, body_end;
    if (doc.substr(p, 1) == ">") {
      body_begin = p + 1;
      // The last "</ROWDATA>" closes the body, and only blanks and "</DATAPACKET>" may follow it,
      // checked below.
      size_t close = doc.rfind("</ROWDATA>");
      if (close == std::string_view::npos || close < body_begin) return false;
      body_end = close;
      p = close + 10;
    } else if (doc.substr(p, 2) == "/>") {
      body_begin = body_end = p + 2;
      p = body_end;
    } else {
      return false;
    }
    p = SkipBlanks(doc, p);
    if (doc.substr(p, 13) != "</DATAPACKET>") return false;
    // Nothing but blanks may follow the closing DATAPACKET tag.
    if (SkipBlanks(doc, p + 13) != doc.size()) return false;
    std::string_view body = doc.substr(body_begin, body_end - body_begin);
    size_t rows = 0;
    // A dry run with callbacks that do nothing but count rows checks the whole body's syntax
    // before anything is committed, and supplies the bound for reserving.
    if (!WalkRows(
            body, [] { return static_cast<Cell*>(nullptr); },
            [](Cell*, std::string_view, std::string_view) {},
                  [&](Cell*) { ++rows; }))
      return false;
    // The head must be exactly one DATAPACKET element that the added end tag
    // closes, so ROWDATA sat directly in it.
    std::string head(doc.substr(0, cut));
    head += "</DATAPACKET>";
    if (!xml_.load_buffer(head.data(), head.size(), pugi::parse_minimal, pugi::encoding_utf8))
      return false;
    int elements = 0;
    // Exactly one element may stand at top level; comments, processing instructions and the
    // declaration are not elements and do not count.
    for (pugi::xml_node n = xml_.first_child(); n; n = n.next_sibling())
      if (n.type() == pugi::node_element) ++elements;
    if (elements != 1 || !xml_.child("DATAPACKET")) return false;
    // row_text_ is a view into the caller's packet text, which must stay alive until Run ends.
    row_text_ = body;
    row_bound_ = rows;
    return true;
  }

  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  static size_t SkipBlanks(std::string_view s, size_t i) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    return i;
  }

  // Names are ASCII letters, digits, '_', '-' and '.', so any other byte in an attribute name
  // sends the document to the full parse.
  static bool NameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  }
  static bool NameChar(char c) {
    return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  }

  // Blanks and <ROW name="value" …/> elements, nothing else; values hold no
  // '<' and no NUL. Calls begin() per row, attr(row, name, value) per
  // attribute and end(row) after each row.
  template <typename Begin, typename Attr, typename End>
  static bool WalkRows(std::string_view body, Begin begin, Attr attr, End end) {
    // Returns false at the first deviation: "<ROWS" fails because an attribute needs a blank
    // before it, while "<ROW/>" is an empty row; references in values are left for Convert to
    // resolve.
    const size_t n = body.size();
    size_t i = 0;
    for (;;) {
      i = SkipBlanks(body, i);
      if (i == n) return true;
      if (body.substr(i, 4) != "<ROW") return false;
      i += 4;
      auto* row = begin();
      for (;;) {
        size_t blank = i;
        i = SkipBlanks(body, i);
        if (i + 1 < n && body[i] == '/' && body[i + 1] == '>') {
          i += 2;
          break;
        }
        // A blank must separate attributes, so a="1"b="2" is rejected here.
        if (i == blank || i == n || !NameStart(body[i])) return false;
        size_t nb = i;
        while (i < n && NameChar(body[i])) ++i;
        std::string_view name = body.substr(nb, i - nb);
        // '=' must follow the name directly and the quote must follow '='; spacing around '=' is
        // left to the full parser.
        if (i + 1 >= n || body[i] != '=' || (body[i + 1] != '"' && body[i + 1] != '\''))
          return false;
        const char quote = body[i + 1];
        i += 2;
        size_t e = body.find(quote, i);
        if (e == std::string_view::npos) return false;
        std::string_view value = body.substr(i, e - i);
        // '>' is allowed inside a value, but '<' or a NUL sends the document to the full parse.
        if (std::memchr(value.data(), '<', value.size()) ||
            std::memchr(value.data(), '\0', value.size()))
          return false;
        i = e + 1;
        attr(row, name, value);
      }
      end(row);
    }
  }

  void ReadStreamedRows() {
    BeginRows(row_bound_);
    uint8_t status = 0;
    int guess = 0;
    // The result is not checked, since the dry run in SplitRowData already accepted this same
    // text.
    WalkRows(
        row_text_,
        [&] {
          // begin resets the row's status and column guess that the attribute callback updates.
          status = 0;
          guess = 0;
          return NewRow();
        },
        [&](Cell* base, std::string_view name, std::string_view value) {
          RowAttribute(base, name, value, guess, status);
        },
        [&](Cell*) { statuses_.push_back(status); });
    EndRows();
  }

  // The trimmed value must be an integer from 0 to 255; the error gives the row counted from 1.
  uint8_t RowState(std::string_view v, size_t row) const {
    int64_t s = 0;
    if (!ParseInt64(TrimView(v), s) || s < 0 || s > 255)
      throw EDataSetError("XML data packet, row " + std::to_string(row + 1) + ": RowState \"" +
                          std::string(v) + "\" is not a row status");
    return static_cast<uint8_t>(s);
  }

  [[noreturn]] void Bad(size_t col, size_t row, std::string_view text, const char* what) const {
    // At most 64 bytes of the offending text go into the message.
    std::string shown(text.substr(0, 64));
    throw EDataSetError("XML data packet, row " + std::to_string(row + 1) + ", field '" +
                        t_.fields[col].name + "': '" + shown + "' is not " + what);
  }

  // Resolves references and attribute white space (a literal tab, CR or LF
  // is a blank); raw byte runs go through `run` and references are Unicode.
  template <typename RunFn>
  void Unescape(std::string_view in, std::string& out, RunFn run) {
    // pending gathers raw bytes between references and flush hands them to run before a
    // reference's text is written, so the output keeps the input's order.
    size_t i = 0;
    std::string pending;
    auto flush = [&] {
      if (!pending.empty()) {
        run(pending, out);
        pending.clear();
      }
    };
    // A high surrogate is held until the next item: a low surrogate reference completes it,
    // anything else turns it into U+FFFD.
    char32_t high = 0;  // a high surrogate waiting for its low half
    while (i < in.size()) {
      char c = in[i];
      if (c != '&') {
        if (high) {
          AppendUtf8(out, 0xFFFD);
          high = 0;
        }
        if (c == '\r') {
          pending += ' ';
          // A CR LF pair folds into one space, as does a lone CR, LF or tab.
          i += (i + 1 < in.size() && in[i + 1] == '\n') ? 2 : 1;
        } else if (c == '\n' || c == '\t') {
          pending += ' ';
          ++i;
        } else {
          pending += c;
          ++i;
        }
        continue;
      }
      flush();
      size_t semi = in.find(';', i);
      // At most 12 bytes from '&' to ';' are allowed, so "&amp;" (4) passes and a longer name or
      // number is rejected.
      if (semi == std::string_view::npos || semi - i > 12) throw BadReference(in);
      std::string_view ent = in.substr(i + 1, semi - i - 1);
      i = semi + 1;
      char32_t cp;
      if (ent == "lt")
        cp = '<';
      else if (ent == "gt")
        cp = '>';
      else if (ent == "amp")
        cp = '&';
      else if (ent == "quot")
        cp = '"';
      else if (ent == "apos")
        cp = '\'';
      else if (ent.size() >= 2 && ent[0] == '#') {
        uint32_t v = 0;
        bool hex = ent[1] == 'x' || ent[1] == 'X';
        const char* b = ent.data() + (hex ? 2 : 1);
        const char* e = ent.data() + ent.size();
        auto r = std::from_chars(b, e, v, hex ? 16 : 10);
        // The number must fill the whole reference, have at least one digit and be at most
        // 0x10FFFF; "&#x;" fails because b equals e.
        if (r.ec != std::errc() || r.ptr != e || b == e || v > 0x10FFFF) throw BadReference(in);
        cp = v;
      } else {
        throw BadReference(in);
      }
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (high) AppendUtf8(out, 0xFFFD);
        high = cp;
        continue;
      }
      if (cp >= 0xDC00 && cp <= 0xDFFF) {
        // &#xD83D;&#xDE00; gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (high)
          AppendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00));
        else
          AppendUtf8(out, 0xFFFD);
        high = 0;
        continue;
      }
      if (high) {
        AppendUtf8(out, 0xFFFD);
        high = 0;
      }
      AppendUtf8(out, cp);
    }
    if (high) AppendUtf8(out, 0xFFFD);
    flush();
  }

  // Returns the exception so callers can write throw BadReference(...).
  EDataSetError BadReference(std::string_view in) const {
    return EDataSetError("XML data packet: bad character reference in \"" +
                         std::string(in.substr(0, 64)) + "\"");
  }

  // Attribute text for metadata and numbers (ASCII in practice).
  std::string Unescaped(std::string_view v) {
    // Raw runs are appended unchanged, without code page decoding, which is why DecodeName still
    // decodes field names afterwards.
    if (!NeedsWork(v)) return std::string(v);
    std::string out;
    Unescape(v, out, [](const std::string& run, std::string& o) { o += run; });
    return out;
  }

  // Whether a value is plain text (no reference, no white space to
  // normalise) and, for a UTF-8 packet, valid UTF-8.
  bool IsPlain(std::string_view value) const {
    // Bytes below 0x20 (tab, CR and LF included) and '&' are never plain; under any code page
    // other than 65001 a byte above 0x7F is not plain either, since it needs decoding.
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    const unsigned char* end = p + value.size();
    const bool utf8 = t_.code_page == 65001;
    for (;;) {
      if (p == end) return true;
      unsigned c = *p;
      if (c >= 0x20 && c < 0x80 && c != '&') {
        ++p;
        continue;
      }
      if (c < 0x80 || !utf8) return false;
      // One UTF-8 sequence, checked as IsValidUtf8 does.
      int len;
      unsigned cp;
      if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
      } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
      } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
      } else
        return false;
      if (end - p < len) return false;
      for (int k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (p[k] & 0x3F);
      }
      static const unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      // kMin rejects overlong forms: C0 80 gives cp 0, below 0x80, so it is not plain; surrogates
      // and values above 0x10FFFF are rejected too.
      if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      p += len;
    }
  }

  void Convert(Cell& cell, size_t col, std::string_view value, size_t row) {
    const FieldDef& f = t_.fields[col];
    // Storage None leaves the cell untouched.
    Storage st = storage_[col];
    if (st == Storage::None) return;
    if (st == Storage::Text) {
      // Plain text is stored as is, skipping both Unescape passes.
      if (IsPlain(value)) {
        cell.s = t_.Store(value);
        cell.state = CellState::Value;
        return;
      }
      std::string_view v = value;
      text_.clear();
      Unescape(v, text_,
               [&](const std::string& run, std::string& out) { decoder_->Append(run, out); });
      // Only bytes above 0x7F can decode to something else: then the
      // packet's own bytes are kept too (references written as UTF-8).
      if (HasHighBytes(v)) {
        raw_.clear();
        Unescape(v, raw_, [](const std::string& run, std::string& out) { out += run; });
        // SetText receives the decoded text and the packet's bytes with only references and blanks
        // resolved.
        t_.SetText(cell, text_, raw_);
      } else {
        t_.SetText(cell, text_, text_);
      }
      return;
    }
    // "-42" takes this path: neg is set, u becomes 42 and the cell holds -42; a '+', blanks, a
    // reference or more than 18 digits fall through to the general parse below.
    if (st == Storage::Int) {
      // The common case: plain decimal digits.
      const char* p = value.data();
      const char* end = p + value.size();
      bool neg = p != end && *p == '-';
      if (neg) ++p;
      uint64_t u = 0;
      const char* b = p;
      // The 18-digit cap keeps u at most 999999999999999999, below 2^63, so neither the
      // accumulation nor the negation can overflow.
      while (p != end && *p >= '0' && *p <= '9' && p - b < 18)
        u = u * 10 + static_cast<uint64_t>(*p++ - '0');
      if (p == end && p != b) {
        int64_t i = neg ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
        if (!IntFits(f.type, i)) Bad(col, row, value, "in the range of the field's type");
        cell.i = i;
        cell.state = CellState::Value;
        return;
      }
    }
    std::string_view v = value;
    std::string_view s = v;
    std::string unesc;
    // Only values with a reference are unescaped; anything else is handed to the parsers as it is.
    if (v.find('&') != std::string_view::npos) {
      unesc = Unescaped(v);
      s = unesc;
    }
    switch (st) {
      case Storage::Int: {
        int64_t i;
        if (!ParseInt64(TrimView(s), i)) Bad(col, row, s, "an integer");
        if (!IntFits(f.type, i)) Bad(col, row, s, "in the range of the field's type");
        cell.i = i;
        break;
      }
      case Storage::Bool: {
        std::string_view b = TrimView(s);
        // Only the first trimmed character counts: "true", "Yes" and "1" are true, while "0",
        // "false" and the empty string are false, and no value is an error.
        cell.i =
            !b.empty() && (b[0] == 'T' || b[0] == 't' || b[0] == 'Y' || b[0] == 'y' || b[0] == '1');
        break;
      }
      case Storage::Float: {
        double d;
        if (!ParseFloatText(TrimView(s), d)) Bad(col, row, s, "a number");
        // A Single value is rounded through float so it keeps only float precision.
        cell.d = f.type == FieldType::Single ? static_cast<double>(static_cast<float>(d)) : d;
        break;
      }
      case Storage::Bcd: {
        std::string_view b = TrimView(s);
        double probe;
        // probe is used only to validate the text; exponent forms are refused, and the cell keeps
        // normalised decimal text rather than a double.
        if (!ParseDecimal(b, probe) || b.find_first_of("eE") != std::string_view::npos)
          Bad(col, row, s, "a decimal number");
        cell.s = t_.Store(NormalizeBcd(b));
        break;
      }
      case Storage::Date: {
        double d;
        // The field's type selects which date, time or date-time form the text must have.
        if (!ParsePacketDateTime(TrimView(s), DateTimeKindOf(f.type), d)) Bad(col, row, s, "a valid date or time");
        cell.d = d;
        break;
      }
      case Storage::Bytes: {
        std::string bytes;
        if (!Base64Decode(s, bytes)) Bad(col, row, s, "base64 data");
        cell.s = t_.Store(bytes);
        break;
      }
      // Other storage kinds leave the cell as it was, without marking it as holding a value.
      default: return;
    }
    cell.state = CellState::Value;
  }

  static bool HasHighBytes(std::string_view v) {
    for (char c : v)
      if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
  }

  // Numbers as the writers put them, plus INF/NAN for values that are not finite.
  static bool ParseFloatText(std::string_view s, double& d) {
    // A value that is not a plain decimal may still be inf, +inf or -inf in any case, or nan or
    // -nan, both giving the same NaN.
    if (ParseDecimal(s, d)) return true;
    std::string l = AsciiLower(s);
    if (l == "inf" || l == "+inf") {
      d = HUGE_VAL;
      return true;
    }
    if (l == "-inf") {
      d = -HUGE_VAL;
      return true;
    }
    if (l == "nan" || l == "-nan") {
      d = std::nan("");
      return true;
    }
    return false;
  }

  // "-007.2500" becomes "-7.25", ".5" becomes "0.5", "12." becomes "12", and "-0.00" becomes "0",
  // so no negative zero is produced.
  static std::string NormalizeBcd(std::string_view b) {
    bool neg = !b.empty() && b[0] == '-';
    if (!b.empty() && (b[0] == '-' || b[0] == '+')) b.remove_prefix(1);
    size_t dot = b.find('.');
    std::string_view ip = b.substr(0, dot);
    std::string_view fp = dot == std::string_view::npos ? std::string_view() : b.substr(dot + 1);
    while (ip.size() > 1 && ip[0] == '0') ip.remove_prefix(1);
    while (!fp.empty() && fp.back() == '0') fp.remove_suffix(1);
    std::string out;
    std::string digits(ip.empty() ? "0" : ip);
    if (neg && !(digits == "0" && fp.empty())) out += '-';
    out += digits;
    if (!fp.empty()) {
      out += '.';
      out += fp;
    }
    return out;
  }

  static bool Base64Decode(std::string_view in, std::string& out) {
    static int8_t table[256];
    // The lookup table is filled once, on the first call; characters outside the alphabet keep -1.
    static bool ready = [] {
      std::memset(table, -1, sizeof table);
      const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      for (int k = 0; k < 64; ++k) table[static_cast<unsigned char>(a[k])] = static_cast<int8_t>(k);
      return true;
    }();
    (void)ready;
    out.reserve(in.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : in) {
      // Whitespace is skipped anywhere; after a '=' every further data character fails, but the
      // number of '=' is not checked.
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      if (c == '=') {
        padding = true;
        continue;
      }
      int8_t v = table[static_cast<unsigned char>(c)];
      if (v < 0 || padding) return false;
      // acc keeps shifting left and its high bits fall off the uint32_t, but only the low bits are
      // ever read when a byte is taken out.
      acc = (acc << 6) | static_cast<uint32_t>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out += static_cast<char>((acc >> bits) & 0xFF);
      }
    }
    // Fewer than 6 leftover bits means no whole character was left unused: "TWE=" gives 18 bits,
    // two bytes and 2 left, so true; a lone "T" gives 6 bits, no byte, so false.
    return bits < 6;
  }

  // A view into the caller's packet; row_text_ and the streamed values point into it.
  std::string_view packet_;
  pugi::xml_document xml_;
  PacketTable t_;
  int lcid_ = 0;
  std::vector<uint32_t> change_log_;
  std::unique_ptr<CodePageDecoder> decoder_;
  // Keys are views into t_.fields' attr_name strings, so t_.fields must not change once this is
  // filled.
  std::unordered_map<std::string_view, int> by_attr_;
  std::vector<Storage> storage_;
  std::vector<std::string_view> attr_names_;
  // A row's status is pushed only when the row ends, so the size also indexes the row being
  // filled.
  std::vector<uint8_t> statuses_;  // one per row read
  std::string_view row_text_;      // inside <ROWDATA> when the rows are streamed
  size_t row_bound_ = 0;
  // Scratch buffers reused by every Convert call, so text values do not allocate new strings each
  // time.
  std::string text_, raw_;
};

}  // namespace

// A fresh reader per call, as Run empties the reader's table.
PacketTable ReadXmlPacket(std::string_view packet) { return XmlReader(packet).Run(); }

}  // namespace kx
