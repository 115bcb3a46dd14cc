// The two things the windows do that a test must be able to intercept: the
// modal message box and ending the process at once.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace kx {

struct MessageBoxOptions {
  bool TopMost = false;
  bool SystemModal = false;
};

using MessageBoxHook = std::function<QMessageBox::StandardButton(
    QWidget* parent, const QString& text, const QString& caption, QMessageBox::Icon icon,
    QMessageBox::StandardButtons buttons)>;

// Shows a modal message box and answers the button pressed. The text is
// shown as given; a CR LF in it is a line break.
QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const QString& text,
                                           const QString& caption, QMessageBox::Icon icon,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                           MessageBoxOptions options = {});
// Replaces the message box (tests); an empty hook restores it.
void SetMessageBoxHook(MessageBoxHook hook);

// Ends the process at once with exit code 0, without further clean-up (the
// debug log writes each entry through, so nothing is lost).
void TerminateProcess();
// Replaces the ending (tests: the hook records it and the caller returns).
void SetTerminateHook(std::function<void()> hook);

// Steps TerminateProcess runs just before it ends the process: settings
// outside the process that must be put back (the X server's power saving).
// Answers an id for RemoveTerminationStep.
int AddTerminationStep(std::function<void()> step);
void RemoveTerminationStep(int id);

}  // namespace kx
