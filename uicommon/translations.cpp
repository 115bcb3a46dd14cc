/*
 * Installs one Chinese translator into the application and tracks it in g_installed. It is Qt's
 * qtbase_zh_CN file when that loads from the given folder or Qt's own, and otherwise a translator
 * that answers only the standard button texts from a fixed table. A second call removes and
 * deletes the earlier translator before installing the new one.
 */
#include "uicommon/translations.h"

#include <QCoreApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QTranslator>

namespace kx {
namespace {

// The standard buttons as Qt names them (context "QPlatformTheme").
class ButtonTextTranslator : public QTranslator {
 public:
  using QTranslator::QTranslator;

  QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                    int /*n*/) const override {
    // Any other context answers an empty text, which means no translation from this translator.
    if (qstrcmp(context, "QPlatformTheme") != 0) return {};
    static const QHash<QByteArray, QString> texts = {
        {"OK", QStringLiteral("确定")},
        {"Cancel", QStringLiteral("取消")},
        {"&Yes", QStringLiteral("是(&Y)")},
        {"&No", QStringLiteral("否(&N)")},
        {"Yes to &All", QStringLiteral("全部是(&A)")},
        {"N&o to All", QStringLiteral("全部否(&O)")},
        {"Save", QStringLiteral("保存")},
        {"Save All", QStringLiteral("全部保存")},
        {"Open", QStringLiteral("打开")},
        {"Close", QStringLiteral("关闭")},
        {"Apply", QStringLiteral("应用")},
        {"Reset", QStringLiteral("重置")},
        {"Help", QStringLiteral("帮助")},
        {"Discard", QStringLiteral("放弃")},
        {"Abort", QStringLiteral("中止")},
        {"Retry", QStringLiteral("重试")},
        {"Ignore", QStringLiteral("忽略")},
        {"Restore Defaults", QStringLiteral("恢复默认")},
    };
    // Keyed by the source text exactly as Qt passes it, including the ampersand mnemonic; an
    // unknown source answers an empty text.
    return texts.value(QByteArray(source));
  }
  bool isEmpty() const override { return false; }
};

QTranslator* g_installed = nullptr;

}  // namespace

ChineseQtTexts InstallChineseTranslations(const QString& folder) {
  if (g_installed) {
    QCoreApplication::removeTranslator(g_installed);
    delete g_installed;
    g_installed = nullptr;
  }
  const QString dir = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
  // Parented to the application object; after a failed load it is deleted at once rather than left
  // to the parent.
  auto* qt = new QTranslator(QCoreApplication::instance());
  if (qt->load(QStringLiteral("qtbase_zh_CN"), dir)) {
    g_installed = qt;
    QCoreApplication::installTranslator(qt);
    return ChineseQtTexts::QtTranslation;
  }
  delete qt;
  // The fallback is tracked like the loaded translator, so the next call can remove it.
  g_installed = new ButtonTextTranslator(QCoreApplication::instance());
  QCoreApplication::installTranslator(g_installed);
  return ChineseQtTexts::OwnButtonTexts;
}

}  // namespace kx
