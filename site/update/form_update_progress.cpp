/*
 * Shows the client-update dialog, whose top panel carries its own minimize and close glyphs. The
 * first showing or activation queues FormActivate, which runs once and only for the expected
 * updater kind and product line. It checks the installer name and downloads the server folder plus
 * that name into the download folder, using this window's own SegmentState. Progress from the
 * segment threads reaches IdHTTP1Work through queued calls, guarded by the shared alive flag and a
 * QPointer. Afterwards it starts the installer elevated and ends the companion programs, or ends
 * the program's own processes.
 */
#include "site/update/form_update_progress.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <filesystem>

#include "clientlib/log.h"
#include "site/update/installer_start.h"
#include "site/update/update_check.h"
#include "site/update/update_ui.h"
#include "uicommon/process_hooks.h"

namespace kx::update {

namespace {

const QString kUpdateError = QStringLiteral("自动更新错误！可能原因是网络通信出现故障，请重新连接。");

// Draws a white 30 by 30 glyph on transparency: the close glyph is two diagonals between 9 and 21,
// and the minimize glyph is one horizontal line at height 15.
QPixmap Glyph(bool close) {
  QPixmap p(30, 30);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(QPen(Qt::white, 2));
  if (close) {
    g.drawLine(9, 9, 21, 21);
    g.drawLine(21, 9, 9, 21);
  } else {
    g.drawLine(9, 15, 21, 15);
  }
  return p;
}

}  // namespace

TFormUpdateProgress::TFormUpdateProgress(QWidget* owner, QString installer_name,
                                         QString server_folder, QString download_folder,
                                         int updater_kind, int product_line)
    : QDialog(owner),
      installer_name_(std::move(installer_name)),
      server_folder_(std::move(server_folder)),
      download_folder_(std::move(download_folder)),
      updater_kind_(updater_kind),
      product_line_(product_line) {
  setWindowTitle(QStringLiteral("Kestrix客户端更新程序"));
  // Without a frame there are no system buttons, so the glyph labels, wired through eventFilter,
  // take their place.
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setFixedSize(470, 270);
  setStyleSheet(QStringLiteral("TFormUpdateProgress { background: white; }"));

  PanelPageTop = new QWidget(this);
  PanelPageTop->setGeometry(0, 0, 470, 40);
  PanelPageTop->setAutoFillBackground(true);
  PanelPageTop->setStyleSheet(QStringLiteral("background: #1e6fc8; color: white;"));
  LabelDownLoad = new QLabel(PanelPageTop);
  LabelDownLoad->hide();
  ImageMin = new QLabel(PanelPageTop);
  ImageMin->setPixmap(Glyph(false));
  ImageMin->setGeometry(470 - 64, 5, 30, 30);
  ImageMin->setCursor(Qt::PointingHandCursor);
  ImageMin->installEventFilter(this);
  ImageClose = new QLabel(PanelPageTop);
  ImageClose->setPixmap(Glyph(true));
  ImageClose->setGeometry(470 - 34, 5, 30, 30);
  ImageClose->setCursor(Qt::PointingHandCursor);
  ImageClose->installEventFilter(this);

  LabelTime = new QLabel(QStringLiteral("正在下载文件..."), this);
  LabelTime->setGeometry(30, 110, 410, 24);
  ProgressBar = new QProgressBar(this);
  ProgressBar->setGeometry(30, 145, 410, 18);
  ProgressBar->setTextVisible(false);
  ProgressBar->setRange(0, kSegmentCount);
  ProgressBar->setValue(0);
  PanelStep = new QLabel(QStringLiteral("加载中"), this);
  PanelStep->setAlignment(Qt::AlignCenter);
  PanelStep->setGeometry(0, 190, 120, 30);
  if (owner) {
    const QRect o = owner->frameGeometry();
    move(o.center() - rect().center());
  }
}

TFormUpdateProgress::~TFormUpdateProgress() { *alive_ = false; }

void TFormUpdateProgress::FormShow() {
  // Centres the step label horizontally: with the fixed width 470 and its width 120, it lands at x
  // 175.
  PanelStep->move((width() - PanelStep->width()) / 2, PanelStep->y());
}

void TFormUpdateProgress::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
  // The first showing counts as the first activation (offscreen windows are
  // never activated).
  QMetaObject::invokeMethod(this, &TFormUpdateProgress::FormActivate, Qt::QueuedConnection);
}

void TFormUpdateProgress::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
    QMetaObject::invokeMethod(this, &TFormUpdateProgress::FormActivate, Qt::QueuedConnection);
  }
}

// A mouse release on a glyph acts as its click and is consumed; every other event goes to the
// default handling.
bool TFormUpdateProgress::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::MouseButtonRelease) {
    if (watched == ImageClose) {
      ImageCloseClick();
      return true;
    }
    if (watched == ImageMin) {
      ImageMinClick();
      return true;
    }
  }
  return QDialog::eventFilter(watched, e);
}

