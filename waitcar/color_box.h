// A drop-down list of colours: the sixteen standard colours, the colour it
// was given and "自定义..." to pick any other colour.
#pragma once

#include <QComboBox>
#include <cstdint>

namespace kx {

class TColorBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TColorBox(QWidget* parent = nullptr);

  // The selected colour value (red + green × 256 + blue × 65536).
  int32_t Selected() const;
  // Selects the colour, adding it to the list when it is not a standard one.
  void SetSelected(int32_t color);

 private:
  void OnActivated(int index);
  int IndexOf(int32_t color) const;
  int AddColor(int32_t color, const QString& name);
  int last_index_ = 0;
};

}  // namespace kx
