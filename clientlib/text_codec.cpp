/*
 * Converts text between UTF-8, UTF-16 and Windows code pages. A small hand-written UTF-8 decoder
 * backs validation, the conversion to UTF-16 and the repair of damaged input. Code pages go
 * through iconv: code page numbers are mapped to iconv names, and a name iconv cannot open falls
 * back to 1252. Both directions skip units that do not convert, mark them and carry on. The file
 * also maps locale ids and charset names to code pages and supplies ASCII-only case and trim
 * helpers.
 */
#include "clientlib/text_codec.h"

#include <iconv.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace kx {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; advances i. Returns U+FFFD for an
// invalid sequence (consuming one byte) and sets *ok to false.
char32_t DecodeUtf8(std::string_view s, size_t& i, bool* ok) {
  // The lead byte sets the length: 110xxxxx for two bytes, 1110xxxx for three, 11110xxx for four;
  // a stray continuation byte or 0xF8 and above is invalid. Example: E4 B8 AD starts with cp 0x4,
  // then (0x4<<6)|0x38 = 0x138, then (0x138<<6)|0x2D = 0x4E2D.
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else { ++i; if (ok) *ok = false; return kReplacement; }
  // A sequence cut short by the end of the text fails here, before any byte past the end is read.
  if (i + len > s.size()) { ++i; if (ok) *ok = false; return kReplacement; }
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) { ++i; if (ok) *ok = false; return kReplacement; }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes below the two-byte minimum 0x80), values above U+10FFFF
  // and surrogates. Each failure consumes only the lead byte, so the following bytes are decoded
  // again on their own.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    if (ok) *ok = false;
    return kReplacement;
  }
  i += len;
  return cp;
}

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// UTF-8 with every invalid sequence replaced by U+FFFD.
void AppendCheckedUtf8(std::string_view bytes, std::string& out) {
  // Valid input is appended in one step; only damaged text goes through the decode and re-encode
  // loop.
  if (IsValidUtf8(bytes)) {
    out.append(bytes);
    return;
  }
  size_t i = 0;
  while (i < bytes.size()) AppendUtf8(out, DecodeUtf8(bytes, i, nullptr));
}

const iconv_t kNoHandle = reinterpret_cast<iconv_t>(-1);

// Maps code page numbers to names iconv knows; any other number is tried as "CP" plus the number,
// so 1251 becomes "CP1251".
std::string IconvName(int code_page) {
  switch (code_page) {
    case 936: return "GBK";
    case 54936: return "GB18030";
    case 950: return "BIG5";
    case 28591: return "ISO-8859-1";
    default: return "CP" + std::to_string(code_page);
  }
}

// A conversion between UTF-8 and a code page; a code page the system does
// not know stands in as 1252.
iconv_t OpenIconv(int code_page, bool to_utf8) {
  const std::string name = IconvName(code_page);
  iconv_t cd = to_utf8 ? iconv_open("UTF-8", name.c_str()) : iconv_open(name.c_str(), "UTF-8");
  // The fallback happens at most once. If 1252 cannot open either, the error handle is returned
  // and the callers keep the UTF-8 bytes as they are.
  if (cd == kNoHandle && code_page != 1252) return OpenIconv(1252, to_utf8);
  return cd;
}

// Runs `in` through `cd`, appending to `out`. An input unit that does not
// convert is skipped and marked with `bad` (from UTF-8 the unit is a whole
// character), so a damaged text never stops the conversion.
void Convert(iconv_t cd, std::string_view in, bool from_utf8, std::string_view bad,
             std::string& out) {
  // Resets the conversion state, because a handle kept by CodePageDecoder may still carry state
  // from the previous text.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char buf[1024];
  while (src_left > 0) {
    char* dst = buf;
    size_t dst_left = sizeof buf;
    // E2BIG only means the 1 KiB buffer is full. The output is flushed and the loop calls iconv
    // again from the position it reached.
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // EILSEQ or EINVAL.
      size_t skip = 1;
      // From UTF-8, the skip is the length of the offending character (one byte when it is invalid
      // itself), so a three-byte character the code page lacks becomes one mark instead of three.
      if (from_utf8) {
        skip = 0;
        DecodeUtf8(std::string_view(src, src_left), skip, nullptr);
      }
      out += bad;
      src += skip;
      src_left -= skip;
      // Clears any partial state left by the failed unit before conversion resumes after the
      // skipped bytes.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* dst = buf;
  size_t dst_left = sizeof buf;
  // The final call with no input lets iconv write any closing shift sequence into the buffer.
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buf, static_cast<size_t>(dst - buf));
}

}  // namespace

