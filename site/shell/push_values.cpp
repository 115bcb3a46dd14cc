/*
 * Turns each Variant of a push into a TPushValue record, recursing into arrays. Texts, element
 * vectors and array headers are kept in this object's deques and the records point into them, so a
 * record is usable only while its PushValues lives.
 */
#include "site/shell/push_values.h"

#include <algorithm>
#include <cstring>

namespace kx {

PushValues::PushValues(const std::vector<Variant>& values) {
  values_.reserve(values.size());
  for (const Variant& v : values) values_.push_back(Convert(v));
}

TPushValue PushValues::Convert(const Variant& value) {
  // Deref comes first, so a reference converts as the value it refers to.
  const Variant& v = value.Deref();
  TPushValue out{};
  const uint16_t base = v.BaseType();
  if (v.IsArray()) {
    // The array flag is ORed with the element base type. Nested arrays get deque entries of their
    // own through the recursion.
    out.Type = static_cast<uint16_t>(KX_PUSH_ARRAY | base);
    const int64_t count = v.ElementCount();
    std::vector<TPushValue> items;
    items.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) items.push_back(Convert(v.ElementAt(i)));
    items_.push_back(std::move(items));
    arrays_.push_back(TPushArray{static_cast<int32_t>(count), items_.back().data()});
    out.Value.Array = &arrays_.back();
    return out;
  }
  out.Type = base;
  if (base == kVarText) {
    texts_.emplace_back(v.TextUtf8());
    out.Value.Text = texts_.back().c_str();
    return out;
  }
  // Plain values keep their little-endian payload (this host is little-endian).
  const std::string payload = v.PayloadBytes();
  // At most sizeof Value bytes are copied. A shorter payload leaves the remaining bytes zero from
  // out{}.
  std::memcpy(&out.Value, payload.data(), std::min(payload.size(), sizeof out.Value));
  return out;
}

}  // namespace kx
