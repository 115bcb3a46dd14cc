#include "tests/waitcar/waitcar_env.h"

#include <gtest/gtest.h>

#include "clientlib/global_context.h"
#include "clientlib/settings.h"
#include "waitcar/board/display_settings.h"
#include "waitcar/logic/wait_list.h"
#include "uicommon/process_hooks.h"

namespace kx::test {

namespace {

sandbox::SandboxOptions Options(const std::string& listen) {
  sandbox::SandboxOptions o;
  o.listen = listen;
  o.admin_port = -1;
  o.seed = sandbox::Seed::Demo;
  return o;
}

}  // namespace

WaitcarEnv::WaitcarEnv(std::string listen) : listen_(std::move(listen)) {
  WriteFile(root_ / "Conf" / "Host.cfg", "[Host]\nIP=" + listen_ + "\nIP1=\n");
  std::filesystem::create_directories(root_ / "Bin");
  SetRootFolderOverride(root_.path().string());
  StartServer();
  dm_ = std::make_unique<TDM>();
  DM = dm_.get();
}

WaitcarEnv::~WaitcarEnv() {
  DM = nullptr;
  dm_.reset();
  box_.reset();
}

std::filesystem::path WaitcarEnv::ConfPath() const { return root_ / "Conf" / "VMSWaitCar.conf"; }

void WaitcarEnv::Fresh() {
  box_->Reset(sandbox::Seed::Demo);
  if (DM->MainConnection) DM->MainConnection->Close();
  LoggedIn.store(false);
  SetStudentsToCall(false);
  ClientInfo = DisplaySettings{};
  std::filesystem::remove(ConfPath());
}

void WaitcarEnv::StopServer() {
  if (box_) box_->Stop();
  box_.reset();
}

void WaitcarEnv::StartServer() {
  box_ = std::make_unique<sandbox::Sandbox>(Options(listen_));
  box_->Start();
}

int WaitcarEnv::CountCalls(const std::string& method) {
  auto lock = box_->db().Lock();
  auto q = box_->db().Prepare("SELECT count(*) FROM call_log WHERE method = ?");
  q.Bind(1, method);
  return q.Step() ? static_cast<int>(q.Int(0)) : 0;
}

void WaitcarEnv::Sql(const std::string& sql) {
  auto lock = box_->db().Lock();
  box_->db().Exec(sql);
}

void WaitcarEnv::SetQueue(int place_id, int count) {
  auto lock = box_->db().Lock();
  auto& db = box_->db();
  db.Exec("DELETE FROM students WHERE place_id = " + std::to_string(place_id) +
          " AND status IN (4, 5, 7, 8)");
  auto ins = db.Prepare(
      "INSERT INTO students (place_id, idx, go_on_num, stu_all_name, stu_name, id_card, status,"
      " stop_status, car_type) VALUES (?,?,?,?,?,?,4,'','C1')");
  for (int i = 1; i <= count; ++i) {
    char num[16], name[32], id[40];
    std::snprintf(num, sizeof num, "%04d", i);
    std::snprintf(name, sizeof name, "学员%02d", i);
    std::snprintf(id, sizeof id, "1101011990010100%02d", i);
    ins.BindAll(place_id, i, std::string(num), std::string(name), std::string(name),
                std::string(id));
    ins.Run();
    ins.Reset();
  }
}

WaitcarEnv& Env() {
  static WaitcarEnv env(KX_TEST_LISTEN);
  return env;
}

UiRecorder::UiRecorder() {
  SetMessageBoxHook([this](QWidget*, const QString& text, const QString& caption,
                           QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
    boxes.push_back({text, caption, icon, buttons});
    return answer;
  });
  SetTerminateHook([this] { ++terminations; });
}

UiRecorder::~UiRecorder() {
  SetMessageBoxHook({});
  SetTerminateHook({});
}

}  // namespace kx::test
