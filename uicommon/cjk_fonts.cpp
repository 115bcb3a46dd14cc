/*
 * Picks the first preferred CJK family that the font database lists, compared case-insensitively,
 * and registers it as the QFont substitute for each listed face name. The work runs once, in a
 * function-local static initialiser, so later calls only answer the cached family.
 */
#include "uicommon/cjk_fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace kx {

QString InstallFontSubstitutions() {
  static const QString family = [] {
    const QStringList installed = QFontDatabase::families();
    const QStringList preferred = {
        QStringLiteral("WenQuanYi Zen Hei"),  QStringLiteral("Noto Sans CJK SC"),
        QStringLiteral("Noto Serif CJK SC"),  QStringLiteral("Source Han Sans SC"),
        QStringLiteral("AR PL UMing CN"),     QStringLiteral("Droid Sans Fallback"),
    };
    QString found;
    for (const QString& f : preferred) {
      if (installed.contains(f, Qt::CaseInsensitive)) {
        found = f;
        break;
      }
    }
    // With no preferred family installed, no substitution is added and every call answers the
    // empty text.
    if (found.isEmpty()) return found;
    const QStringList windows_faces = {
        QStringLiteral("宋体"),   QStringLiteral("黑体"),  QStringLiteral("新宋体"),
        QStringLiteral("SimSun"), QStringLiteral("SimHei"), QStringLiteral("NSimSun"),
        QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"),
    };
    for (const QString& face : windows_faces) QFont::insertSubstitution(face, found);
    return found;
  }();
  return family;
}

}  // namespace kx
