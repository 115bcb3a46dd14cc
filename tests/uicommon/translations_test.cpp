// The buttons of a real message box in Chinese: from Qt's translation, and
// from our own texts when that file is missing.
#include "uicommon/translations.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QFile>
#include <QLibraryInfo>
#include <QMap>
#include <QTimer>

#include "tests/support/temp_dir.h"
#include "uicommon/process_hooks.h"

namespace kx {
namespace {

// The button texts a box showed, keyed by standard button, and the button ShowMessageBox returned.
struct Shown {
  QMap<QMessageBox::StandardButton, QString> texts;
  QMessageBox::StandardButton answer = QMessageBox::NoButton;
};

// Shows a message box with `buttons` through the programs' own call, reads
// its button texts and presses the last button.
Shown ShowBox(QMessageBox::StandardButtons buttons) {
  Shown shown;
  QTimer poll;
  poll.setInterval(10);
  // ShowMessageBox blocks in the box's own event loop, so this 10 ms timer, started before it,
  // fires inside that loop and looks for the active modal message box.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    // Stopped before clicking so the same box is handled only once.
    poll.stop();
    QAbstractButton* last = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      shown.texts[box->standardButton(b)] = b->text();
      last = b;
    }
    // Clicking closes the box and lets ShowMessageBox return with that button.
    if (last) last->click();
  });
  poll.start();
  shown.answer = ShowMessageBox(nullptr, QStringLiteral("确定要退出吗?"), QStringLiteral("提示"),
                                QMessageBox::Question, buttons);
  return shown;
}

TEST(ChineseQtTexts, QtsOwnTranslationWhenInstalled) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // Skipped rather than failed where the Qt translation file is not installed.
  if (!QFile::exists(folder + QStringLiteral("/qtbase_zh_CN.qm")))
    GTEST_SKIP() << "qtbase_zh_CN.qm is not installed (qt6-translations-l10n)";
  ASSERT_EQ(InstallChineseTranslations(), ChineseQtTexts::QtTranslation);
  const Shown yes_no = ShowBox(QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(yes_no.texts.value(QMessageBox::Yes), QStringLiteral("是(&Y)"));
  EXPECT_EQ(yes_no.texts.value(QMessageBox::No), QStringLiteral("否(&N)"));
  EXPECT_EQ(ShowBox(QMessageBox::Ok).texts.value(QMessageBox::Ok), QStringLiteral("确定"));
}

TEST(ChineseQtTexts, OwnButtonTextsWhenTheFileIsMissing) {
  test::TempDir empty;
  // An empty folder holds no Qt translation file, so the own button texts are installed.
  ASSERT_EQ(InstallChineseTranslations(QString::fromStdString(empty.path().string())),
            ChineseQtTexts::OwnButtonTexts);
  const Shown shown = ShowBox(QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes |
                              QMessageBox::No | QMessageBox::Close);
  EXPECT_EQ(shown.texts.value(QMessageBox::Ok), QStringLiteral("确定"));
  EXPECT_EQ(shown.texts.value(QMessageBox::Cancel), QStringLiteral("取消"));
  EXPECT_EQ(shown.texts.value(QMessageBox::Yes), QStringLiteral("是(&Y)"));
  EXPECT_EQ(shown.texts.value(QMessageBox::No), QStringLiteral("否(&N)"));
  EXPECT_EQ(shown.texts.value(QMessageBox::Close), QStringLiteral("关闭"));
  EXPECT_NE(shown.answer, QMessageBox::NoButton) << "the pressed button is answered";

  // Installed again: the earlier translator is replaced, not stacked.
  InstallChineseTranslations(QString::fromStdString(empty.path().string()));
  // Looked up directly through translate after the second install, with no box shown.
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("确定"));
}

}  // namespace
}  // namespace kx