void TFormUpdateProgress::IdHTTP1Work() {
  PanelStep->hide();
  // Finished counts segments that ended, fetched or given up, so the bar fills even when the
  // download then fails.
  ProgressBar->setValue(state_.Finished.load());
}

void TFormUpdateProgress::IdHTTP1WorkBegin() { ProgressBar->setMaximum(kSegmentCount); }

void TFormUpdateProgress::ImageCloseClick() { TerminateProcess(); }

void TFormUpdateProgress::ImageMinClick() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) w->showMinimized();
  }
}

void TFormUpdateProgress::FormActivate() {
  if (activated_) return;
  activated_ = true;
  // Any other kind or product line leaves the window open with only the loading text and downloads
  // nothing.
  if (updater_kind_ != kUpdaterKind || product_line_ != kSiteProductLine) return;
  // Two levels up by std::filesystem rules: "/d/up/site/files" gives "/d/up", but
  // "/d/up/site/files/" gives "/d/up/site", because a trailing slash counts as an empty last
  // element.
  const std::string documents_update = std::filesystem::path(download_folder_.toStdString())
                                           .parent_path()
                                           .parent_path()
                                           .string();
  std::error_code ec;
  std::filesystem::create_directories(documents_update, ec);

  const std::string name =
      installer_name_.isEmpty() ? std::string(kEmptyInstallerName) : installer_name_.toStdString();
  const QString title = QStringLiteral("Zenta智慧考场平台");
  std::string folder = download_folder_.toStdString();
  if (!folder.empty() && folder.back() != '/') folder += '/';

  LabelDownLoad->setText(title + QStringLiteral(" - 开始下载"));
  LabelDownLoad->adjustSize();
  LabelDownLoad->move((PanelPageTop->width() - LabelDownLoad->width()) / 2,
                      (PanelPageTop->height() - LabelDownLoad->height()) / 2);
  LabelDownLoad->show();

  // The name is joined to the folder for the installer path below, while SegmentedDownload names
  // its file after the URL's last segment. A name with a slash would make the two paths differ, so
  // such a name stops here with a log entry.
  if (!SafeFileName(name)) {
    WriteLog(nullptr, "UpdateProgress", "FormActivate", "unsafe installer name \"" + name + "\"");
    return;
  }
  std::filesystem::create_directories(folder, ec);

  DownloadOptions o = DefaultDownloadOptions(state_);
  o.SizeRequest = FormSizeRequest();
  // Segment progress arrives on the segment threads: handed to this window's
  // thread, and dropped once the window is gone.
  QPointer<TFormUpdateProgress> self(this);
  // The lambda keeps its own copy of the flag, so a segment thread can still read it after the
  // destructor has cleared it and the window is gone.
  auto alive = alive_;
  o.OnSegmentActivity = [self, alive] {
    if (!alive->load()) return;
    QMetaObject::invokeMethod(
        qApp,
        [self] {
          if (self) self->IdHTTP1Work();
        },
        Qt::QueuedConnection);
  };
  o.OnStarted = [this] {
    IdHTTP1WorkBegin();
    LabelTime->setText(QStringLiteral("正在下载更新文件，请稍后..."));
  };
  o.WhileWaiting = [] { PumpMessages(); };
  // The server folder is joined without a separator, so it must end in its own slash.
  result_ = SegmentedDownload(server_folder_.toStdString() + name, folder, o);
  // Events pumped during the download may have destroyed the window; the rest of the method uses
  // its widgets, so it stops then.
  if (!self) return;
  IdHTTP1Work();
  switch (result_.Status) {
    case DownloadStatus::ThreadsFailed:
      ShowMessageBox(nullptr, QStringLiteral("创建线程失败!"), QStringLiteral("提示"),
                     QMessageBox::Information);
      return;
    case DownloadStatus::SegmentMissing:
    case DownloadStatus::MergeFailed:
      WriteLog(nullptr, "UpdateProgress", "FormActivate", result_.Error);
      ShowMessageBox(nullptr, kUpdateError, QStringLiteral("客户端更新程序错误"),
                     QMessageBox::Warning);
      TerminateByName(OwnFileName());
      return;
    case DownloadStatus::Done:
    case DownloadStatus::SizeMismatch:
      break;
    default:
      WriteLog(nullptr, "UpdateProgress", "FormActivate", result_.Error);
      return;
  }
  // On SizeMismatch, SegmentedDownload has already removed the joined file, so the start below
  // finds no file.
  if (!result_.Ok()) WriteLog(nullptr, "UpdateProgress", "FormActivate", result_.Error);
  installer_path_ = QString::fromStdString(folder + name);
  StartInstallerFile(folder + name, true);
  for (const char* companion : kCompanionPrograms) TerminateByName(companion);
}

}  // namespace kx::update