// Example: U+4E2D takes the three-byte branch: 0xE0|0x4, 0x80|0x38, 0x80|0x2D gives E4 B8 AD.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = DecodeUtf8(utf8, i, nullptr);
    // Code points above the BMP become a surrogate pair. For U+1F600, subtracting 0x10000 leaves
    // 0xF600; the high unit is 0xD800+0x3D = 0xD83D and the low unit is 0xDC00+0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3);
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    // A pair is formed only when a high surrogate is followed directly by a low one. A lone high
    // surrogate, a low one first, or a high one at the end becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

bool IsValidUtf8(std::string_view bytes) {
  bool ok = true;
  size_t i = 0;
  while (i < bytes.size() && ok) DecodeUtf8(bytes, i, &ok);
  return ok;
}

CodePageDecoder::~CodePageDecoder() {
  if (handle_) iconv_close(static_cast<iconv_t>(handle_));
}

void CodePageDecoder::Append(std::string_view bytes, std::string& out) {
  // Pure ASCII is appended as it is, without opening a handle.
  if (IsAscii(bytes)) {
    out.append(bytes);
    return;
  }
  // 65001 and 0 never reach iconv; invalid bytes are repaired the same way as for UTF-8.
  if (code_page_ == 65001 || code_page_ == 0) {
    AppendCheckedUtf8(bytes, out);
    return;
  }
  // The handle is opened at the first non-ASCII text and then reused by every later Append until
  // the destructor closes it.
  if (!handle_) {
    iconv_t cd = OpenIconv(code_page_, true);
    // Reached only when neither the requested code page nor 1252 can be opened.
    if (cd == kNoHandle) {  // no conversions at all on this system
      AppendCheckedUtf8(bytes, out);
      return;
    }
    handle_ = cd;
  }
  Convert(static_cast<iconv_t>(handle_), bytes, false, "\xEF\xBF\xBD", out);
}

std::string CodePageToUtf8(std::string_view bytes, int code_page) {
  return CodePageDecoder(code_page).Decode(bytes);
}

// Unlike CodePageDecoder, each call opens and closes its own handle.
std::string Utf8ToCodePage(std::string_view utf8, int code_page) {
  if (code_page == 65001 || code_page == 0 || IsAscii(utf8)) return std::string(utf8);
  iconv_t cd = OpenIconv(code_page, false);
  if (cd == kNoHandle) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size() + 8);
  Convert(cd, utf8, true, "?", out);
  iconv_close(cd);
  return out;
}

// The Chinese ids are matched on the full locale id first, so 0x0404 gives 950 and 0x0804 gives
// 936. All other ids are matched on the primary language in the low ten bits, so 0x0411 reduces to
// 0x11 and gives 932, and any other Chinese id (language 0x04) gives 936.
int CodePageForLcid(int lcid) {
  switch (lcid) {
    case 0x0404:
    case 0x0C04:
    case 0x1404: return 950;
    case 0x0804:
    case 0x1004: return 936;
    default: break;
  }
  switch (lcid & 0x3FF) {
    case 0x04: return 936;
    case 0x11: return 932;
    case 0x12: return 949;
    case 0x02:
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x2F: return 1251;
    case 0x05:
    case 0x0E:
    case 0x15:
    case 0x18:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x24: return 1250;
    case 0x08: return 1253;
    case 0x1F: return 1254;
    case 0x0D: return 1255;
    case 0x01: return 1256;
    case 0x25:
    case 0x26:
    case 0x27: return 1257;
    case 0x03:
    case 0x06:
    case 0x07:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0F:
    case 0x10:
    case 0x13:
    case 0x14:
    case 0x16:
    case 0x1D:
    case 0x21:
    case 0x2D:
    case 0x38:
    case 0x3E: return 1252;
    default: return 0;
  }
}

// The name is trimmed and lowercased, and known names are matched first. Otherwise a "windows-" or
// "cp" prefix followed by digits only gives that number, so "CP1251" gives 1251, while "cp12x"
// fails the end check and gives 0.
int CodePageForCharset(std::string_view name) {
  const std::string e = AsciiLower(TrimView(name));
  if (e == "utf-8" || e == "utf8") return 65001;
  if (e == "gbk" || e == "gb2312" || e == "cp936" || e == "windows-936") return 936;
  if (e == "gb18030") return 54936;
  if (e == "big5") return 950;
  if (e == "iso-8859-1" || e == "latin1") return 28591;
  for (std::string_view prefix : {"windows-", "cp"}) {
    if (e.compare(0, prefix.size(), prefix) == 0) {
      int cp = 0;
      auto r = std::from_chars(e.data() + prefix.size(), e.data() + e.size(), cp);
      if (r.ec == std::errc() && r.ptr == e.data() + e.size()) return cp;
    }
  }
  return 0;
}

// A single invalid sequence sends the whole text through GBK, not just the damaged part.
std::string AutoToUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return GbkToUtf8(bytes);
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Only ASCII letters are folded; bytes of 0x80 and above must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  // Only space, tab, CR and LF count as blanks; other control or Unicode spaces are kept.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace kx
