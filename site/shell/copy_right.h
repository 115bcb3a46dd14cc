// The copyright overlay TCopyRight: the single character "©" painted with a
// clear background beside the word "Copyright" of a footer label, in the
// label's colour and size.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace kx {

class TCopyRight : public QWidget {
  Q_OBJECT
 public:
  explicit TCopyRight(QLabel* label);
  QLabel* Label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QPointer<QLabel> label_;
};

// Fills the label with the copyright line of the current year (the server's,
// else the local one) and places the label's one overlay: created on the
// first call, moved on later ones.
void PlaceCopyright(QLabel* label);
// The overlay of a label, null before PlaceCopyright.
TCopyRight* CopyrightOverlay(QLabel* label);
// The line for a year.
QString CopyrightText(int year);

}  // namespace kx
