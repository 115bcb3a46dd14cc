// TFormWebView: the empty frame a page companion draws its browser into.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>

namespace kx::web {

class TFormWebView : public QDialog {
  Q_OBJECT
 public:
  // A fixed-size window with a close button, the title as its caption,
  // centred on `owner` (the main window).
  TFormWebView(QWidget* owner, int width, int height, const QString& title);

  // The companion's window once it has reported it (0: none, moves are not
  // forwarded).
  void SetCompanionWindow(uint64_t window) { CompanionWindow = window; }
  uint64_t CompanionWindow = 0;
  // Receives the frame's moves for the companion window; by default
  // nothing, as an embedded window moves with its frame.
  std::function<void(uint64_t window)> ForwardMove;
  int ForwardedMoves = 0;

 protected:
  void moveEvent(QMoveEvent* event) override;
};

}  // namespace kx::web
