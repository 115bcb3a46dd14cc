/*
 * Shows the forced-update dialog: a picture, a progress bar and a label, plus a 50 ms timer. The
 * first showing or activation queues FormActivate, which runs once. It runs SegmentedDownload on
 * the process-wide StartUpSegmentState while pumping messages, and the timer copies that state's
 * finished-segment count into the bar. The outcome then decides whether the installer is started
 * unelevated, whether the processes named like the program file are ended, or whether only a log
 * entry is written.
 */
#include "site/update/form_update.h"

#include <QApplication>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>
#include <filesystem>

#include "clientlib/log.h"
#include "site/update/installer_start.h"
#include "site/update/update_ui.h"

namespace kx::update {

TFormUpdate::TFormUpdate(QString program_file, QString url, QString folder, QWidget* owner)
    : QDialog(owner),
      program_file_(std::move(program_file)),
      url_(std::move(url)),
      folder_(std::move(folder)) {
  setWindowTitle(QStringLiteral("系统更新"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(600, 430);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 24);
  Image1 = new QLabel(this);
  Image1->setPixmap(UpdatePicture(QSize(600, 330), QStringLiteral("系统更新")));
  layout->addWidget(Image1);
  pb1 = new QProgressBar(this);
  pb1->setRange(0, kSegmentCount);
  pb1->setValue(0);
  pb1->setTextVisible(false);
  pb1->setFixedHeight(18);
  auto* row = new QVBoxLayout;
  row->setContentsMargins(40, 12, 40, 0);
  row->addWidget(pb1);
  Label1 = new QLabel(QStringLiteral("系统升级中....."), this);
  Label1->setAlignment(Qt::AlignCenter);
  row->addWidget(Label1);
  layout->addLayout(row);
  tmr1 = new QTimer(this);
  // This window sets no OnSegmentActivity, so the bar moves only on these ticks, which the
  // PumpMessages call in WhileWaiting delivers during the download.
  tmr1->setInterval(50);
  connect(tmr1, &QTimer::timeout, this, &TFormUpdate::tmr1Timer);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    move(s->geometry().center() - rect().center());
  }
}

void TFormUpdate::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Offscreen and on some window managers a shown window is never activated:
  // the first showing counts as the first activation.
  QMetaObject::invokeMethod(this, &TFormUpdate::FormActivate, Qt::QueuedConnection);
}

void TFormUpdate::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  // Activation can arrive many times; the activated_ flag makes every FormActivate after the first
  // return at once.
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
    QMetaObject::invokeMethod(this, &TFormUpdate::FormActivate, Qt::QueuedConnection);
  }
}

void TFormUpdate::tmr1Timer() { IdHTTP1Work(); }

void TFormUpdate::IdHTTP1Work() { pb1->setValue(StartUpSegmentState().Finished.load()); }

void TFormUpdate::IdHTTP1WorkBegin() { pb1->setMaximum(kSegmentCount); }

void TFormUpdate::FormActivate() {
  if (activated_) return;
  activated_ = true;
  const std::string folder = folder_.toStdString();
  std::error_code ec;
  // Errors are ignored here: if the folder cannot be created, no part file opens, and the download
  // ends as SegmentMissing below.
  std::filesystem::create_directories(folder, ec);

  DownloadOptions o = DefaultDownloadOptions(StartUpSegmentState());
  o.SizeRequest = FormSizeRequest();
  o.OnStarted = [this] {
    pb1->setValue(0);
    IdHTTP1WorkBegin();
    tmr1->start();
  };
  o.WhileWaiting = [] { PumpMessages(); };
  result_ = SegmentedDownload(url_.toStdString(), folder, o);
  // Stopping first and reading once more leaves the bar at the final count, which the last tick
  // may have missed.
  tmr1->stop();
  IdHTTP1Work();
  switch (result_.Status) {
    case DownloadStatus::SegmentMissing:
    case DownloadStatus::MergeFailed:
      WriteLog(nullptr, "Update", "FormActivate", result_.Error);
      TerminateByName(program_file_.toStdString());
      return;
    case DownloadStatus::Done:
    case DownloadStatus::SizeMismatch: {
      if (!result_.Ok()) WriteLog(nullptr, "Update", "FormActivate", result_.Error);
      // A missing (deleted) installer simply fails to start.
      std::string installer = folder;
      // Builds the same path SegmentedDownload wrote. For example, folder "/tmp/up" and a URL
      // ending "/setup.bin?x=1" give "/tmp/up/setup.bin".
      if (!installer.empty() && installer.back() != '/') installer += '/';
      installer += LastUrlSegment(url_.toStdString());
      StartInstallerFile(installer, false);
      TerminateByName(program_file_.toStdString());
      return;
    }
    default:
      // Swallowed: the window stays open.
      WriteLog(nullptr, "Update", "FormActivate", result_.Error);
      return;
  }
}

}  // namespace kx::update
