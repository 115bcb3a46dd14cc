// Draws the site client's pictures into a folder, with the two .qrc files
// that list them:
//   zirezeres.qrc  the resource library stand-in (bitmap/NAME, string/1001)
//   forms.qrc      the pictures of the windows (forms/NAME.png)
// Usage: kx-draw-resources OUT_DIR
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTextStream>
#include <cstdio>

namespace {

// g_out is set once in main before any drawing starts. g_res and g_forms collect the relative path
// of each picture that Save wrote, in drawing order, and WriteQrc lists them later. g_cjk holds
// the first CJK family main found, or stays empty when none is installed.
QString g_out;
QStringList g_res, g_forms;
QString g_cjk;

// Falls back to the generic "Sans" family when main found no CJK family. Pixel size rather than
// point size keeps text a fixed height on these fixed-size canvases, whatever the screen's DPI.
QFont Font(int pixel, bool bold = false) {
  QFont f(g_cjk.isEmpty() ? QStringLiteral("Sans") : g_cjk);
  f.setPixelSize(pixel);
  f.setBold(bold);
  return f;
}

// Creates the parent folders first, since rel carries subfolders such as bitmap/ or forms/. A
// picture that cannot be written is reported on stderr and left out of the list, so it never
// appears in a .qrc. Callers ignore the returned bool.
bool Save(const QImage& img, const QString& rel, QStringList& list) {
  const QString path = g_out + "/" + rel;
  QDir().mkpath(QFileInfo(path).path());
  if (!img.save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  list << rel;
  return true;
}

// Premultiplied ARGB keeps the transparent default background for icons. Passing a fill gives an
// opaque background instead, as the module buttons use.
QImage Canvas(int w, int h, QColor fill = Qt::transparent) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(fill);
  return img;
}

// All proportions are relative to r. The shackle is the upper half of an ellipse over the middle
// half of the width, with legs from 36% to 48% of the height. The body runs from 45% to 95% of the
// height, and a keyhole dot sits at 66%. Arc angles are in sixteenths of a degree, so 180*16 is a
// half turn. For LOCK's 112-wide rect the pen is 13.44 wide and the body is 85.12×56.
void Padlock(QPainter& p, QRectF r, QColor body, QColor shackle) {
  const qreal w = r.width(), h = r.height();
  QPen pen(shackle, w * 0.12);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(r.left() + w * 0.25, r.top() + h * 0.06, w * 0.5, h * 0.6), 0, 180 * 16);
  p.drawLine(QPointF(r.left() + w * 0.25, r.top() + h * 0.36), QPointF(r.left() + w * 0.25, r.top() + h * 0.48));
  p.drawLine(QPointF(r.left() + w * 0.75, r.top() + h * 0.36), QPointF(r.left() + w * 0.75, r.top() + h * 0.48));
  p.setPen(Qt::NoPen);
  p.setBrush(body);
  p.drawRoundedRect(QRectF(r.left() + w * 0.12, r.top() + h * 0.45, w * 0.76, h * 0.5), w * 0.08, w * 0.08);
  p.setBrush(shackle.darker(160));
  p.drawEllipse(QPointF(r.center().x(), r.top() + h * 0.66), w * 0.07, w * 0.07);
}

