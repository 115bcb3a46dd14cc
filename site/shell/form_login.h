// The login window TFormLogin_ZENTA: enterprise number, user name and
// password with grey placeholders, the agreement box, and the login flow
// (server lookup on the dispatch server, main connection, login, user
// details, due-bill state, system-log entry). After a successful login the
// window object holds the typed credentials and the user's details for the
// rest of the run.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

namespace kx {

class TResourceLibrary;

class TFormLogin_ZENTA : public QDialog {
  Q_OBJECT
 public:
  static constexpr unsigned kPlaceholderColor = 8289918;
  static constexpr unsigned kFrameColor = 15066597;
  static constexpr unsigned kFrameFocusColor = 15249706;

  explicit TFormLogin_ZENTA(QWidget* owner = nullptr);

  QLabel* ImageBackground;
  QWidget* PanelTitle;
  QWidget* PanelSetings;
  QLabel* ImageSetings;
  QLabel* ImageClose;
  QLineEdit* EditDanWei;
  QLineEdit* EditUserName;
  QLineEdit* EditPassword;
  QCheckBox* CheckBoxAgree;
  QLabel* LabelXY;
  QLabel* LabelYS;
  QLabel* RzLabel2;
  QPushButton* BmpButtonOK;

  // Handed in by the main window before the window is shown.
  TResourceLibrary* ResourceLibrary = nullptr;
  QStringList* FuncIds = nullptr;

  // What a successful login leaves.
  uint8_t Success = 0;
  int32_t UserId = 0;
  QString UserName;  // typed, without blanks, quotes and backslashes
  QString TrueName;
  QString SiteName;
  QString Version;

  // The placeholder of an edit and whether it holds a value.
  static QString Hint(const QLineEdit* edit);
  static bool HasValue(const QLineEdit* edit);
  // Removes blanks, single and double quotes and backslashes.
  static QString CleanName(const QString& text);
  // Whether the password edit masks its characters.
  bool PasswordMasked() const;

  void FormShow();
  void AutoLogin();  // the posted WM_USER+1
  void BmpButtonOKClick();
  void ImageCloseClick();
  void ImageSetingsClick();
  void LabelXYClick();
  void LabelYSClick();
  void RzLabel2Click();

 protected:
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void EditEnter(QLineEdit* edit, Qt::FocusReason reason);
  void EditExit(QLineEdit* edit);
  void EditClick(QLineEdit* edit);
  void PasswordKeyUp(int key);
  bool KeyDown(QObject* watched, int key);
  void ShowPlaceholder(QLineEdit* edit);
  void SetNormalColor(QLineEdit* edit);
  void SetMasked(bool masked);
  void Warn(const QString& text, const QString& caption = QStringLiteral("用户登录"));
  // Runs the login (site/logic/site_login.h) and shows what failed; false
  // when a message stopped it.
  bool RunLogin(const std::string& enterprise);

  QPixmap background_;
  bool modified_danwei_ = false;
  bool modified_user_ = false;
  bool shown_ = false;
};

}  // namespace kx
