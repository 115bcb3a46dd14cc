// The queue simulator: moves every place's queue like a training ground does,
// one step per tick, so that a board run against the sandbox pages, colours
// and announces live.
//
// One tick, for every place:
//   - trainings age by `minutes_per_tick`; a training that has run its booked
//     minutes (plus its overrun) finishes and frees its car;
//   - a student called to board (status 8) whom no board has reported after
//     `unreported_call_ticks` ticks boards anyway;
//   - with nobody called, the student told to get ready (7) is called (8) as
//     soon as a car is free; with nobody getting ready, the next waiting
//     student (4, not paused) is told to get ready;
//   - every other tick one student who has not arrived (5) signs in;
//   - when the queue is shorter than it was at the first tick, a new student
//     arrives at its end.
// A called student reported through CarManageIntf_ChangeStuStatus takes the
// reported status and goes on from there.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace kx::sandbox {

class Database;

struct SimulatorOptions {
  std::chrono::milliseconds tick{3000};
  int minutes_per_tick = 5;
  int unreported_call_ticks = 6;
};

class Simulator {
 public:
  Simulator(Database& db, SimulatorOptions options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Ticks on a thread of its own until Stop.
  void Start();
  void Stop();
  bool Running() const { return thread_.joinable(); }
  // One tick now (also while running).
  void Step();
  int64_t Ticks() const { return ticks_.load(); }
  // Forgets the queue lengths to keep (after the data were reset).
  void Forget();

 private:
  void StepPlace(int64_t place_id, int64_t tick);

  Database& db_;
  SimulatorOptions options_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::atomic<int64_t> ticks_{0};
  std::map<int64_t, int64_t> queue_target_;  // under the database lock
};

}  // namespace kx::sandbox