// The twelve module pictures: a symbol and the module's name on a plain
// background (the button is filled with the top-left pixel's colour).
void ModuleButtons() {
  // names and colors are both indexed by n-1, so each needs exactly twelve entries to match the
  // loop bound.
  const char* names[12] = {"员工登记", "车辆计划", "学员报名", "客户收费", "车辆调度", "教学管理",
                           "经营分析", "IC卡管理", "客户信息", "现金交付", "基础设置", "车辆管理"};
  const QColor colors[12] = {"#2e7dd7", "#16a085", "#e67e22", "#8e44ad", "#2c3e50", "#27ae60",
                             "#c0392b", "#2980b9", "#d35400", "#7f8c8d", "#34495e", "#1abc9c"};
  for (int n = 1; n <= 12; ++n) {
    QImage img = Canvas(220, 150, colors[n - 1]);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 60));
    // A translucent disc of radius 36 behind the symbol, with the same centre as the polygon.
    p.drawEllipse(QPointF(110, 58), 36, 36);
    p.setBrush(Qt::white);
    // A different simple symbol per module: a polygon of n+2 corners.
    QPolygonF shape;
    // The corner count cycles through 3..7: n=1 gives 3, n=5 gives 7, n=6 gives 3 again, so
    // modules 1, 6 and 11 are all triangles.
    const int corners = 3 + (n - 1) % 5;
    for (int i = 0; i < corners; ++i) {
      // Subtracting π/2 puts the first corner straight up, since y grows downward. A radius of 22
      // keeps the polygon inside the 36-pixel disc.
      const double a = 2 * M_PI * i / corners - M_PI / 2;
      shape << QPointF(110 + 22 * std::cos(a), 58 + 22 * std::sin(a));
    }
    p.drawPolygon(shape);
    p.setPen(Qt::white);
    p.setFont(Font(20, true));
    // The name sits in the band y 100..136 below the symbol. fromUtf8 is used because the literals
    // are UTF-8 bytes.
    p.drawText(QRect(0, 100, 220, 36), Qt::AlignCenter, QString::fromUtf8(names[n - 1]));
    // The painter must end before the image is saved, otherwise the drawing may not be complete in
    // it.
    p.end();
    // Produces bitmap/BUTTON_1.png through BUTTON_12.png.
    Save(img, QStringLiteral("bitmap/BUTTON_%1.png").arg(n), g_res);
  }
}

