// Texts of the board's scrolling message line: the students being called,
// filled into the server's call template, and the vehicle counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

class TClientDataSet;

// Joins the call messages of the records.
inline constexpr std::string_view kCallSeparator = "， ";
// The vehicle message starts with this text; the line drops it as soon as
// students are to be called.
inline constexpr std::string_view kVehicleMessagePrefix = "当前";

// One call message: every "[预约号]", "[姓名]" and "[上车时间]" of the template
// (any case) replaced by the boarding number, the name and the planned time.
std::string FillCallMessage(std::string_view template_text, std::string_view boarding_number,
                            std::string_view name, std::string_view plan_start_time);

// The call messages of every record of the dataset (in its current order and
// filter) from "GoOnNum", "StuAllName" and the text of "planStartTime",
// joined by "， ". Empty when the dataset is closed or holds no records; a
// missing field reads as empty text.
std::string BuildGoOnMessage(std::string_view template_text, TClientDataSet& dataset);

struct VehicleCounts {
  int32_t in_training = 0;  // cars in training within their time
  int32_t overtime = 0;     // cars in training over their time
  std::string car_numbers;  // the overtime cars' numbers
};

// Reads the vehicle records: one whose "ischaoshi" is "超时" gives the
// overtime count ("aa") and car numbers ("Num"), any other the in-training
// count ("aa"); a later record overwrites an earlier one of its kind.
VehicleCounts ReadVehicleCounts(TClientDataSet& dataset);

// "当前在训车辆:<all>台, 超时培训车辆:<overtime>台(<car numbers>)！"; the part
// in brackets only with overtime cars whose numbers are known.
std::string VehicleMessage(const VehicleCounts& counts);

}  // namespace kx
