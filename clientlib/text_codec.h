// Text encodings. Inside the programs text is UTF-8; on the wire it is
// UTF-16LE; old files and data packets may carry GBK (code page 936) or other
// single-byte Windows code pages.
#pragma once

#include <string>
#include <string_view>

namespace kx {

// Invalid UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

bool IsValidUtf8(std::string_view bytes);

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t code_point);

// Converts 8-bit texts of one Windows code page (936 GBK, 1252, 1251, 65001
// UTF-8, ...) to UTF-8. The conversion handle is opened at the first text
// that needs it and kept for all later ones, so a whole packet or body opens
// it once. 65001 (and 0, no code page) reads UTF-8; a code page that the
// system cannot convert reads as 1252. Bytes that do not decode become
// U+FFFD; never throws. One object serves one thread at a time.
class CodePageDecoder {
 public:
  explicit CodePageDecoder(int code_page) : code_page_(code_page) {}
  ~CodePageDecoder();
  CodePageDecoder(const CodePageDecoder&) = delete;
  CodePageDecoder& operator=(const CodePageDecoder&) = delete;

  int code_page() const { return code_page_; }
  // Appends the UTF-8 form of `bytes` to `out`.
  void Append(std::string_view bytes, std::string& out);
  std::string Decode(std::string_view bytes) {
    std::string out;
    Append(bytes, out);
    return out;
  }

 private:
  int code_page_;
  void* handle_ = nullptr;  // iconv_t once opened
};

// One text of a code page to UTF-8 (a decoder for one call).
std::string CodePageToUtf8(std::string_view bytes, int code_page);
// UTF-8 to a Windows code page; characters the code page lacks become '?'.
std::string Utf8ToCodePage(std::string_view utf8, int code_page);

// The ANSI code page of a Windows locale id (0x0804 -> 936); 0 when unknown.
int CodePageForLcid(int lcid);
// The code page a charset or encoding name stands for ("GBK", "utf-8",
// "windows-1252", "cp936", any case); 0 when unknown.
int CodePageForCharset(std::string_view name);

inline std::string GbkToUtf8(std::string_view gbk) { return CodePageToUtf8(gbk, 936); }
inline std::string Utf8ToGbk(std::string_view utf8) { return Utf8ToCodePage(utf8, 936); }

// Reads text of unknown origin (ini files, packets without a declared
// encoding): UTF-8 when it is valid UTF-8, else GBK.
std::string AutoToUtf8(std::string_view bytes);

// ASCII-only case helpers (names and keys of ini files and datasets).
std::string AsciiUpper(std::string_view s);
std::string AsciiLower(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string_view TrimView(std::string_view s);  // blanks, tabs, CR, LF
inline std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

}  // namespace kx
