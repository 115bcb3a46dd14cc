// The forced-update window TFormUpdate: opened by the start-up update check
// when the descriptor forces the update; downloads the installer in ten
// segments with a progress bar, starts it and ends the program.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QString>
#include <QTimer>

#include "site/update/segmented_download.h"

namespace kx::update {

class TFormUpdate : public QDialog {
  Q_OBJECT
 public:
  // The program's file name, the installer address, the installer folder.
  TFormUpdate(QString program_file, QString url, QString folder, QWidget* owner = nullptr);

  QLabel* Image1;
  QProgressBar* pb1;
  QLabel* Label1;
  QTimer* tmr1;

  // Runs the download and the hand-over once, on the first activation.
  void FormActivate();
  void tmr1Timer();
  void IdHTTP1Work();
  void IdHTTP1WorkBegin();

  // What the download answered (Done before the hand-over); empty before.
  const DownloadResult& Result() const { return result_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  QString program_file_, url_, folder_;
  bool activated_ = false;
  DownloadResult result_;
};

}  // namespace kx::update
