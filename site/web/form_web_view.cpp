/*
 * Implements the fixed-size dialog that a page companion draws into, and forwards its moves once a
 * companion window is known.
 */
#include "site/web/form_web_view.h"

#include <QMoveEvent>

namespace kx::web {

TFormWebView::TFormWebView(QWidget* owner, int width, int height, const QString& title)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint) {
  setWindowTitle(title);
  setFixedSize(width, height);
  setAttribute(Qt::WA_NativeWindow);
  if (owner) {
    const QRect area = owner->window()->geometry();
    // For example an owner window centred at (960,540) and a 1000 by 650 frame put the top-left
    // corner at (460,215).
    move(area.center() - QPoint(width / 2, height / 2));
  }
}

void TFormWebView::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  if (CompanionWindow == 0) return;
  // Moves are counted even when ForwardMove is unset.
  ++ForwardedMoves;
  if (ForwardMove) ForwardMove(CompanionWindow);
}

}  // namespace kx::web
