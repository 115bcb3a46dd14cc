/*
 * Keeps a combo box whose items carry colour values as item data, with the custom entry kept last
 * and marked by -1. SetSelected finds a colour or inserts it before that entry. OnActivated opens
 * a colour dialog when the custom entry is chosen and goes back to the previous item if the dialog
 * is cancelled. last_index_ remembers the last real colour item, both for that return and as the
 * dialog's starting colour.
 */
#include "waitcar/color_box.h"

#include <QColorDialog>
#include <QPixmap>

#include "waitcar/base_form.h"
#include "waitcar/board/display_settings.h"

namespace kx {
namespace {

// A colour masked to 24 bits can never equal -1, so this marker cannot collide with a colour.
constexpr int kCustomItem = -1;

struct NamedColor {
  int32_t value;
  const char* name;
};

// Values put red in the low byte, the layout ColorToHex reads.
constexpr NamedColor kStandard[] = {
    {0x000000, "黑色"},   {0x000080, "栗色"}, {0x008000, "绿色"},   {0x008080, "橄榄色"},
    {0x800000, "藏青色"}, {0x800080, "紫色"}, {0x808000, "蓝绿色"}, {0x808080, "灰色"},
    {0xC0C0C0, "银色"},   {0x0000FF, "红色"}, {0x00FF00, "酸橙色"}, {0x00FFFF, "黄色"},
    {0xFF0000, "蓝色"},   {0xFF00FF, "紫红色"}, {0xFFFF00, "浅绿色"}, {0xFFFFFF, "白色"},
};

QIcon Swatch(int32_t color) {
  QPixmap pm(16, 12);
  pm.fill(VclColor(color));
  return QIcon(pm);
}

}  // namespace

TColorBox::TColorBox(QWidget* parent) : QComboBox(parent) {
  for (const auto& c : kStandard) AddColor(c.value, QString::fromUtf8(c.name));
  addItem(QStringLiteral("自定义..."), kCustomItem);
  setCurrentIndex(0);
  connect(this, &QComboBox::activated, this, &TColorBox::OnActivated);
}

int TColorBox::AddColor(int32_t color, const QString& name) {
  // Inserts before the custom entry when it is present, so that entry stays last.
  const int at = count() > 0 && itemData(count() - 1).toInt() == kCustomItem ? count() - 1 : count();
  insertItem(at, Swatch(color), name, color & 0xFFFFFF);
  return at;
}

int TColorBox::IndexOf(int32_t color) const {
  for (int i = 0; i < count(); ++i)
    if (itemData(i).toInt() == (color & 0xFFFFFF)) return i;
  return -1;
}

int32_t TColorBox::Selected() const {
  const int i = currentIndex() >= 0 ? currentIndex() : 0;
  const int v = itemData(i).toInt();
  return v == kCustomItem ? 0 : v;
}

void TColorBox::SetSelected(int32_t color) {
  int i = IndexOf(color);
  if (i < 0) i = AddColor(color, QString::fromStdString(ColorToHex(color)));
  setCurrentIndex(i);
  last_index_ = i;
}

void TColorBox::OnActivated(int index) {
  if (itemData(index).toInt() != kCustomItem) {
    last_index_ = index;
    return;
  }
  const QColor picked = QColorDialog::getColor(VclColor(itemData(last_index_).toInt()), this);
  if (!picked.isValid()) {
    setCurrentIndex(last_index_);
    return;
  }
  // Converted to the red-low layout; SetSelected adds the colour when it is not listed and updates
  // last_index_.
  SetSelected(picked.red() + picked.green() * 256 + picked.blue() * 65536);
}

}  // namespace kx
