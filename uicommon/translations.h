// Qt's own texts (the buttons of message boxes and dialogs) in Chinese, like
// every other text the user sees: Qt's translation "qtbase_zh_CN", or, when
// that file is not installed, the standard button texts of our own.
#pragma once

#include <QString>

namespace kx {

enum class ChineseQtTexts {
  QtTranslation,  // qtbase_zh_CN from the translations folder
  OwnButtonTexts  // the fallback table
};

// Installs the Chinese texts into the application (once; a later call
// replaces the earlier translator). `folder` empty: Qt's own translations
// folder.
ChineseQtTexts InstallChineseTranslations(const QString& folder = {});

}  // namespace kx
