/*
 * Swaps the message-box and terminate hooks for recorders while the object lives, and puts empty
 * hooks back when it is destroyed.
 */
#include "tests/support/qt/ui_recorder.h"

#include "uicommon/process_hooks.h"

namespace kx::test {

UiRecorder::UiRecorder() {
  SetMessageBoxHook([this](QWidget*, const QString& text, const QString& caption,
                           QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
    // `answer` is read on each call, so a test can change it between boxes.
    boxes.push_back({text, caption, icon, buttons});
    return answer;
  });
  SetTerminateHook([this] { ++terminations; });
}

UiRecorder::~UiRecorder() {
  // The hooks capture `this`, so they must be cleared before the object goes away.
  SetMessageBoxHook({});
  SetTerminateHook({});
}

QStringList UiRecorder::Texts() const {
  QStringList out;
  for (const Box& b : boxes) out << b.text;
  return out;
}

}  // namespace kx::test
