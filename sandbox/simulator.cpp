/*
 * Runs the queue simulation. Start spawns a thread that waits one tick interval at a time on a
 * condition variable and calls Step until Stop sets stopping_. Each Step holds the database lock
 * and runs one transaction. Inside it, Step ages every running training, runs StepPlace for each
 * place in id order, and adds a tick in status for each queued or training student. StepPlace
 * finishes trainings, boards unreported calls, moves the calling chain one step, signs in a late
 * student on even ticks, and adds a student when the queue is shorter than the length it recorded.
 */
#include "sandbox/simulator.h"

#include <iostream>
#include <vector>

#include "sandbox/database.h"
#include "sandbox/demo_seed.h"
#include "sandbox/queue_model.h"

namespace kx::sandbox {

namespace {

// The `where` text is pasted into the statement. Every caller here passes a fixed condition.
int64_t Count(Database& db, int64_t place_id, const char* where) {
  auto q = db.Prepare(std::string("SELECT count(*) FROM students WHERE place_id = ? AND ") + where);
  q.Bind(1, place_id);
  return q.Step() ? q.Int(0) : 0;
}

// The first student of the place matching `where`, in queue order.
std::optional<std::pair<int64_t, std::string>> First(Database& db, int64_t place_id,
                                                     const char* where) {
  auto q = db.Prepare(std::string("SELECT id, car_num FROM students WHERE place_id = ? AND ") +
                      where + " ORDER BY idx LIMIT 1");
  q.Bind(1, place_id);
  if (!q.Step()) return std::nullopt;
  return std::make_pair(q.Int(0), q.Text(1));
}

void GiveCar(Database& db, int64_t student_id, const Car& car) {
  db.Prepare("UPDATE students SET car_num = ?, car_type = ? WHERE id = ?")
      .BindAll(car.car_num, car.car_type, student_id)
      .Run();
}

}  // namespace

Simulator::Simulator(Database& db, SimulatorOptions options) : db_(db), options_(options) {}

Simulator::~Simulator() { Stop(); }

void Simulator::Start() {
  // A stopped thread has been joined and is no longer joinable, so Start after Stop runs again
  // with stopping_ reset.
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    // wait_for returns false when the interval runs out without stopping_, and true once Stop sets
    // it. Each timeout is one tick.
    while (!cv_.wait_for(lock, options_.tick, [this] { return stopping_; })) {
      // The mutex is released during Step so that Stop can set stopping_ without waiting for a
      // step to end.
      lock.unlock();
      try {
        Step();
      } catch (const std::exception& e) {
        // A failing step is logged and the thread keeps ticking.
        std::cerr << "kx-sandbox: simulator: " << e.what() << "\n";
      }
      lock.lock();
    }
  });
}

void Simulator::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Simulator::Forget() {
  // queue_target_ is guarded by the database lock, which Step also holds.
  auto lock = db_.Lock();
  queue_target_.clear();
}

void Simulator::Step() {
  auto lock = db_.Lock();
  // Counted before the transaction, so a step that throws still counts as a tick.
  const int64_t tick = ++ticks_;
  InTransaction(db_, [&] {
    // Moving train_start back by minutes_per_tick adds that many trained minutes per tick. With 5,
    // the modifier is "-5 minutes".
    db_.Prepare(
           "UPDATE students SET train_start = datetime(train_start, ?) WHERE status = 9"
           " AND train_start IS NOT NULL")
        .Bind(1, "-" + std::to_string(options_.minutes_per_tick) + " minutes")
        .Run();
    std::vector<int64_t> places;
    {
      auto q = db_.Prepare("SELECT id FROM places ORDER BY id");
      while (q.Step()) places.push_back(q.Int(0));
    }
    for (int64_t place : places) StepPlace(place, tick);
    db_.Exec("UPDATE students SET ticks_in_status = ticks_in_status + 1 WHERE status IN (4,5,7,8,9)");
  });
}

void Simulator::StepPlace(int64_t place, int64_t tick) {
  const int64_t now = NowSeconds();
  const char* kQueue = "status IN (4, 5, 7, 8)";
  // The first tick at a place records its queue length (statuses 4, 5, 7 and 8) as the length to
  // keep.
  if (!queue_target_.count(place)) queue_target_[place] = Count(db_, place, kQueue);

  // Trainings that have run their time.
  {
    // Ids are collected and the query is stepped to its end before any student row is changed.
    std::vector<int64_t> finished;
    auto q = db_.Prepare(
        "SELECT id, train_start, train_minutes + overrun_minutes FROM students"
        " WHERE place_id = ? AND status = 9");
    q.Bind(1, place);
    while (q.Step()) {
      // The limit is booked minutes plus overrun. With 40 + 10, a training started 50 or more
      // minutes back finishes.
      if (TrainedMinutes(q.Text(1), now) >= q.Int(2)) finished.push_back(q.Int(0));
    }
    for (int64_t id : finished) SetStudentStatus(db_, place, id, kStatusFinished);
  }

  // A call that no board has reported: the student boards anyway.
  {
    auto q = db_.Prepare(
        "SELECT id FROM students WHERE place_id = ? AND status = 8 AND ticks_in_status >= ?");
    q.BindAll(place, options_.unreported_call_ticks);
    std::vector<int64_t> boarded;
    while (q.Step()) boarded.push_back(q.Int(0));
    for (int64_t id : boarded) SetStudentStatus(db_, place, id, kStatusTraining);
  }

  // Calling: get ready (7), then board (8), one step per tick.
  if (Count(db_, place, "status = 8") == 0) {
    if (auto next = First(db_, place, "status = 7")) {
      std::optional<Car> car;
      // A student who already holds a car keeps it. One without a car is called only when FreeCar
      // finds one; otherwise it stays at 7 and is tried again next tick.
      if (next->second.empty()) car = FreeCar(db_, place);
      if (!next->second.empty() || car) {
        if (car) GiveCar(db_, next->first, *car);
        SetStudentStatus(db_, place, next->first, kStatusBoard);
      }
    } else if (auto waiting = First(db_, place, "status = 4 AND stop_status NOT IN ('恢复', '未到')")) {
      // The student gets ready even when no car is free. A car is then sought again before the
      // call.
      if (auto car = FreeCar(db_, place)) GiveCar(db_, waiting->first, *car);
      SetStudentStatus(db_, place, waiting->first, kStatusGetReady);
    }
  }

  if (tick % 2 == 0) {
    if (auto late = First(db_, place, "status = 5")) {
      db_.Prepare("UPDATE students SET stop_status = '正常' WHERE id = ?").Bind(1, late->first).Run();
      SetStudentStatus(db_, place, late->first, kStatusWaiting);
    }
  }

  // At most one student arrives per place per tick. On tick 12 the newcomer gets C2 (12 % 4 == 0)
  // and arrives not signed in (12 % 3 == 0); on tick 7 it gets C1 and NewStudent's default status.
  if (Count(db_, place, kQueue) < queue_target_[place]) {
    NewStudent s;
    s.place_id = place;
    s.car_type = tick % 4 == 0 ? "C2" : "C1";
    if (tick % 3 == 0) {
      s.status = kStatusNotSignedIn;
      s.stop_status = "未到";
    }
    AddStudent(db_, s);
  }
}

}  // namespace kx::sandbox
