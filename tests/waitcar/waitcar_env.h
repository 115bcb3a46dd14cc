// Shared set-up of the window tests: an installation root in a temporary
// folder whose Conf/Host.cfg points at an in-process kx-sandbox on a
// loopback address of the test program's own, the data module, and a
// recorder for message boxes and process endings.
#pragma once

#include <QMessageBox>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "clientlib/dm.h"
#include "sandbox/sandbox.h"
#include "tests/support/temp_dir.h"

namespace kx::test {

class WaitcarEnv {
 public:
  explicit WaitcarEnv(std::string listen);
  ~WaitcarEnv();

  sandbox::Sandbox& Box() { return *box_; }
  const std::string& Listen() const { return listen_; }
  const TempDir& Root() const { return root_; }
  std::filesystem::path ConfPath() const;

  // Back to the demo data with an empty call log, logged out, the display
  // settings at their defaults.
  void Fresh();
  // Stops the servers (connections drop) and starts them again.
  void StopServer();
  void StartServer();

  // Remote calls of `method` in the sandbox's call log.
  int CountCalls(const std::string& method);
  // Runs SQL against the sandbox's database.
  void Sql(const std::string& sql);
  // Replaces the queue of a place by `count` waiting students (status 4),
  // index 1..count, boarding numbers 0001.., names 学员01...
  void SetQueue(int place_id, int count);

 private:
  std::string listen_;
  TempDir root_;
  std::unique_ptr<sandbox::Sandbox> box_;
  std::unique_ptr<TDM> dm_;
};

// The environment of this test program (created on first use).
WaitcarEnv& Env();

// Records message boxes and process endings instead of showing / ending.
class UiRecorder {
 public:
  struct Box {
    QString text;
    QString caption;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
  };
  UiRecorder();
  ~UiRecorder();
  std::vector<Box> boxes;
  int terminations = 0;
  QMessageBox::StandardButton answer = QMessageBox::Yes;
};

}  // namespace kx::test
