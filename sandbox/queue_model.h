// The training queue as the methods and the simulator change it: student
// status changes, cars, training times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kx::sandbox {

class Database;

// Student status codes.
enum StudentStatus : int {
  kStatusWaiting = 4,
  kStatusNotSignedIn = 5,
  kStatusGetReady = 7,
  kStatusBoard = 8,
  kStatusTraining = 9,
  kStatusFinished = 10,
};

struct Car {
  std::string car_num;
  std::string car_type;
};

// A car of the place that no called or training student holds.
std::optional<Car> FreeCar(Database& db, int64_t place_id);

// Moves a student of a place to `status`. Entering training starts the
// training clock and gives the student a free car when it has none. False
// when the place has no such student.
bool SetStudentStatus(Database& db, int64_t place_id, int64_t student_id, int status);

// Whole minutes a training has run (0 for an unknown start).
int64_t TrainedMinutes(const std::string& train_start, int64_t now);

}  // namespace kx::sandbox
