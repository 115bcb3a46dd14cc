// The filter language of the client dataset: comparisons of a field with a
// quoted text or a number, joined by "and".
//
//   filter  := [ term { "and" term } ]      ("and" in any case, blanks anywhere)
//   term    := field op value
//   field   := name of letters, digits, '_', '.', non-ASCII characters | "[" any "]"
//   op      := "=" | "<>" | "<" | ">" | "<=" | ">="
//   value   := "'" text "'" ('' inside stands for one quote) | number
//   number  := [+|-] digits [ "." digits ]
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

enum class FilterOp { Eq, Ne, Lt, Gt, Le, Ge };

struct FilterTerm {
  std::string field;
  size_t field_pos = 0;  // character offsets into the filter text
  FilterOp op = FilterOp::Eq;
  bool is_text = false;
  std::string text;  // the quoted text, or the number as written
  double number = 0;
  size_t value_pos = 0;
};

// Parses a filter text; throws EFilterError naming the character offset of
// the first thing that does not fit. A blank text gives no terms.
std::vector<FilterTerm> ParseFilter(std::string_view text);

// True when `cmp` (<0, 0, >0) satisfies the operator.
inline bool FilterOpHolds(FilterOp op, int cmp) {
  switch (op) {
    case FilterOp::Eq: return cmp == 0;
    case FilterOp::Ne: return cmp != 0;
    case FilterOp::Lt: return cmp < 0;
    case FilterOp::Gt: return cmp > 0;
    case FilterOp::Le: return cmp <= 0;
    case FilterOp::Ge: return cmp >= 0;
  }
  return false;
}

const char* FilterOpText(FilterOp op);

}  // namespace kx
