/*
 * Assigns cars and changes student statuses over the students and vehicles tables of one place:
 * SetStudentStatus calls FreeCar when a student without a car enters training, and TrainedMinutes
 * turns the stored training start text into elapsed minutes.
 */
#include "sandbox/queue_model.h"

#include "sandbox/database.h"

namespace kx::sandbox {

// The lowest car_num of the place that no student of the place in status 7, 8 or 9 holds; nullopt
// when every car is held.
std::optional<Car> FreeCar(Database& db, int64_t place_id) {
  auto q = db.Prepare(
      "SELECT car_num, car_type FROM vehicles WHERE place_id = ?1 AND car_num NOT IN"
      " (SELECT car_num FROM students WHERE place_id = ?1 AND status IN (7, 8, 9)"
      "  AND car_num <> '') ORDER BY car_num LIMIT 1");
  q.Bind(1, place_id);
  if (!q.Step()) return std::nullopt;
  return Car{q.Text(0), q.Text(1)};
}

bool SetStudentStatus(Database& db, int64_t place_id, int64_t student_id, int status) {
  int old_status = 0;
  std::string car_num;
  {
    auto q = db.Prepare("SELECT status, car_num FROM students WHERE id = ? AND place_id = ?");
    q.BindAll(student_id, place_id);
    if (!q.Step()) return false;
    old_status = int(q.Int(0));
    car_num = q.Text(1);
  }
  // Only the move into training resets train_start and the ticks; a student already training keeps
  // its start. With no free car, car_num stays empty, and an empty car_type leaves the stored
  // car_type unchanged.
  if (status == kStatusTraining && old_status != kStatusTraining) {
    std::string car_type;
    if (car_num.empty()) {
      if (auto car = FreeCar(db, place_id)) {
        car_num = car->car_num;
        car_type = car->car_type;
      }
    }
    // Every fourth training overruns its booked time a little, so that the
    // overtime cars of the board have something to show.
    const int overrun = student_id % 4 == 0 ? 10 : 0;
    auto u = db.Prepare(
        "UPDATE students SET status = ?, train_start = ?, ticks_in_status = 0, car_num = ?,"
        " car_type = CASE WHEN ? = '' THEN car_type ELSE ? END, overrun_minutes = ? WHERE id = ?");
    u.BindAll(status, NowText(), car_num, car_type, car_type, overrun, student_id).Run();
  } else {
    // The ticks carry on when the status is unchanged and restart at 0 on a change.
    auto u = db.Prepare(
        "UPDATE students SET status = ?, ticks_in_status = CASE WHEN status = ? THEN"
        " ticks_in_status ELSE 0 END WHERE id = ?");
    u.BindAll(status, status, student_id).Run();
  }
  return true;
}

// E.g. a start at 10:00:00 with now at 10:05:59 gives 5; an unparsable start or a start not before
// now gives 0.
int64_t TrainedMinutes(const std::string& train_start, int64_t now) {
  const auto start = ParseTimeText(train_start);
  if (!start || now <= *start) return 0;
  return (now - *start) / 60;
}

}  // namespace kx::sandbox
