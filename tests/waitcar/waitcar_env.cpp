/*
 * Resets the shared sandbox between window tests and fills a place's waiting queue directly in the
 * sandbox database. Env hands out a single environment for the whole program.
 */
#include "tests/waitcar/waitcar_env.h"

#include "clientlib/global_context.h"
#include "waitcar/board/display_settings.h"
#include "waitcar/logic/wait_list.h"

namespace kx::test {

void WaitcarEnv::Fresh() {
  Box().Reset(sandbox::Seed::Demo);
  // The board's open connection is closed, so after the reset it has to connect and log in again.
  if (DM->MainConnection) DM->MainConnection->Close();
  LoggedIn.store(false);
  SetStudentsToCall(false);
  ClientInfo = DisplaySettings{};
  // Removing a configuration file that does not exist is not an error.
  std::filesystem::remove(ConfPath());
}

// The database lock is held for the whole replacement. Only rows of this place with status 4, 5, 7
// or 8 are deleted, and other statuses stay. For i = 3 the row gets "0003" and "学员03".
void WaitcarEnv::SetQueue(int place_id, int count) {
  auto lock = Box().db().Lock();
  auto& db = Box().db();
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

// A function-local static, built on first call with the KX_TEST_LISTEN address and kept until the
// program ends.
WaitcarEnv& Env() {
  static WaitcarEnv env(KX_TEST_LISTEN);
  return env;
}

}  // namespace kx::test
