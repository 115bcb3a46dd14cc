/*
 * Tests Variant, the tagged value type: its numeric type codes, text and number conversions with
 * their errors, dates counted in days, byte-preserving packet text, bounded multi-dimensional
 * arrays, copy semantics and equality. The tests build values through the static factories and
 * read them back through an accessor, expecting EVariantError where a conversion or construction
 * cannot succeed. Arrays are made with their bounds first and then filled through flat indexes
 * with SetElement, which converts each value to the array's element type.
 */
#include "clientlib/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace kx {
namespace {

// Array codes add 0x2000 to the element code (0x2011 for bytes, 0x200C for variants) and
// references add 0x4000; a reference to a byte array or to null reports 0x400C, the code of a
// reference to a variant, while references to int32 and text keep their own codes.
TEST(Variant, TypeCodesAreTheWireCodes) {
  struct Case { Variant v; uint16_t code; };
  const Case cases[] = {
      {Variant(), 0},
      {Variant::Null(), 1},
      {Variant::Int16(-2), 2},
      {Variant::Int32(42), 3},
      {Variant::Single(1.5f), 4},
      {Variant::Double(2.5), 5},
      {Variant::Currency(1.25), 6},
      {Variant::DateTime(45000.5), 7},
      {Variant::Text("登录成功"), 8},
      {Variant::Error(5), 10},
      {Variant::Bool(true), 11},
      {Variant::Decimal(), 14},
      {Variant::Int8(-8), 16},
      {Variant::Byte(9), 17},
      {Variant::UInt16(65535), 18},
      {Variant::UInt32(4000000000u), 19},
      {Variant::ByteArray("abc"), 0x2011},
      {Variant::VariantArray({Variant::Int32(1)}), 0x200C},
      {Variant::Ref(Variant::Int32(7)), 0x4003},
      {Variant::Ref(Variant::Text("x")), 0x4008},
      {Variant::Ref(Variant::ByteArray("x")), 0x400C},
      {Variant::Ref(Variant::Null()), 0x400C},
  };
  // Streaming AsString names the failing case, since the loop has no SCOPED_TRACE.
  for (const Case& c : cases) EXPECT_EQ(c.v.type(), c.code) << c.v.AsString();
}

// Empty, null and decimal all print as nothing. Doubles use the shortest form that reads back, and
// 1e20 prints as 1e+20; currency divides its raw units by 10000 and drops trailing zeros, so -5 is
// "-0.0005" and 30000 is "3". A date without a time prints only the date, and references print
// what they point to.
TEST(Variant, AsStringFormatsEveryScalar) {
  struct Case { Variant v; const char* text; };
  const Case cases[] = {
      {Variant(), ""},
      {Variant::Null(), ""},
      {Variant::Decimal(), ""},
      {Variant::Int32(-42), "-42"},
      {Variant::UInt32(4000000000u), "4000000000"},
      {Variant::Byte(255), "255"},
      {Variant::Double(0.1), "0.1"},
      {Variant::Double(1e20), "1e+20"},
      {Variant::Single(0.1f), "0.1"},
      {Variant::Currency(12.5), "12.5"},
      {Variant::CurrencyRaw(-5), "-0.0005"},
      {Variant::CurrencyRaw(30000), "3"},
      {Variant::Bool(true), "True"},
      {Variant::Bool(false), "False"},
      {Variant::FromDateTime(2024, 1, 5), "2024-01-05"},
      {Variant::FromDateTime(2024, 1, 5, 8, 3, 9), "2024-01-05 08:03:09"},
      {Variant::Text("第1号"), "第1号"},
      {Variant::Ref(Variant::Int32(7)), "7"},
      {Variant::VariantRef(Variant::Text("inner")), "inner"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.v.AsString(), c.text) << c.v.type();
}

// Halfway values round to even on every path: text 2.5 gives 2, double 3.5 gives 4, and raw
// currency 25000 and 35000 (2.5 and 3.5) give 2 and 4. Text is trimmed before parsing, true
// converts to -1, and the empty value reads as 0 or false.
TEST(Variant, NumericConversions) {
  EXPECT_EQ(Variant::Text(" 123 ").AsInt(), 123);
  EXPECT_EQ(Variant::Text("-7").AsInt64(), -7);
  EXPECT_EQ(Variant::Text("2.5").AsInt(), 2);  // ties to even
  EXPECT_EQ(Variant::Double(3.5).AsInt(), 4);
  EXPECT_EQ(Variant::CurrencyRaw(25000).AsInt(), 2);
  EXPECT_EQ(Variant::CurrencyRaw(35000).AsInt(), 4);
  EXPECT_EQ(Variant::Bool(true).AsInt(), -1);
  EXPECT_EQ(Variant().AsInt(), 0);
  EXPECT_DOUBLE_EQ(Variant::Text("1.25").AsDouble(), 1.25);
  EXPECT_DOUBLE_EQ(Variant::CurrencyRaw(12345).AsDouble(), 1.2345);
  EXPECT_EQ(Variant::UInt32(4000000000u).AsInt64(), 4000000000);
  EXPECT_TRUE(Variant::Text("TRUE").AsBool());
  EXPECT_FALSE(Variant::Text("0").AsBool());
  EXPECT_TRUE(Variant::Int32(2).AsBool());
  EXPECT_FALSE(Variant().AsBool());
  EXPECT_EQ(Variant::Ref(Variant::Int16(-3)).AsInt(), -3);
}

// Each lambda must throw EVariantError. Null fails where the empty value gives 0, a UInt32 above
// the int range fails rather than wrapping, and doubles too large or NaN fail for int64.
TEST(Variant, FailedConversionsThrowClearErrors) {
  const std::function<void()> failing[] = {
      [] { Variant::Text("abc").AsInt(); },
      [] { Variant::Text("").AsInt(); },
      [] { Variant::Null().AsInt(); },
      [] { Variant::UInt32(4000000000u).AsInt(); },
      [] { Variant::Double(1e300).AsInt64(); },
      [] { Variant::Double(NAN).AsInt64(); },
      [] { Variant::Text("yes").AsBool(); },
      [] { Variant::ByteArray("x").AsString(); },
      [] { Variant::VariantArray({}).AsDouble(); },
  };
  for (const auto& f : failing) EXPECT_THROW(f(), EVariantError);
  // The catch only runs if EVariantError is a std::runtime_error; its message must quote the text
  // that failed to parse.
  try {
    Variant::Text("abc").AsInt();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("abc"), std::string::npos) << e.what();
  }
}

// A date is a double counting days from 1899-12-30, its fraction the time of day: 1900-01-01 is
// day 2 and noon on 2000-01-01 is 36526.5.
TEST(Variant, DateTimeCountsDaysFrom1899_12_30) {
  EXPECT_EQ(Variant::FromDateTime(1899, 12, 30).DateValue(), 0.0);
  EXPECT_EQ(Variant::FromDateTime(1900, 1, 1).DateValue(), 2.0);
  EXPECT_EQ(Variant::FromDateTime(2000, 1, 1, 12).DateValue(), 36526.5);
  // Before the epoch the fraction still counts forward from midnight.
  EXPECT_EQ(Variant::FromDateTime(1899, 12, 29, 6).DateValue(), -1.25);
  // Taking a leap-day value apart gives back every part down to the 250 milliseconds.
  auto p = Variant::FromDateTime(2024, 2, 29, 23, 59, 58, 250).AsDateParts();
  EXPECT_EQ(std::vector<int>({p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond}),
            std::vector<int>({2024, 2, 29, 23, 59, 58, 250}));
  // Decoding -1.25 splits it into day -1 and a quarter day counted forward, giving 6:00 on
  // 1899-12-29, where flooring to -2 would give 18:00 on the 28th.
  p = Variant::DateTime(-1.25).AsDateParts();
  EXPECT_EQ(std::vector<int>({p.year, p.month, p.day, p.hour}),
            std::vector<int>({1899, 12, 29, 6}));
  // Impossible calendar dates throw instead of rolling over into the next month or year.
  EXPECT_THROW(Variant::FromDateTime(2023, 2, 29), EVariantError);
  EXPECT_THROW(Variant::FromDateTime(2023, 13, 1), EVariantError);
}

// PacketText maps each byte to the UTF-16 unit of the same value, so byte 0xE9 becomes U+00E9 and
// PacketBytes recovers all 256 bytes. Text holding a unit above 0xFF, such as "中", has no byte and
// throws, as do numbers; empty and null give no bytes.
TEST(Variant, PacketTextKeepsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  Variant text = PacketText(all);
  EXPECT_TRUE(text.IsText());
  EXPECT_EQ(text.AsUtf16().size(), 256u);  // one code unit per byte
  EXPECT_EQ(text.AsUtf16()[0xE9], u'\u00E9');
  EXPECT_EQ(PacketBytes(text), all);
  EXPECT_EQ(PacketBytes(Variant::ByteArray(all)), all);
  EXPECT_EQ(PacketBytes(Variant()), "");
  EXPECT_EQ(PacketBytes(Variant::Null()), "");
  EXPECT_THROW(PacketBytes(Variant::Text("中")), EVariantError);
  EXPECT_THROW(PacketBytes(Variant::Int32(1)), EVariantError);
}

TEST(Variant, ArraysKeepBoundsAndIndexOrder) {
  // 2 x 3 int32 array, bounds 1..2 and 0..2: last dimension fastest.
  Variant a = Variant::Array(kVarInt32, {{1, 2}, {0, 2}});
  // 0x2003 is the array flag on the int32 code; the six elements hold 4 bytes each, 24 in all, and
  // the texts "0" to "50" given to SetElement are stored as int32.
  EXPECT_EQ(a.type(), 0x2003);
  EXPECT_EQ(a.ElementCount(), 6);
  EXPECT_TRUE(a.IsBulkArray());
  for (int i = 0; i < 6; ++i) a.SetElement(i, Variant::Text(std::to_string(i * 10)));
  EXPECT_EQ(a.ArrayBytes().size(), 24u);
  EXPECT_EQ(a.ArrayBytes()[4], 10);  // element [1,1] at byte 4, little-endian
  EXPECT_EQ(a.ElementAt(5), Variant::Int32(50));
  // Flat index 6 is one past the sixth element.
  EXPECT_THROW(a.ElementAt(6), EVariantError);

  // Bool elements take two bytes each, true stored as 0xFFFF and false as zero.
  Variant b = Variant::Array(kVarBool, {{0, 1}});
  b.SetElement(1, Variant::Bool(true));
  EXPECT_EQ(b.ArrayBytes(), std::string("\0\0\xFF\xFF", 4));

  // Text elements start as empty text, and an int32 stored in a text array turns into its decimal
  // text.
  Variant t = Variant::Array(kVarText, {{0, 1}});
  EXPECT_EQ(t.ElementAt(0), Variant::Text(""));
  t.SetElement(1, Variant::Int32(5));
  EXPECT_EQ(t.ElementAt(1), Variant::Text("5"));

  // A variant array is not a bulk array; its elements are kept as Variants and read through
  // Elements.
  Variant v = Variant::VariantArray({Variant::Int32(1), Variant::Text("a")});
  EXPECT_FALSE(v.IsBulkArray());
  EXPECT_EQ(v.Elements()[1], Variant::Text("a"));
  // An empty byte array counts zero elements.
  EXPECT_EQ(Variant::ByteArray("").ElementCount(), 0);
}

// Each must throw: no bounds, 65 dimensions, a low bound above its high bound, two dimensions of
// 2^20 + 1 giving about 2^40 elements, a dispatch or unknown (20) element type, 3 bytes of bulk
// data for two int16 that need 4, and one element for a two-element variant array.
TEST(Variant, ImpossibleArraysAreRefused) {
  const std::function<void()> failing[] = {
      [] { Variant::Array(kVarInt32, {}); },
      [] { Variant::Array(kVarInt32, std::vector<ArrayBound>(65, ArrayBound{0, 0})); },
      [] { Variant::Array(kVarInt32, {{5, 3}}); },
      [] { Variant::Array(kVarInt32, {{0, 1 << 20}, {0, 1 << 20}}); },
      [] { Variant::Array(kVarDispatch, {{0, 1}}); },
      [] { Variant::Array(20, {{0, 1}}); },
      [] { Variant::BulkArray(kVarInt16, {{0, 1}}, "abc"); },
      [] { Variant::ElementArray(kVarVariant, {{0, 1}}, {Variant()}); },
  };
  for (const auto& f : failing) EXPECT_THROW(f(), EVariantError);
}

// Copies share their storage until one of them is changed: the change never
// shows in the other, for element arrays, bulk arrays and references alike.
TEST(Variant, CopiesAreIndependentValues) {
  // The SetElement on b must leave a's first element unchanged.
  Variant a = Variant::VariantArray({Variant::Text("甲"), Variant::Int32(1)});
  Variant b = a;
  b.SetElement(0, Variant::Text("乙"));
  EXPECT_EQ(a.ElementAt(0).AsString(), "甲");
  EXPECT_EQ(b.ElementAt(0).AsString(), "乙");

  // A bulk int32 array starts zeroed; the copy's change at index 2 stays out of the original.
  Variant bulk = Variant::Array(kVarInt32, {{0, 2}});
  Variant bulk_copy = bulk;
  bulk_copy.SetElement(2, Variant::Int32(9));
  EXPECT_EQ(bulk.ElementAt(2), Variant::Int32(0));
  EXPECT_EQ(bulk_copy.ElementAt(2), Variant::Int32(9));

  // The reference holds the value a had when it was made, so a later change to a does not show
  // through Deref.
  Variant ref = Variant::VariantRef(a);
  a.SetElement(1, Variant::Int32(2));
  EXPECT_EQ(ref.Deref().ElementAt(1), Variant::Int32(1));

  // An array holding itself (through a copy) stays a finite value.
  Variant self = Variant::VariantArray({Variant::Int32(0)});
  // The stored self is the array as it was before the call, so the nesting is one level deep:
  // element 0 is [0] and its element 0 is 0.
  self.SetElement(0, self);
  EXPECT_EQ(self.ElementAt(0).ElementAt(0), Variant::Int32(0));

  // Moved-from values are empty and reusable.
  Variant moved = std::move(b);
  EXPECT_TRUE(b.IsEmpty());  // NOLINT(bugprone-use-after-move)
  b = moved;
  EXPECT_EQ(b, moved);
}

// Equal values need the same type code too, so Int32(1) and Int16(1) differ, and the empty value
// differs from null.
TEST(Variant, EqualityComparesTypeAndValue) {
  EXPECT_EQ(Variant::Int32(1), Variant::Int32(1));
  EXPECT_NE(Variant::Int32(1), Variant::Int16(1));
  EXPECT_NE(Variant::Text("a"), Variant::Text("b"));
  EXPECT_EQ(Variant::Double(NAN), Variant::Double(NAN));  // same bits
  EXPECT_NE(Variant::ByteArray("ab"), Variant::ByteArray("ac"));
  EXPECT_NE(Variant(), Variant::Null());
}

}  // namespace
}  // namespace kx
