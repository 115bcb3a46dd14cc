// A server push in the form module libraries read: an array of 16-byte
// TPushValue records whose texts and arrays live as long as this object.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "kx_module.h"  // modules/include
#include "clientlib/variant.h"

namespace kx {

class PushValues {
 public:
  explicit PushValues(const std::vector<Variant>& values);
  PushValues(const PushValues&) = delete;
  PushValues& operator=(const PushValues&) = delete;

  const TPushValue* First() const { return values_.empty() ? nullptr : values_.data(); }
  // Index of the last value; -1 for a push without values.
  int32_t LastIndex() const { return static_cast<int32_t>(values_.size()) - 1; }

 private:
  TPushValue Convert(const Variant& v);

  std::vector<TPushValue> values_;
  // Deques: growing them never moves what the records already point at.
  std::deque<std::string> texts_;
  std::deque<std::vector<TPushValue>> items_;
  std::deque<TPushArray> arrays_;
};

}  // namespace kx
