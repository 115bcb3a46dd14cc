/*
 * Pure helpers for the waiting table. They give status texts from record fields, cut UTF-8 texts
 * by character count for masking, cut names by GBK byte count, and do the integer pixel arithmetic
 * for rows and columns. Nothing here draws or keeps state.
 */
#include "waitcar/board/board_text.h"

#include <vector>

#include "clientlib/text_codec.h"

namespace kx {

std::string StatusText(std::string_view stopstatus, int32_t status) {
  // When stopstatus equals the literal, only status 4 has a text. Otherwise statuses 4, 5, 7, 8
  // and 9 each have one and the rest are blank.
  if (stopstatus == "恢复") return status == 4 ? "过号暂停" : "";
  switch (status) {
    case 4: return "等待中";
    case 5: return "未签到";
    case 7: return "请准备上车";
    case 8: return "请上车";
    case 9: return "培训中";
    default: return "";
  }
}

namespace {

// Byte offset of each code point start, plus the end.
std::vector<size_t> CharStarts(std::string_view s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(s.size());
  return starts;
}

}  // namespace

std::string FirstChars(std::string_view utf8, size_t n) {
  const auto starts = CharStarts(utf8);
  const size_t count = starts.size() - 1;
  if (n >= count) return std::string(utf8);
  return std::string(utf8.substr(0, starts[n]));
}

std::string LastChars(std::string_view utf8, size_t n) {
  const auto starts = CharStarts(utf8);
  const size_t count = starts.size() - 1;
  if (n >= count) return std::string(utf8);
  return std::string(utf8.substr(starts[count - n]));
}

std::string BoardingNumberText(std::string_view boarding_number) {
  return FirstChars(boarding_number, 12);
}

std::string MaskIdentityNumber(std::string_view identity_number, bool fits_column) {
  if (fits_column) return FirstChars(identity_number, 6) + "******" + LastChars(identity_number, 4);
  return FirstChars(identity_number, 3) + "***" + LastChars(identity_number, 4);
}

int NameKeepBytes(int available_width, int wv) {
  if (wv <= 0) return 0;
  // The division comes before the doubling: width 100 with wv 12 gives (100 − 36) / 12 = 5, so 10
  // bytes.
  const int n = (available_width - 3 * wv) / wv * 2;
  return n < 0 ? 0 : n;
}

std::string CutNameGbk(std::string_view name, int keep_bytes) {
  const std::string gbk = Utf8ToGbk(name);
  size_t n = keep_bytes < 0 ? 0 : static_cast<size_t>(keep_bytes);
  if (n > gbk.size()) n = gbk.size();
  // Walk the characters: a lead byte 0x81-0xFE starts a two-byte character.
  size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(gbk[i]);
    const size_t len = (b >= 0x81 && b <= 0xFE && i + 1 < gbk.size()) ? 2 : 1;
    // keep_bytes 3 on a name of two-byte characters stops at 2 bytes, which is one character.
    if (i + len > n) break;  // byte n would be the first byte of a two-byte character
    i += len;
  }
  return GbkToUtf8(std::string_view(gbk).substr(0, i)) + "...";
}

BoardGeometry ComputeGeometry(int height, int lines) {
  BoardGeometry g;
  // Two header rows (title and table header) and the scrolling row.
  g.rows = lines + 1 + 2;
  if (g.rows <= 0) return g;
  g.row_height = height / g.rows;
  g.image_height = (lines + 1) * g.row_height + 1;
  // Height 200 with 7 lines gives 10 rows of 20 pixels, an image 161 high and a scroll top of 200
  // − 15 = 185.
  g.scroll_row_top = g.rows * g.row_height - (3 * g.row_height) / 4;
  return g;
}

BoardColumns ComputeColumns(int width, int w0) {
  // The rest of the width is split into five parts d, with a quarter q moved between them. Width
  // 1040 and w0 40 give d 200, q 50, so x2 190, x3 440, x4 690, x5 840.
  const int d = (width - w0) / 5;
  const int q = d / 4;
  BoardColumns c;
  c.x1 = w0;
  c.x2 = c.x1 + d - q;
  c.x3 = c.x2 + d + q;
  c.x4 = c.x3 + d + q;
  c.x5 = c.x4 + d - q;
  return c;
}

}  // namespace kx