void LibraryPictures() {
  {
    QImage img = Canvas(820, 470);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient runs diagonally, from the top-left corner to the bottom-right one.
    QLinearGradient g(0, 0, 820, 470);
    g.setColorAt(0, QColor("#0e4c92"));
    g.setColorAt(1, QColor("#1f8fd6"));
    p.fillRect(img.rect(), g);
    // A road running into the distance on the left half.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 40));
    // A trapezoid 210 wide at the bottom edge (x 120..330) narrows to 30 wide at y=200, giving the
    // road its perspective.
    p.drawPolygon(QPolygonF({QPointF(120, 470), QPointF(330, 470), QPointF(240, 200), QPointF(210, 200)}));
    p.setBrush(QColor(255, 255, 255, 120));
    // The centre dashes shrink going up. i=0 gives a rect 8 wide and 22 high with its top at
    // y=420. i=4 gives one 3.2 wide and 10 high with its top at y=244. All are centred on x=225.
    for (int i = 0; i < 5; ++i) {
      const double y = 440 - i * 50, w = 8 - i * 1.2;
      p.drawRect(QRectF(225 - w / 2, y - 20 + i * 6, w, 22 - i * 3));
    }
    p.setBrush(Qt::white);
    p.setPen(Qt::white);
    p.setFont(Font(34, true));
    p.drawText(QRect(40, 60, 400, 50), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("智慧考场平台"));
    p.setFont(Font(16));
    p.drawText(QRect(42, 112, 400, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("考场 · 训练场 · 驾校一体化管理"));
    // The right side stays white for the login fields.
    p.setPen(Qt::NoPen);
    // The brush is still white from above and the pen is cleared, so the panel covering x 440..820
    // over the full height has no border.
    p.drawRect(440, 0, 380, 470);
    p.end();
    Save(img, QStringLiteral("bitmap/LOGINBACKGROUND.png"), g_res);
  }
  {
    QImage img = Canvas(48, 48);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#ffffff"));
    p.drawEllipse(QRectF(2, 2, 44, 44));
    p.setPen(QColor("#0e4c92"));
    p.setFont(Font(30, true));
    p.drawText(QRect(0, 0, 48, 48), Qt::AlignCenter, QStringLiteral("Z"));
    p.end();
    Save(img, QStringLiteral("bitmap/MAINLOGO_ZNT.png"), g_res);
  }
  {
    QImage img = Canvas(128, 128);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    Padlock(p, QRectF(8, 8, 112, 112), QColor("#f5b700"), QColor("#e0e0e0"));
    p.end();
    Save(img, QStringLiteral("bitmap/LOCK.png"), g_res);
  }
  {
    QImage img = Canvas(24, 24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // With white body and shackle, the keyhole is white darkened by 160, a grey that stays visible
    // on the white body.
    Padlock(p, QRectF(2, 1, 20, 22), Qt::white, Qt::white);
    p.end();
    Save(img, QStringLiteral("bitmap/LOCKMINI.png"), g_res);
  }
  // The buttons are saved after the four single pictures, so g_res lists those first, then
  // BUTTON_1..12, then the string.
  ModuleButtons();
  QDir().mkpath(g_out + "/string");
  // The string resource is written as raw bytes with no newline, bypassing Save. Its path is
  // appended to g_res whether or not the open succeeded.
  QFile s(g_out + "/string/1001");
  if (s.open(QIODevice::WriteOnly)) s.write("ZENTA");
  g_res << QStringLiteral("string/1001");
}

// Draws both diagonals of r with round caps, so the ends look soft even at these small sizes.
void Cross(QPainter& p, QRectF r, QColor c, qreal width) {
  p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(r.topLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomLeft());
}

void FormPictures() {
  // draw is a generic lambda parameter, so each call takes its own painting lambda. Every result
  // lands in forms/NAME.png and in g_forms.
  auto icon = [](int w, int h, auto draw, const char* name) {
    QImage img = Canvas(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    p.end();
    Save(img, QStringLiteral("forms/%1.png").arg(QString::fromLatin1(name)), g_forms);
  };
  icon(16, 16, [](QPainter& p) { Cross(p, QRectF(3, 3, 10, 10), QColor("#333333"), 1.6); }, "close");
  icon(16, 16, [](QPainter& p) { Cross(p, QRectF(3, 3, 10, 10), Qt::white, 1.6); }, "close_white");
  icon(12, 12, [](QPainter& p) { Cross(p, QRectF(2, 2, 8, 8), QColor("#666666"), 1.4); }, "close_small");
  icon(16, 16, [](QPainter& p) {
    p.setPen(QPen(Qt::white, 1.6));
    p.drawLine(QPointF(3, 8), QPointF(13, 8));
  }, "min");
  icon(16, 16, [](QPainter& p) {
    p.setPen(QPen(Qt::white, 1.4));
    p.drawRect(QRectF(3, 3, 10, 10));
  }, "max");
  icon(16, 16, [](QPainter& p) {
    p.setPen(QPen(Qt::white, 1.4));
    p.drawRect(QRectF(3, 6, 7, 7));
    p.drawPolyline(QPolygonF({QPointF(6, 6), QPointF(6, 3), QPointF(13, 3), QPointF(13, 10), QPointF(10, 10)}));
  }, "restore");
  icon(20, 20, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#8a8a8a"));
    // Eight teeth at 45° steps. save/restore around translate and rotate keeps the rotations from
    // accumulating. Each tooth spans y -9..-4 from the centre, so it sticks out past the radius-6
    // hub.
    for (int i = 0; i < 8; ++i) {
      p.save();
      p.translate(10, 10);
      p.rotate(i * 45);
      p.drawRect(QRectF(-1.8, -9, 3.6, 5));
      p.restore();
    }
    p.drawEllipse(QPointF(10, 10), 6, 6);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(10, 10), 2.5, 2.5);
  }, "settings");
  icon(12, 12, [](QPainter& p) {
    p.setPen(QPen(Qt::white, 1.6));
    p.drawPolyline(QPolygonF({QPointF(2, 4), QPointF(6, 8), QPointF(10, 4)}));
  }, "expand");
  icon(36, 36, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#d8e6f5"));
    p.drawEllipse(QRectF(0, 0, 36, 36));
    p.setBrush(QColor("#5b8fd0"));
    p.drawEllipse(QRectF(11, 6, 14, 14));
    // The upper half of an ellipse forms the shoulders under the head circle.
    p.drawPie(QRectF(5, 21, 26, 24), 0, 180 * 16);
  }, "head");
  icon(22, 22, [](QPainter& p) {
    p.setPen(QPen(Qt::white, 1.6));
    p.setBrush(Qt::NoBrush);
    // A half-circle headband, with ear pads at its two ends.
    p.drawArc(QRectF(3, 3, 16, 16), 0, 180 * 16);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(1, 10, 5, 7), 1.5, 1.5);
    p.drawRoundedRect(QRectF(16, 10, 5, 7), 1.5, 1.5);
  }, "service");
  // The mobile application's QR-code picture: finder squares and a fixed
  // pattern of modules.
  icon(220, 220, [](QPainter& p) {
    p.fillRect(QRect(0, 0, 220, 220), Qt::white);
    // 25 modules of 8 px from a 10 px offset end at 10+25*8=210, leaving a 10 px margin right and
    // bottom as well.
    const int n = 25, m = 8, off = 10;
    // The fixed seed makes the module pattern identical on every run.
    QRandomGenerator rng(20240601);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    auto finder = [&](int x, int y) {
      p.setBrush(Qt::black);
      p.drawRect(off + x * m, off + y * m, 7 * m, 7 * m);
      p.setBrush(Qt::white);
      p.drawRect(off + (x + 1) * m, off + (y + 1) * m, 5 * m, 5 * m);
      p.setBrush(Qt::black);
      p.drawRect(off + (x + 2) * m, off + (y + 2) * m, 3 * m, 3 * m);
    };
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // Skips the 8×8 zones (7 finder modules plus a 1-module gap) in the top-left, top-right
        // and bottom-left corners. Here n-8 is 17.
        const bool in_finder = (x < 8 && y < 8) || (x >= n - 8 && y < 8) || (x < 8 && y >= n - 8);
        if (!in_finder && rng.bounded(2)) p.drawRect(off + x * m, off + y * m, m, m);
      }
    // The finders are drawn after the random modules as nested squares of 7, 5 and 3 modules:
    // black, white, black.
    finder(0, 0);
    finder(n - 7, 0);
    finder(0, n - 7);
  }, "qrcode");
}

