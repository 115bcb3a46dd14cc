// TFormVMSBaseForm: the base of both windows of the waiting-car display. It
// gives them a scratch dataset for data packets, a minimum size for windows
// with a single border, no maximising by a caption double-click, and
// Backspace in editable combo boxes that removes one whole character.
#pragma once

#include <QColor>
#include <QDialog>
#include <cstdint>

#include "clientlib/client_dataset.h"

class QComboBox;

namespace kx {

// A colour value (red + green × 256 + blue × 65536) as a QColor.
QColor VclColor(int32_t color);
// The primary screen's size in pixels (800 × 600 when there is no screen).
QSize PrimaryScreenSize();

class TFormVMSBaseForm : public QDialog {
  Q_OBJECT

 public:
  enum class BorderStyle { None, Single, Dialog, Sizeable };

  // Default window colour.
  static constexpr int32_t kBaseColor = 16644336;

  explicit TFormVMSBaseForm(QWidget* parent = nullptr, BorderStyle border = BorderStyle::Single);
  ~TFormVMSBaseForm() override;

  // Scratch dataset for data packets loaded from remote calls.
  TClientDataSet ClientDataSet;

  BorderStyle Border() const { return border_; }

  // The creation step; derived windows run it first from their own, after
  // their controls exist.
  virtual void FormCreate();

  // Backspace in a combo box that lets the user type: deletes the selected
  // text, or the one character before the caret, as whole characters, and
  // clears the list selection. Answers whether the key was handled.
  static bool ComboBoxBackspace(QComboBox* box);

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  BorderStyle border_;
};

}  // namespace kx
