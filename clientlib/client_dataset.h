// The client dataset: the in-memory table a data packet is loaded into.
//
// A packet (the XML datapacket form or the binary form, told apart by their
// first bytes) becomes a table of typed columns and the packet's current rows
// in packet order. Callers read the current record's fields by name (names
// compared without regard to ASCII case), move through the records, sort them
// with an ascending index, hide some with a filter and append rows that exist
// only in this copy.
//
// Texts are UTF-8 inside. 8-bit texts of a packet are decoded from the
// packet's code page (declared encoding, else LCID, else UTF-8 when the whole
// packet is valid UTF-8 and GBK otherwise); `TField::AsBytes` keeps the bytes
// exactly as the packet held them.
//
// Date-time values are doubles: days since 1899-12-30, time of day as the
// fraction (for days before that date the fraction still counts forward).
//
// Nested tables are read (to get past them) but not kept: the nested column
// is listed with type `FieldType::DataSet` and reads as null. The children of
// an ADT column are ordinary columns, reachable by their own name and by
// "Adt.Child"; the ADT column itself reads as null.
#pragma once

#include "clientlib/dataset_rows.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kx {

enum class DataSetState { Inactive, Browse, Edit, Insert };

class TClientDataSet;

// A column of a dataset, reading and writing the current record's value.
class TField {
 public:
  const std::string& FieldName() const;
  const std::string& FullName() const;
  FieldType DataType() const;
  int Size() const;
  const FieldDef& Def() const;
  int Index() const { return index_; }

  bool IsNull() const;
  std::string AsString() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  double AsCurrency() const;  // rounded to 4 decimals
  double AsDateTime() const;
  bool AsBoolean() const;
  // Texts: the bytes as the packet held them (before code-page decoding);
  // blobs and bytes: their bytes; other types: AsString().
  std::string AsBytes() const;

  // Setters work while the dataset is appending or editing a record.
  void SetAsString(std::string_view value);
  void SetAsInteger(int32_t value) { SetAsInt64(value); }
  void SetAsInt64(int64_t value);
  void SetAsFloat(double value);
  void SetAsCurrency(double value);
  void SetAsDateTime(double value);
  void SetAsBoolean(bool value);
  void Clear();  // sets null

 private:
  friend class TClientDataSet;
  TField(TClientDataSet* ds, int index) : ds_(ds), index_(index) {}
  const dataset_detail::Cell& Current() const;
  dataset_detail::Cell& Editable();
  [[noreturn]] void Fail(const std::string& what) const;
  TClientDataSet* ds_;
  int index_;
};

class TClientDataSet {
 public:
  TClientDataSet();
  ~TClientDataSet();
  TClientDataSet(const TClientDataSet&) = delete;
  TClientDataSet& operator=(const TClientDataSet&) = delete;

  // Loads a data packet (its bytes, one byte per code unit of the text
  // value). The dataset is closed first; when the packet cannot be read it
  // stays closed and EDataSetError says why.
  void LoadFromPacket(std::string_view packet);
  // Opens an empty dataset with these columns (for appending rows).
  void CreateDataSet(std::vector<FieldDef> fields);
  // Discards the data, the fields and the indexes; the filter text and the
  // filtering switch stay.
  void Close();
  bool Active() const { return active_; }
  DataSetState State() const { return state_; }

  // Records in the current order (index, filter) -------------------------
  int RecordCount() const;
  bool IsEmpty() const { return RecordCount() == 0; }
  int RecNo() const;  // 1-based; 0 without a current record
  void SetRecNo(int rec_no);
  void First();
  void Last();
  void Next();
  void Prior();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }

  // Fields -----------------------------------------------------------------
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int index);
  TField& FieldByName(std::string_view name);  // EDataSetError naming an unknown field
  TField* FindField(std::string_view name);    // nullptr for an unknown field
  const std::vector<FieldDef>& FieldDefs() const { return table_.fields; }

  // Packet details -----------------------------------------------------------
  // Code page the packet's 8-bit texts were decoded from (65001 for UTF-8).
  // A packet that names none is read as UTF-8 when its texts are valid UTF-8,
  // else as GBK (936).
  int CodePage() const { return table_.code_page; }
  // Dataset parameters (LCID, DEFAULT_ORDER, PRIMARY_KEY, CHANGE_LOG, ...).
  const std::vector<std::pair<std::string, std::string>>& Params() const { return table_.params; }
  std::string Param(std::string_view name) const;  // "" when absent

  // Indexes: ascending, stable, nulls first. `fields` names one field (or
  // several separated by ';').
  void AddIndex(std::string_view name, std::string_view fields);
  void DeleteIndex(std::string_view name);
  void SetIndexName(std::string_view name);  // "" = packet order
  const std::string& IndexName() const { return index_name_; }
  std::vector<std::string> IndexNames() const;

  // Filter: comparisons "field op value" joined by "and" (any case), op one
  // of = <> < > <= >=, value a quoted text ('' inside for a quote) or a
  // number. A null value satisfies no comparison. A text field compared with
  // a number compares numerically when its text is a number; otherwise only
  // "<>" holds. An empty filter shows every record.
  void SetFilter(std::string_view text);
  const std::string& Filter() const { return filter_text_; }
  void SetFiltered(bool on);
  bool Filtered() const { return filtered_; }

  // Editing in memory: rows appended or changed here exist only in this copy.
  void Append();
  void Edit();
  void Post();
  void Cancel();
  // Removes every record; fields, indexes and filter stay.
  void EmptyDataSet();

 private:
  friend class TField;
  friend std::string DataSetToXml(const TClientDataSet& ds);
  struct IndexDef {
    std::string name;
    std::vector<int> columns;
  };
  struct BoundFilter;

  void Adopt(dataset_detail::PacketTable table);
  void BuildFields();
  void CheckActive() const;
  void CheckBrowse();
  void Rebuild(bool keep_current, bool resort = true);
  void SortOrder();
  bool RowVisible(uint32_t row) const;
  bool RowLess(uint32_t a, uint32_t b, const std::vector<int>& columns) const;
  int CompareCells(const dataset_detail::Cell& a, const dataset_detail::Cell& b, int column) const;
  std::unique_ptr<BoundFilter> BindFilter(std::string_view text) const;
  const IndexDef* FindIndex(std::string_view name) const;
  const dataset_detail::Cell& CellAt(uint32_t row, int column) const {
    return table_.cells[static_cast<size_t>(row) * table_.fields.size() + column];
  }
  void SetCurrentRow(uint32_t row);

  dataset_detail::PacketTable table_;
  std::vector<std::unique_ptr<TField>> fields_;
  std::unordered_map<std::string, int> names_;  // lower-case name / full name -> column

  bool active_ = false;
  DataSetState state_ = DataSetState::Inactive;
  std::vector<uint32_t> order_;    // every row, in index (or packet) order
  std::vector<uint32_t> visible_;  // rows passing the filter, in that order
  size_t cur_ = 0;                 // position in visible_
  bool eof_ = true;
  bool bof_ = true;

  std::vector<IndexDef> indexes_;
  std::string index_name_;
  std::string filter_text_;
  bool filtered_ = false;
  std::unique_ptr<BoundFilter> filter_;

  std::vector<dataset_detail::Cell> buffer_;  // record being appended or edited
  uint32_t edit_row_ = 0;
};

}  // namespace kx
