/*
 * Builds the texts of the scrolling line from server datasets. Call messages fill the template
 * once per record and join the results. The vehicle message is formatted from counts read out of a
 * vehicle dataset.
 */
#include "waitcar/board/message_line.h"

#include "clientlib/client_dataset.h"
#include "waitcar/logic/sound_text.h"

namespace kx {

namespace {

std::string TextOf(TClientDataSet& ds, std::string_view field) {
  TField* f = ds.FindField(field);
  // A missing or null field reads as empty text instead of failing.
  return f == nullptr || f->IsNull() ? std::string() : f->AsString();
}

int32_t IntegerOf(TClientDataSet& ds, std::string_view field) {
  TField* f = ds.FindField(field);
  if (f == nullptr || f->IsNull()) return 0;
  return f->AsInteger();
}

}  // namespace

std::string FillCallMessage(std::string_view template_text, std::string_view boarding_number,
                            std::string_view name, std::string_view plan_start_time) {
  std::string text = ReplaceAllNoCase(template_text, "[预约号]", boarding_number);
  text = ReplaceAllNoCase(text, "[姓名]", name);
  return ReplaceAllNoCase(text, "[上车时间]", plan_start_time);
}

std::string BuildGoOnMessage(std::string_view template_text, TClientDataSet& dataset) {
  if (!dataset.Active() || dataset.IsEmpty()) return {};
  std::string out;
  bool first = true;
  // The walk starts at the first record, so the dataset's cursor is left at its end.
  for (dataset.First(); !dataset.Eof(); dataset.Next()) {
    if (!first) out += kCallSeparator;
    first = false;
    out += FillCallMessage(template_text, TextOf(dataset, "GoOnNum"),
                           TextOf(dataset, "StuAllName"), TextOf(dataset, "planStartTime"));
  }
  return out;
}

VehicleCounts ReadVehicleCounts(TClientDataSet& dataset) {
  VehicleCounts counts;
  // A closed dataset gives zero counts and no car numbers.
  if (!dataset.Active()) return counts;
  for (dataset.First(); !dataset.Eof(); dataset.Next()) {
    if (TextOf(dataset, "ischaoshi") == "超时") {
      counts.overtime = IntegerOf(dataset, "aa");
      counts.car_numbers = TextOf(dataset, "Num");
    } else {
      counts.in_training = IntegerOf(dataset, "aa");
    }
  }
  return counts;
}

std::string VehicleMessage(const VehicleCounts& c) {
  // The sum is taken in 64 bits so that two large counts cannot overflow. Example: 3 in training
  // and 2 overtime show 5 and 2.
  std::string text = "当前在训车辆:" + std::to_string(static_cast<int64_t>(c.in_training) + c.overtime) +
                     "台, 超时培训车辆:" + std::to_string(c.overtime) + "台";
  if (c.overtime != 0 && !c.car_numbers.empty()) text += "(" + c.car_numbers + ")";
  return text + "！";
}

}  // namespace kx
