// The Windows face names the windows ask for ("宋体", "黑体", ...) mapped to a
// CJK font installed here, so Chinese text renders with real glyphs and
// widths close to the original faces.
#pragma once

#include <QString>

namespace kx {

// Adds the QFont substitutions once; answers the CJK family used (empty when
// none is installed, then fontconfig's fallback applies).
QString InstallFontSubstitutions();

}  // namespace kx
