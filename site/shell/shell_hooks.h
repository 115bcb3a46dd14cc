// What the site client's windows do that tests must be able to intercept:
// modal message boxes, ending the process at once, telling the application
// to end, and starting another program.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace kx {

struct MessageBoxOptions {
  bool TopMost = false;
  bool SystemModal = false;
};

using MessageBoxHook = std::function<QMessageBox::StandardButton(
    QWidget* parent, const QString& text, const QString& caption, QMessageBox::Icon icon,
    QMessageBox::StandardButtons buttons)>;

// Shows a modal message box and answers the button pressed; CR LF in the text
// is a line break.
QMessageBox::StandardButton SiteMessageBox(QWidget* parent, const QString& text,
                                           const QString& caption, QMessageBox::Icon icon,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                           MessageBoxOptions options = {});
void SetSiteMessageBoxHook(MessageBoxHook hook);

// Ends the process at once with exit code 0, without clean-up (the debug log
// writes each entry through).
void TerminateSiteProcess();
void SetSiteTerminateHook(std::function<void()> hook);

// Tells the application to end its message loop (the main window's start
// after a failed login).
void TerminateApplication();
void SetApplicationTerminateHook(std::function<void()> hook);

// Starts a program with an argument vector; the default is
// platform::StartProcess.
using ProcessStarter =
    std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;
bool StartSiteProcess(const std::string& program, const std::vector<std::string>& arguments);
void SetProcessStarter(ProcessStarter starter);

// The hourglass cursor for the life of the object.
class HourglassCursor {
 public:
  HourglassCursor();
  ~HourglassCursor();
  HourglassCursor(const HourglassCursor&) = delete;
  HourglassCursor& operator=(const HourglassCursor&) = delete;
};

}  // namespace kx
