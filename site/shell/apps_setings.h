// The settings drop-down TFormAppsSetings (under the gear of the login window
// or the user's name in the main window) and the company QR-code window
// TFormCompanyQRCode shown beside its download entry.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <vector>

class QFrame;

namespace kx {

class TFormAppsSetings : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 150;
  static constexpr int kEntryWidth = 140;
  static constexpr int kEntryHeight = 32;
  static constexpr int kHeadHeight = 42;

  explicit TFormAppsSetings(QWidget* parent = nullptr);

  QFrame* SubMenuPanelExt;
  QWidget* PanelHead;
  QLabel* ImageHead;
  QLabel* LabelHead;
  QPushButton* ToolButtonMyApp;
  QPushButton* ToolButtonModPwd;
  QPushButton* ToolButtonCompanyQRCode;
  QPushButton* ToolButtonPing;
  QPushButton* ToolButtonFeedback;
  QPushButton* ToolButtonWebsite;
  QPushButton* ToolButtonContactUS;
  QPushButton* ToolButtonExitApp;

  // State handed in by the caller.
  QString BaseUrl;
  QPointer<QWidget> Owner;  // the window that opened it
  int Mode = 0;  // 0 plain, other: logged in, with the head panel
  QString Title;
  QString HeadText;
  bool Hover = false;

  // The entries in their order, shown or not.
  std::vector<QPushButton*> Entries() const { return entries_; }
  // The colour an entry is painted in now.
  static QColor EntryColor(const QPushButton* entry);

  void FormShow();
  void FormHide();
  void FormDeactivate();
  void EntryMouseEnter(QPushButton* entry);
  void EntryMouseLeave(QPushButton* entry);
  void ToolButtonWebsiteClick();
  void ToolButtonExitAppClick();
  // "网络检测", "意见反馈", "联系我们": the page in a companion program.
  void CompanionPageClick(QPushButton* entry);

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QPushButton* AddEntry(const QString& caption, bool shown);
  void PaintEntry(QPushButton* entry, QColor color);
  std::vector<QPushButton*> entries_;
};

// Creates the drop-down once (owned by the application), stores the
// arguments, places it at (x, y) and shows it without making it modal.
void ShowAppsSetings(QWidget* owner, const QString& base_url, int x, int y, int mode,
                     const QString& title, const QString& head_text);
// The drop-down, null before the first ShowAppsSetings.
TFormAppsSetings* AppsSetings();

class TFormCompanyQRCode : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSize = 240;
  explicit TFormCompanyQRCode(QWidget* parent = nullptr);
  QLabel* ImageQRCode;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  QPixmap picture_;
};

// Creates the QR-code window once, moves it to (x, y) and shows it.
void ShowCompanyQRCode(int x, int y);
// Hides it if it exists.
void HideCompanyQRCode();
// The window, null before the first ShowCompanyQRCode.
TFormCompanyQRCode* CompanyQRCode();

// Frees the drop-down and the QR-code window (tests; the program keeps them).
void FreeAccessoryWindows();

}  // namespace kx
