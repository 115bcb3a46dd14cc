// The resource library stand-in: a Qt binary resource file (.rcc) beside the
// program, registered under its own root, with bitmaps under bitmap/NAME,
// strings under string/ID and raw data under rcdata/NAME.
#pragma once

#include <QByteArray>
#include <QPixmap>
#include <QString>

namespace kx {

class TResourceLibrary {
 public:
  TResourceLibrary() = default;
  ~TResourceLibrary();  // unregisters the file
  TResourceLibrary(const TResourceLibrary&) = delete;
  TResourceLibrary& operator=(const TResourceLibrary&) = delete;

  // Registers the file under ":/<file's base name>". False (nothing
  // registered) when the file is missing or is no resource file.
  bool Load(const QString& rcc_path);
  bool Loaded() const { return !root_.isEmpty(); }
  const QString& Root() const { return root_; }

  // An empty picture, text or byte array when the library is not loaded or
  // lacks the resource.
  QPixmap Bitmap(const QString& name) const;
  // At most `max_chars` characters, like a string resource read into a
  // buffer of that size.
  QString String(int id, int max_chars = 127) const;
  QByteArray RcData(const QString& name) const;

 private:
  QString path_;
  QString root_;
};

// The program folder's ZIRezeRes.rcc.
QString DefaultResourceLibraryPath();
// Replaces the path (tests); empty text restores the default.
void SetResourceLibraryPath(const QString& path);

// 1 when string 1001 of the library reads "ZENTA", else 0. The main window
// sets EditionFlag when it is created; the pay-bill window reads it.
int ReadEditionFlag(const TResourceLibrary& library);
extern int EditionFlag;

}  // namespace kx
