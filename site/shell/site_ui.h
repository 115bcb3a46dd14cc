// Small things every window of the site client uses: colours written as the
// Windows colour values of the window designs, the CJK font substitutions,
// the windows' own pictures, and the process's command-line parameters.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace kx {

// A Windows colour value (0x00BBGGRR) as a colour: 8289918 is grey (126,126,126).
constexpr QRgb WinColor(unsigned value) {
  return qRgb(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}
inline QColor WinQColor(unsigned value) { return QColor(WinColor(value)); }

// A picture of the windows (close, min, max, restore, settings, expand,
// head, service, qrcode, close_white, close_small); empty when unknown.
QPixmap FormPicture(const QString& name);

// The parameters the program was started with, as its entry read them
// (TakeStartParameters: the password of a restart's hand-over follows the
// user name); argv[1..] when the entry set none. Tests replace them.
QStringList CommandLineParams();
void SetCommandLineParams(const QStringList& params);
void SetCommandLineParamsForTesting(const QStringList* params);

}  // namespace kx
