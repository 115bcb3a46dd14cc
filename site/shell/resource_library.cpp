/*
 * Wraps one .rcc file registered with QResource. Load registers it under a root named after the
 * file and keeps the path and root. The getters build ":root/kind/name" paths under that root, and
 * the destructor unregisters with the same pair. Load on a loaded object returns true and ignores
 * the new path.
 */
#include "site/shell/resource_library.h"

#include <QFile>
#include <QFileInfo>
#include <QResource>

#include "platform/program_path.h"

namespace kx {

// Stays 0 until the main window sets it.
int EditionFlag = 0;

namespace {
QString& PathOverride() {
  static QString path;
  return path;
}
}  // namespace

TResourceLibrary::~TResourceLibrary() {
  if (Loaded()) QResource::unregisterResource(path_, root_);
}

bool TResourceLibrary::Load(const QString& rcc_path) {
  if (Loaded()) return true;
  // completeBaseName drops only the last suffix: "/opt/app/ZIRezeRes.rcc" gives the root
  // "/ZIRezeRes".
  const QString root = QLatin1Char('/') + QFileInfo(rcc_path).completeBaseName();
  if (!QFileInfo::exists(rcc_path) || !QResource::registerResource(rcc_path, root)) return false;
  // path_ and root_ are set only after registration succeeds, so Loaded() stays false after a
  // failed Load.
  path_ = rcc_path;
  root_ = root;
  return true;
}

QPixmap TResourceLibrary::Bitmap(const QString& name) const {
  if (!Loaded()) return {};
  // With the root "/ZIRezeRes", the name "close" reads ":/ZIRezeRes/bitmap/close". A missing entry
  // gives a null pixmap.
  return QPixmap(QStringLiteral(":%1/bitmap/%2").arg(root_, name));
}

QString TResourceLibrary::String(int id, int max_chars) const {
  if (!Loaded()) return {};
  // The id fills the second placeholder, so 1001 gives ":/ZIRezeRes/string/1001". The text is
  // decoded as UTF-8 and then cut to max_chars.
  QFile f(QStringLiteral(":%1/string/%2").arg(root_).arg(id));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).left(max_chars);
}

QByteArray TResourceLibrary::RcData(const QString& name) const {
  if (!Loaded()) return {};
  QFile f(QStringLiteral(":%1/rcdata/%2").arg(root_, name));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

QString DefaultResourceLibraryPath() {
  // An override set through SetResourceLibraryPath wins over the file beside the executable.
  if (!PathOverride().isEmpty()) return PathOverride();
  const QString program = QString::fromStdString(platform::ProgramPath());
  return QFileInfo(program).absolutePath() + QStringLiteral("/ZIRezeRes.rcc");
}

void SetResourceLibraryPath(const QString& path) { PathOverride() = path; }

int ReadEditionFlag(const TResourceLibrary& library) {
  return library.String(1001) == QStringLiteral("ZENTA") ? 1 : 0;
}

}  // namespace kx
