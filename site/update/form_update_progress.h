// The client-update window TFormUpdateProgress: opened by the client update
// check after the login; downloads the offered installer in ten segments with
// a progress bar, starts it elevated, ends the companion programs and waits
// for the user to close it, which ends the program.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QString>
#include <memory>

#include "site/update/segmented_download.h"

namespace kx::update {

class TFormUpdateProgress : public QDialog {
  Q_OBJECT
 public:
  // The installer name (empty: "setupvms.exe"), the server folder address,
  // the download folder, the updater kind and the product line.
  TFormUpdateProgress(QWidget* owner, QString installer_name, QString server_folder,
                      QString download_folder, int updater_kind, int product_line);
  ~TFormUpdateProgress() override;

  QWidget* PanelPageTop;
  QLabel* LabelDownLoad;
  QLabel* ImageClose;
  QLabel* ImageMin;
  QLabel* LabelTime;
  QProgressBar* ProgressBar;
  QLabel* PanelStep;

  void FormActivate();
  void FormShow();
  void IdHTTP1Work();
  void IdHTTP1WorkBegin();
  void ImageCloseClick();
  void ImageMinClick();

  // The installer started (empty until then) and the download's answer.
  const QString& InstallerPath() const { return installer_path_; }
  const DownloadResult& Result() const { return result_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QString installer_name_, server_folder_, download_folder_;
  int updater_kind_, product_line_;
  bool activated_ = false;
  // This window's own flags and counter: it may run while a background
  // download of the start-up is still going on.
  SegmentState state_;
  // Cleared when the window goes, so that late progress from a segment is
  // dropped instead of reaching a freed window.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  QString installer_path_;
  DownloadResult result_;
};

// The companion programs ended once the installer runs.
inline constexpr const char* kCompanionPrograms[] = {"VMSDL.exe", "ZIReze.exe", "ZIRezeSpake.exe"};

}  // namespace kx::update
