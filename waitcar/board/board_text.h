// Texts and geometry of the waiting table, without any drawing: the status
// column, the masked identity number, the shortened boarding number and
// student name, the rows and columns of the board.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// The status the board shows for a student being called, in red.
inline constexpr int32_t kCalledStatus = 8;
// Colour values of the table (red + green × 256 + blue × 65536).
inline constexpr int32_t kCalledRowColor = 255;   // red
inline constexpr int32_t kRowColor = 0xFFFFFF;    // white
inline constexpr int32_t kGridColor = 5526612;    // grey 84, 84, 84

// Text of the status column for a record's "stopstatus" and "status".
std::string StatusText(std::string_view stopstatus, int32_t status);

// The first / last n characters (code points) of a UTF-8 text.
std::string FirstChars(std::string_view utf8, size_t n);
std::string LastChars(std::string_view utf8, size_t n);

// "GoOnNum" as the table shows it: its first 12 characters.
std::string BoardingNumberText(std::string_view boarding_number);

// The trimmed identity number masked: its first 6 characters, "******" and
// its last 4 when the whole number fits its column, else its first 3, "***"
// and its last 4.
std::string MaskIdentityNumber(std::string_view identity_number, bool fits_column);

// How many GBK bytes of a name that is too wide for its column are kept:
// ((available − 3 × wv) div wv) × 2, wv being the width of one Chinese
// character. Never below 0.
int NameKeepBytes(int available_width, int wv);
// The first `keep_bytes` bytes of the name's GBK form (one fewer when the
// last of them would be the first byte of a two-byte character), back in
// UTF-8, followed by "...".
std::string CutNameGbk(std::string_view name, int keep_bytes);

// Rows of the board: the title row, the header row, L table lines and the
// scrolling row; each H div rows pixels high.
struct BoardGeometry {
  int rows = 0;
  int row_height = 0;
  int image_height = 0;    // the table image: (L + 1) × row height + 1
  int scroll_row_top = 0;  // top of the scrolling line
};
BoardGeometry ComputeGeometry(int height, int lines);

// Column boundaries of the table for a board `width` pixels wide and a
// row-number column w0 pixels wide (the width of "0000"). The status column
// runs from x5 to the width.
struct BoardColumns {
  int x1 = 0, x2 = 0, x3 = 0, x4 = 0, x5 = 0;
};
BoardColumns ComputeColumns(int width, int w0);

// Left edge that centres a text `text_width` wide between left and right.
inline int CenteredLeft(int left, int right, int text_width) {
  return left + ((right - left) - text_width) / 2;
}

}  // namespace kx
