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

// Windows code page (936 GBK, 1252, 1251, 65001 UTF-8, ...) to UTF-8.
// Bytes that do not decode become U+FFFD; never throws.
std::string CodePageToUtf8(std::string_view bytes, int code_page);
// UTF-8 to a Windows code page; characters the code page lacks become '?'.
std::string Utf8ToCodePage(std::string_view utf8, int code_page);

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
