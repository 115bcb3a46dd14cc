// Values as JSON (what kxcall prints, the sandbox's call log) and typed JSON
// values (the sandbox's admin input).
#include "valuejson/value_json.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using nlohmann::json;

// ValueToJson maps the empty and the null value alike to JSON null. Currency is held in
// ten-thousandths, so the raw 123400 prints as 12.34; a date prints as ISO text down to
// milliseconds, a byte array as a list of numbers and a variant array element by element.
TEST(ValueJson, ValuesAsJson) {
  EXPECT_EQ(ValueToJson(Variant()), json(nullptr));
  EXPECT_EQ(ValueToJson(Variant::Null()), json(nullptr));
  EXPECT_EQ(ValueToJson(Variant::UInt32(4000000000u)), json(4000000000u));
  EXPECT_EQ(ValueToJson(Variant::CurrencyRaw(123400)), json(12.34));
  EXPECT_EQ(ValueToJson(Variant::FromDateTime(2026, 12, 12, 8, 30, 0, 5)),
            json("2026-12-12T08:30:00.005"));
  EXPECT_EQ(ValueToJson(Variant::Bool(true)), json(true));
  EXPECT_EQ(ValueToJson(Variant::Text("登录成功")), json("登录成功"));
  EXPECT_EQ(ValueToJson(Variant::ByteArray("\x01\x02")), json({1, 2}));
  EXPECT_EQ(ValueToJson(Variant::VariantArray({Variant::Int32(1), Variant::Text("a")})),
            json({1, "a"}));
  // Bounds 0..1 and 1..3 give a 2 x 3 grid filled through flat indexes 0 to 5; the nesting
  // [[0,1,2],[3,4,5]] shows the last dimension running fastest, and the bounds' low values do not
  // appear in the JSON.
  Variant grid = Variant::Array(kVarInt32, {{0, 1}, {1, 3}});
  for (int i = 0; i < 6; ++i) grid.SetElement(i, Variant::Int32(i));
  EXPECT_EQ(ValueToJson(grid), json::parse("[[0,1,2],[3,4,5]]"));
}

// Bare JSON scalars choose their own type: 42 becomes Int32 while 4294967296, past 32 bits,
// becomes Double. An object names the type in "type" and the value in "value"; "empty" takes no
// value, and a date may leave out its time.
TEST(ValueJson, TypedJsonValues) {
  struct Case {
    const char* json;
    Variant expected;
  };
  const Case cases[] = {
      {R"("张三")", Variant::Text("张三")},
      {"42", Variant::Int32(42)},
      {"4294967296", Variant::Double(4294967296.0)},
      {"1.5", Variant::Double(1.5)},
      {"true", Variant::Bool(true)},
      {"null", Variant::Null()},
      {R"({"type": "empty"})", Variant()},
      {R"({"type": "byte", "value": 7})", Variant::Byte(7)},
      {R"({"type": "int16", "value": -2})", Variant::Int16(-2)},
      {R"({"type": "currency", "value": 12.34})", Variant::Currency(12.34)},
      {R"({"type": "date", "value": "2026-12-12T08:30:00"})",
       Variant::FromDateTime(2026, 12, 12, 8, 30)},
      {R"({"type": "date", "value": "2026-12-12"})", Variant::FromDateTime(2026, 12, 12)},
      {R"({"type": "array", "value": [1, "a"]})",
       Variant::VariantArray({Variant::Int32(1), Variant::Text("a")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(JsonToValue(nlohmann::json::parse(c.json)), c.expected);
  }
  // Each of these must throw EValueJsonError: a bare array, an object without a type, a byte of
  // 300, a string where int32 needs a number, a date not in ISO form, a day February lacks, and an
  // unknown type name.
  const char* bad[] = {
      R"([1, 2])",
      R"({"value": 1})",
      R"({"type": "byte", "value": 300})",
      R"({"type": "int32", "value": "7"})",
      R"({"type": "date", "value": "12/12/2026"})",
      R"({"type": "date", "value": "2026-02-30"})",
      R"({"type": "object", "value": 1})",
  };
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    EXPECT_THROW(JsonToValue(nlohmann::json::parse(b)), EValueJsonError);
  }
}

}  // namespace
}  // namespace kx
