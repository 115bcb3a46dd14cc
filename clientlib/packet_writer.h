// Writer of the XML form of a data packet: UTF-8 declared, LCID 2052, one
// line. Used by the sandbox server to answer remote calls and by tests.
//
//   PacketBuilder b;
//   b.AddField("id", FieldType::Integer).AddField("name", FieldType::String, 20);
//   b.AddRow({1, "张三"});
//   b.AddRow({2, nullptr});          // null name
//   std::string xml = b.ToXml();
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "clientlib/client_dataset.h"

namespace kx {

// One value of a row: null, integer, number, boolean or text. A text goes
// into any field whose type can read it ("2026-12-12 08:30:00" into a
// date-time field, bytes into a blob); a number into a date field is days
// since 1899-12-30.
class PacketValue {
 public:
  PacketValue() = default;
  PacketValue(std::nullptr_t) {}
  PacketValue(bool v) : v_(v) {}
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  PacketValue(T v) : v_(static_cast<int64_t>(v)) {}
  PacketValue(double v) : v_(v) {}
  PacketValue(const char* v) : v_(std::string(v)) {}
  PacketValue(std::string v) : v_(std::move(v)) {}
  PacketValue(std::string_view v) : v_(std::string(v)) {}

  // Stores the value into the field of the record being appended.
  void AssignTo(TField& field) const;

 private:
  std::variant<std::monostate, int64_t, double, bool, std::string> v_;
};

class PacketBuilder {
 public:
  PacketBuilder();
  ~PacketBuilder();
  // Fields come before the first row. `size`: text width in bytes (0: the
  // longest value), BCD precision; `decimals`: BCD scale.
  PacketBuilder& AddField(std::string name, FieldType type, int size = 0, int decimals = 0);
  PacketBuilder& AddField(FieldDef def);
  // One value per field, in field order; EDataSetError when a value does not
  // fit its field.
  void AddRow(const std::vector<PacketValue>& values);
  size_t RowCount() const;
  std::string ToXml();
  // The rows as a dataset (opened by the first row or by this call).
  TClientDataSet& DataSet();

 private:
  void Open();
  std::vector<FieldDef> fields_;
  TClientDataSet ds_;
};

// Writes the dataset's records (all of them, in packet order, appended and
// edited rows included; index and filter do not apply) as an XML packet.
// ADT, array and nested-table columns are left out; ADT children become
// plain columns.
std::string DataSetToXml(const TClientDataSet& ds);

}  // namespace kx
