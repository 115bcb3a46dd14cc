/*
 * Sets up the shared window base. The constructor turns the border style into window flags, fills
 * the background with the base colour and sets a 12-pixel font by face name. FormCreate must run
 * after the derived window has made its controls: it installs this window as event filter on each
 * combo box that is a direct child, and on that box's line edit. eventFilter then sends Backspace
 * on those to ComboBoxBackspace, and event swallows title-bar double-clicks.
 */
#include "waitcar/base_form.h"

#include <QComboBox>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QScreen>

namespace kx {

QColor VclColor(int32_t color) {
  const uint32_t v = static_cast<uint32_t>(color);
  // The low byte is red, the next green and the third blue, so 0x0000FF gives pure red.
  return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

QSize PrimaryScreenSize() {
  if (QScreen* s = QGuiApplication::primaryScreen()) return s->size();
  return QSize(800, 600);
}

TFormVMSBaseForm::TFormVMSBaseForm(QWidget* parent, BorderStyle border)
    : QDialog(parent), border_(border) {
  Qt::WindowFlags flags = Qt::Window;
  switch (border) {
    case BorderStyle::None:
      flags |= Qt::FramelessWindowHint;
      break;
    case BorderStyle::Dialog:
      // Dialog replaces the Window flag outright and lists no maximise button, only a title,
      // system menu and close button.
      flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
      break;
    case BorderStyle::Single:
    case BorderStyle::Sizeable:
      flags |= Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
               Qt::WindowCloseButtonHint;
      break;
  }
  setWindowFlags(flags);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, VclColor(kBaseColor));
  setPalette(pal);
  setAutoFillBackground(true);
  QFont f(QStringLiteral("宋体"));
  f.setPixelSize(12);
  setFont(f);
}

TFormVMSBaseForm::~TFormVMSBaseForm() = default;

void TFormVMSBaseForm::FormCreate() {
  if (border_ == BorderStyle::Single) setMinimumSize(800, 600);
  // Controls placed directly on the window, not inside panels.
  for (QObject* child : children()) {
    if (auto* box = qobject_cast<QComboBox*>(child)) {
      box->installEventFilter(this);
      if (box->lineEdit() != nullptr) box->lineEdit()->installEventFilter(this);
    }
  }
}

bool TFormVMSBaseForm::ComboBoxBackspace(QComboBox* box) {
  QLineEdit* edit = box->lineEdit();
  // A drop-down list has no edit field and does not let the user type.
  if (edit == nullptr || !box->isEditable()) return false;
  QString text = edit->text();
  if (edit->hasSelectedText()) {
    const int start = edit->selectionStart();
    text.remove(start, edit->selectedText().size());
    box->setCurrentIndex(-1);
    // The list selection is cleared before the text is set, and the caret goes where the deleted
    // selection began.
    edit->setText(text);
    edit->setCursorPosition(start);
    return true;
  }
  if (text.isEmpty()) return false;
  const int caret = edit->cursorPosition();
  if (caret <= 0) return true;  // nothing before the caret
  // One character, never half of a surrogate pair.
  int from = caret - 1;
  // With a two-unit character just before caret 5, `from` becomes 3 and both units go.
  if (from > 0 && text.at(from).isLowSurrogate() && text.at(from - 1).isHighSurrogate()) --from;
  text.remove(from, caret - from);
  box->setCurrentIndex(-1);
  edit->setText(text);
  edit->setCursorPosition(from);
  return true;
}

bool TFormVMSBaseForm::event(QEvent* e) {
  // The title bar never maximises or restores the window.
  if (e->type() == QEvent::NonClientAreaMouseButtonDblClick) {
    e->accept();
    return true;
  }
  return QDialog::event(e);
}

bool TFormVMSBaseForm::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Backspace) {
    QComboBox* box = qobject_cast<QComboBox*>(watched);
    // Key presses may arrive from the combo's line edit, so its parent is tried too. Only boxes
    // with a completer get this Backspace; an unhandled key goes on the normal path.
    if (box == nullptr && watched->parent() != nullptr) box = qobject_cast<QComboBox*>(watched->parent());
    if (box != nullptr && box->completer() != nullptr && ComboBoxBackspace(box)) return true;
  }
  return QDialog::eventFilter(watched, e);
}

}  // namespace kx
