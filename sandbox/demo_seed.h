// The demo site and the generators shared by the seed and the queue
// simulator: Chinese names, identity numbers, boarding numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx::sandbox {

class Database;

// Fixed ids of the demo site, named so that tests and the README agree.
namespace demo {
inline constexpr int64_t kEnterpriseId = 1;
inline constexpr const char* kEnterpriseNumber = "1001";
inline constexpr const char* kSiteName = "青禾驾驶培训考场";
inline constexpr int64_t kSubject2 = 2;    // "科目二"
inline constexpr int64_t kSubject3 = 3;    // "科目三"
inline constexpr int64_t kPlaceMain = 101; // "科目二训练一场": 25 waiting students
inline constexpr int64_t kPlaceSecond = 102;
inline constexpr int64_t kPlaceRoad = 103;
}  // namespace demo

// Fills an empty database with the demo site. Runs inside the caller's
// transaction.
void SeedDemo(Database& db);

// A believable Chinese full name for the n-th generated student.
std::string MakeChineseName(uint32_t n);
// An 18-character resident identity number with a valid check character.
std::string MakeIdCardNumber(uint32_t n);
// The check character of the first 17 digits of an identity number.
char IdCardCheckChar(std::string_view first17);

struct NewStudent {
  int64_t place_id = 0;
  int status = 4;
  std::string stop_status = "正常";
  std::string car_num;
  std::string car_type = "C1";
  std::string plan_start_time;  // empty: five minutes after the last one of the place
  int train_minutes = 30;
  int overrun_minutes = 0;
  std::string train_start;
};

// Appends a student to the end of a place's queue: the next "index", the next
// four-digit boarding number of the place and a generated name and identity
// number. Returns the registration id.
int64_t AddStudent(Database& db, const NewStudent& s);

}  // namespace kx::sandbox