// Returns false only when the file cannot be opened. Bitmap PNG aliases lose their extension,
// while forms entries keep the full path as alias. Paths are written into the XML unescaped.
bool WriteQrc(const QString& name, const QString& prefix, const QStringList& files) {
  QFile f(g_out + "/" + name);
  // Truncate makes a rerun replace the older list instead of leaving its tail.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QTextStream out(&f);
  out << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"" << prefix << "\">\n";
  for (const QString& file : files) {
    QString alias = file;
    if (alias.endsWith(QStringLiteral(".png")) && alias.startsWith(QStringLiteral("bitmap/")))
      alias.chop(4);  // bitmaps are named without an extension: bitmap/LOCK
    out << "  <file alias=\"" << alias << "\">" << file << "</file>\n";
  }
  out << "</qresource>\n</RCC>\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Chooses the offscreen platform unless the caller set one, so the tool runs without a display.
  // It must be set before QGuiApplication, which picks its platform on construction.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The application is created before the argument check because fonts and QPainter need it.
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: kx-draw-resources OUT_DIR\n");
    return 2;
  }
  g_out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(g_out);
  // The candidate order is the preference order: the first installed family wins.
  for (const char* f : {"WenQuanYi Zen Hei", "Noto Sans CJK SC", "Droid Sans Fallback"})
    if (QFontDatabase::families().contains(QString::fromLatin1(f))) {
      g_cjk = QString::fromLatin1(f);
      break;
    }
  LibraryPictures();
  FormPictures();
  // Thanks to short-circuiting, forms.qrc is only attempted when zirezeres.qrc was written.
  // Individual pictures that failed to save do not change the exit code.
  if (!WriteQrc(QStringLiteral("zirezeres.qrc"), QStringLiteral("/"), g_res) ||
      !WriteQrc(QStringLiteral("forms.qrc"), QStringLiteral("/"), g_forms))
    return 1;
  return 0;
}
