/*
 * Turns a filter text into a list of comparison terms, and turns operators back into text.
 * ParseFilter builds a one-shot Parser over the text. Run reads terms separated by the keyword
 * "and", and each Term reads a field, an Operator and a value. All of them share the cursor i_,
 * which only moves forward. Any mismatch goes to Fail, which throws EFilterError with the cursor's
 * offset counted in characters, so a caller never gets a partial list. The returned terms own
 * copies of their texts, so they do not depend on the input view.
 */
#include "clientlib/dataset_filter.h"

#include "clientlib/dataset_rows.h"

namespace kx {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Any byte at or above 0x80 counts as a name start, so UTF-8 names pass byte by byte without being
// decoded.
bool IsNameStart(char c) {
  auto u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || u >= 0x80;
}
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c) || c == '.'; }

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // An empty or all-blank text returns no terms. Otherwise a term must follow the start and each
  // "and", so "a=1 and" fails at its end.
  std::vector<FilterTerm> Run() {
    std::vector<FilterTerm> terms;
    SkipBlanks();
    if (i_ == s_.size()) return terms;
    for (;;) {
      terms.push_back(Term());
      SkipBlanks();
      if (i_ == s_.size()) break;
      if (!Keyword("and")) Fail("expected \"and\" or the end of the filter");
      SkipBlanks();
      if (i_ == s_.size()) Fail("expected a comparison after \"and\"");
    }
    return terms;
  }

 private:
  FilterTerm Term() {
    FilterTerm t;
    t.field_pos = Pos();
    // A bracketed name takes every byte up to the first ']' as written, blanks and operators
    // included, as in "[order date]". It cannot contain ']' itself.
    if (i_ < s_.size() && s_[i_] == '[') {
      size_t close = s_.find(']', i_ + 1);
      if (close == std::string_view::npos) Fail("unterminated field name in brackets");
      t.field = std::string(s_.substr(i_ + 1, close - i_ - 1));
      if (t.field.empty()) Fail("empty field name");
      i_ = close + 1;
    } else {
      if (i_ >= s_.size() || !IsNameStart(s_[i_])) Fail("expected a field name");
      size_t b = i_;
      while (i_ < s_.size() && IsNameChar(s_[i_])) ++i_;
      t.field = std::string(s_.substr(b, i_ - b));
    }
    SkipBlanks();
    t.op = Operator();
    SkipBlanks();
    t.value_pos = Pos();
    if (i_ < s_.size() && s_[i_] == '\'') {
      t.is_text = true;
      // start is kept so that an unterminated quote is reported at the opening quote, not at the
      // end of the text.
      size_t start = i_++;
      for (;;) {
        if (i_ >= s_.size()) {
          i_ = start;
          Fail("unterminated quoted text");
        }
        if (s_[i_] == '\'') {
          // Two quotes in a row stand for one, so 'it''s' gives the text it's.
          if (i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
            t.text += '\'';
            i_ += 2;
            continue;
          }
          ++i_;
          break;
        }
        t.text += s_[i_++];
      }
    } else {
      size_t b = i_;
      // The sign, the integer digits and the fraction are each optional, but at least one digit
      // must appear overall, so "-" and "." fail here while "-.5" passes on to ParseDecimal.
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      size_t digits = 0;
      while (i_ < s_.size() && IsDigit(s_[i_])) {
        ++i_;
        ++digits;
      }
      if (i_ < s_.size() && s_[i_] == '.') {
        ++i_;
        while (i_ < s_.size() && IsDigit(s_[i_])) {
          ++i_;
          ++digits;
        }
      }
      if (digits == 0) {
        i_ = b;
        Fail("expected a quoted text or a number");
      }
      t.text = std::string(s_.substr(b, i_ - b));
      // The number is kept both as written, in text, and as a double. Whatever from_chars cannot
      // convert, such as an out-of-range value, is reported at the number's start.
      if (!dataset_detail::ParseDecimal(t.text, t.number)) {
        i_ = b;
        Fail("expected a quoted text or a number");
      }
      // A name character right after the number, as in "5x", is an error. The keyword test lets
      // "a=5and b=1" still parse.
      if (i_ < s_.size() && IsNameChar(s_[i_]) && !StartsWithKeyword("and")) {
        Fail("unexpected character after the number");
      }
    }
    return t;
  }

  // Two-character operators are tested before their one-character prefixes, so "<=" is not read as
  // "<" followed by a stray "=".
  FilterOp Operator() {
    if (i_ >= s_.size()) Fail("expected a comparison operator (=, <>, <, >, <=, >=)");
    char c = s_[i_];
    char n = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
    if (c == '=') {
      ++i_;
      return FilterOp::Eq;
    }
    if (c == '<' && n == '>') {
      i_ += 2;
      return FilterOp::Ne;
    }
    if (c == '<' && n == '=') {
      i_ += 2;
      return FilterOp::Le;
    }
    if (c == '>' && n == '=') {
      i_ += 2;
      return FilterOp::Ge;
    }
    if (c == '<') {
      ++i_;
      return FilterOp::Lt;
    }
    if (c == '>') {
      ++i_;
      return FilterOp::Gt;
    }
    Fail("expected a comparison operator (=, <>, <, >, <=, >=)");
  }

  // Matches ASCII letters case-insensitively and only as a whole word, so "andy" is not "and"
  // because a name character may not follow. The size check comes first, so i_ + k stays inside
  // the text.
  bool StartsWithKeyword(std::string_view kw) const {
    if (s_.size() - i_ < kw.size()) return false;
    for (size_t k = 0; k < kw.size(); ++k) {
      char c = s_[i_ + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kw[k]) return false;
    }
    size_t end = i_ + kw.size();
    return end == s_.size() || !IsNameChar(s_[end]);
  }

  // Advances past the keyword on a match. On a miss it leaves the cursor where it was.
  bool Keyword(std::string_view kw) {
    if (!StartsWithKeyword(kw)) return false;
    i_ += kw.size();
    return true;
  }

  void SkipBlanks() {
    while (i_ < s_.size() && IsBlank(s_[i_])) ++i_;
  }

  // Character offset of the byte position: UTF-8 continuation bytes do not count.
  size_t Pos() const {
    // Counts the bytes before i_ that are not UTF-8 continuation bytes (10xxxxxx). In "é=1" the
    // '=' sits at byte 2 but is reported as position 1.
    size_t n = 0;
    for (size_t k = 0; k < i_ && k < s_.size(); ++k)
      if ((static_cast<unsigned char>(s_[k]) & 0xC0) != 0x80) ++n;
    return n;
  }

  // The message quotes the whole filter and the character position. The same position is stored in
  // the exception for callers that want to mark it.
  [[noreturn]] void Fail(const std::string& what) const {
    size_t pos = Pos();
    throw EFilterError(
        "Filter \"" + std::string(s_) + "\": " + what + " at position " + std::to_string(pos), pos);
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::vector<FilterTerm> ParseFilter(std::string_view text) { return Parser(text).Run(); }

// Gives the operator as the grammar spells it. "?" is returned only for a value outside the enum.
const char* FilterOpText(FilterOp op) {
  switch (op) {
    case FilterOp::Eq: return "=";
    case FilterOp::Ne: return "<>";
    case FilterOp::Lt: return "<";
    case FilterOp::Gt: return ">";
    case FilterOp::Le: return "<=";
    case FilterOp::Ge: return ">=";
  }
  return "?";
}

}  // namespace kx
