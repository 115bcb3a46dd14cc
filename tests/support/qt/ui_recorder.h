// Records the message boxes and process endings of the windows instead of
// showing them or ending the process (uicommon/process_hooks.h), for the
// life of the object.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <vector>

namespace kx::test {

class UiRecorder {
 public:
  struct Box {
    QString text;
    QString caption;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
  };
  UiRecorder();
  virtual ~UiRecorder();
  UiRecorder(const UiRecorder&) = delete;
  UiRecorder& operator=(const UiRecorder&) = delete;

  std::vector<Box> boxes;
  int terminations = 0;
  // The button every message box answers.
  QMessageBox::StandardButton answer = QMessageBox::Yes;
  // The texts of the boxes, in order.
  QStringList Texts() const;
};

}  // namespace kx::test
