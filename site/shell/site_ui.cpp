#include "site/shell/site_ui.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <optional>

// The pictures compiled into the program (resources/forms.qrc).
static void InitFormsResource() { Q_INIT_RESOURCE(forms); }

namespace kx {
namespace {
std::optional<QStringList> g_params;
}  // namespace

QString InstallSiteFonts() {
  static const QString family = [] {
    const QStringList installed = QFontDatabase::families();
    QString found;
    for (const char* f : {"WenQuanYi Zen Hei", "Noto Sans CJK SC", "Source Han Sans SC",
                          "Droid Sans Fallback"}) {
      if (installed.contains(QString::fromLatin1(f), Qt::CaseInsensitive)) {
        found = QString::fromLatin1(f);
        break;
      }
    }
    if (found.isEmpty()) return found;
    for (const char* face : {"微软雅黑", "Microsoft YaHei", "宋体", "SimSun", "黑体", "SimHei"})
      QFont::insertSubstitution(QString::fromUtf8(face), found);
    return found;
  }();
  return family;
}

QPixmap FormPicture(const QString& name) {
  static const bool init = [] {
    InitFormsResource();
    return true;
  }();
  (void)init;
  return QPixmap(QStringLiteral(":/forms/%1.png").arg(name));
}

QStringList CommandLineParams() {
  if (g_params) return *g_params;
  return QCoreApplication::arguments().mid(1);
}

void SetCommandLineParamsForTesting(const QStringList* params) {
  if (params)
    g_params = *params;
  else
    g_params.reset();
}

}  // namespace kx
