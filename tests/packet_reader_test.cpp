// The packet readers: real packets of both forms, hand-made binary packets
// for the types the real ones lack, and damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "clientlib/client_dataset.h"
#include "clientlib/text_codec.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

using ::kx::DaysFromCivil;

// A missing or empty fixture is reported, but the empty string is still returned and then fails to
// load.
std::string Fixture(const std::string& name) {
  std::string bytes = test::ReadFile(test::FixturesDir() / "packets" / name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// Dates are day counts held as doubles; a time of day is the fraction of a day, so noon adds 0.5.
double Day(int y, int m, int d) { return static_cast<double>(DaysFromCivil(y, m, d)); }

// Every field of every record as (null flag, text, bytes).
std::vector<std::vector<std::string>> Dump(TClientDataSet& ds) {
  std::vector<std::vector<std::string>> rows;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    std::vector<std::string> row;
    for (int i = 0; i < ds.FieldCount(); ++i) {
      TField& f = ds.Fields(i);
      // Both the text and the raw bytes are kept, so the XML and binary forms must agree on both.
      row.push_back(f.IsNull() ? "<null>" : f.AsString() + "|" + f.AsBytes());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---------------------------------------------------------------------------
// Real packets
// ---------------------------------------------------------------------------

TEST(PacketFixtures, EveryFileLoadsWithItsColumnAndRowCounts) {
  struct Case {
    const char* file;
    int columns;
    int rows;
  } cases[] = {
      {"reservat.xml", 11, 100},
      {"reservat.cds", 11, 100},
      {"country.xml", 6, 18},
      {"country.cds", 6, 18},
      {"emb_customer.xml", 13, 55},
      {"emb_customer.cds", 13, 55},
      {"emb_employee.xml", 6, 42},
      {"emb_employee.cds", 6, 42},
      {"emb_events.xml", 8, 23},
      {"emb_events.cds", 8, 23},
      {"emb_items.xml", 5, 945},
      {"emb_items.cds", 5, 945},
      {"emb_orders.xml", 21, 205},
      {"emb_orders.cds", 21, 205},
      {"emb_parts.xml", 7, 59},
      {"emb_parts.cds", 7, 59},
      {"emb_vendors.xml", 11, 23},
      {"emb_vendors.cds", 11, 23},
      {"md7_cdsdatapacket.xml", 13, 55},
      {"md7_AdtDemo_data.cds", 4, 5},
      {"loodsman_SampleData_DBList.cds", 5, 2},
  };
  for (const Case& c : cases) {
    TClientDataSet ds;
    // Each file gets a fresh dataset, so one bad file cannot affect the counts of the next.
    ASSERT_NO_THROW(ds.LoadFromPacket(Fixture(c.file))) << c.file;
    EXPECT_TRUE(ds.Active()) << c.file;
    EXPECT_EQ(ds.FieldCount(), c.columns) << c.file;
    EXPECT_EQ(ds.RecordCount(), c.rows) << c.file;
  }
}

TEST(PacketFixtures, XmlAndBinaryFormsOfOneTableGiveTheSameRows) {
  // Each table exists in both forms; names, types and every field of every row must match exactly.
  for (const char* table : {"reservat", "country", "emb_customer", "emb_employee", "emb_events",
                            "emb_items", "emb_orders", "emb_parts", "emb_vendors"}) {
    TClientDataSet xml, bin;
    xml.LoadFromPacket(Fixture(std::string(table) + ".xml"));
    bin.LoadFromPacket(Fixture(std::string(table) + ".cds"));
    ASSERT_EQ(xml.FieldCount(), bin.FieldCount()) << table;
    for (int i = 0; i < xml.FieldCount(); ++i) {
      EXPECT_EQ(xml.Fields(i).FieldName(), bin.Fields(i).FieldName()) << table;
      EXPECT_EQ(xml.Fields(i).DataType(), bin.Fields(i).DataType())
          << table << " " << xml.Fields(i).FieldName();
    }
    auto a = Dump(xml), b = Dump(bin);
    ASSERT_EQ(a.size(), b.size()) << table;
    for (size_t r = 0; r < a.size(); ++r) EXPECT_EQ(a[r], b[r]) << table << " row " << r + 1;
  }
}

TEST(PacketFixtures, ReservationsHoldTheDocumentedValues) {
  for (const char* file : {"reservat.xml", "reservat.cds"}) {
    SCOPED_TRACE(file);
    TClientDataSet ds;
    ds.LoadFromPacket(Fixture(file));
    // Parameters are read back as text, and the code page follows from the LCID.
    EXPECT_EQ(ds.Param("LCID"), "1033");
    EXPECT_EQ(ds.CodePage(), 1252);
    EXPECT_EQ(ds.FieldByName("ResNo").DataType(), FieldType::AutoInc);
    EXPECT_EQ(ds.FieldByName("Amt_Paid").DataType(), FieldType::Currency);
    EXPECT_EQ(ds.FieldByName("Pay_Notes").DataType(), FieldType::Memo);
    EXPECT_EQ(ds.FieldByName("Pay_Method").Size(), 10);
    ds.First();
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(ds.FieldByName("ResNo").AsInteger(), 9);
    EXPECT_EQ(ds.FieldByName("EventNo").AsInteger(), 2);
    EXPECT_EQ(ds.FieldByName("Amt_Paid").AsCurrency(), 20.0);
    EXPECT_EQ(ds.FieldByName("Pay_Method").AsString(), "VISA");
    // A date field reads as a day count and prints in ISO form.
    EXPECT_EQ(ds.FieldByName("Card_Exp").AsDateTime(), Day(1996, 11, 30));
    EXPECT_EQ(ds.FieldByName("Card_Exp").AsString(), "1996-11-30");
    // A null memo reads as an empty string rather than throwing.
    EXPECT_TRUE(ds.FieldByName("Pay_Notes").IsNull());
    EXPECT_EQ(ds.FieldByName("Pay_Notes").AsString(), "");
    EXPECT_TRUE(ds.FieldByName("Paid").AsBoolean());
    ds.Next();
    EXPECT_EQ(ds.FieldByName("Pay_Method").AsString(), "WILL CALL");
    EXPECT_EQ(ds.FieldByName("Amt_Paid").AsFloat(), 22.5);
  }
}

// The change log replaces the original row in its own position, so the first record is the edited
// Argentina and not an appended copy.
TEST(PacketFixtures, ChangeLogPutsTheModifiedRowWhereTheOriginalStood) {
  for (const char* file : {"country.xml", "country.cds"}) {
    SCOPED_TRACE(file);
    TClientDataSet ds;
    ds.LoadFromPacket(Fixture(file));
    ASSERT_EQ(ds.RecordCount(), 18);
    ds.First();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "Argentina");
    EXPECT_EQ(ds.FieldByName("Text").AsString(),
              "This is memo line 1\r\nThis is memo line 2\r\nThis is memo line 3\r\n"
              "This is memo line 4\r\n");
    ds.Next();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "Bolivia");
    int argentina = 0;
    for (ds.First(); !ds.Eof(); ds.Next())
      argentina += ds.FieldByName("Name").AsString() == "Argentina";
    EXPECT_EQ(argentina, 1);  // the superseded version (status 5) is gone
    ds.Last();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "Venezuela");
  }
}

TEST(PacketFixtures, TimesMoneyMemoAndGraphicOfTheEvents) {
  std::string photo[2];
  int k = 0;
  for (const char* file : {"emb_events.xml", "emb_events.cds"}) {
    SCOPED_TRACE(file);
    TClientDataSet ds;
    ds.LoadFromPacket(Fixture(file));
    ds.First();
    EXPECT_EQ(ds.FieldByName("Event_Time").DataType(), FieldType::Time);
    // A tolerant comparison is used because 10/24 is not exact in binary.
    EXPECT_DOUBLE_EQ(ds.FieldByName("Event_Time").AsDateTime(), 10.0 / 24.0);
    EXPECT_EQ(ds.FieldByName("Event_Time").AsString(), "10:00:00");
    EXPECT_EQ(ds.FieldByName("Event_Name").AsString(), "Men's Track and Field");
    EXPECT_EQ(ds.FieldByName("Ticket_price").DataType(), FieldType::Currency);
    EXPECT_EQ(ds.FieldByName("Ticket_price").AsCurrency(), 5.0);
    EXPECT_EQ(ds.FieldByName("Event_Photo").DataType(), FieldType::Graphic);
    photo[k++] = ds.FieldByName("Event_Photo").AsBytes();
  }
  EXPECT_EQ(photo[0], photo[1]);
  ASSERT_GT(photo[0].size(), 10u);
  EXPECT_EQ(photo[0].substr(8, 2), "BM");  // a bitmap behind the graphic header
}

TEST(PacketFixtures, DateTimesWithAndWithoutTimePart) {
  for (const char* file : {"emb_orders.xml", "emb_orders.cds"}) {
    SCOPED_TRACE(file);
    TClientDataSet ds;
    ds.LoadFromPacket(Fixture(file));
    ds.First();
    EXPECT_EQ(ds.FieldByName("SaleDate").AsDateTime(), Day(1988, 4, 12));
    // 0.5 is the noon time part added to the day count.
    EXPECT_EQ(ds.FieldByName("ShipDate").AsDateTime(), Day(1988, 5, 3) + 0.5);
    EXPECT_EQ(ds.FieldByName("ShipDate").AsString(), "1988-05-03 12:00:00");
  }
  TClientDataSet sql;
  sql.LoadFromPacket(Fixture("md7_cdsdatapacket.xml"));
  EXPECT_EQ(sql.FieldByName("LASTINVOICEDATE").DataType(), FieldType::SqlTimeStamp);
  // Field lookup ignores case.
  EXPECT_EQ(sql.FieldByName("lastinvoicedate").AsString(), "1995-02-02 01:05:03");
  // 01:05:03 is 3903 seconds, added as 3903 / 86400 of a day.
  EXPECT_DOUBLE_EQ(sql.FieldByName("LASTINVOICEDATE").AsDateTime(),
                   Day(1995, 2, 2) + (3600.0 + 5 * 60 + 3) / 86400.0);
}

TEST(PacketFixtures, AdtChildrenAreColumnsAndStatusesPickTheCurrentRows) {
  TClientDataSet ds;
  ds.LoadFromPacket(Fixture("md7_AdtDemo_data.cds"));
  ASSERT_EQ(ds.RecordCount(), 5);
  EXPECT_EQ(ds.FieldByName("Name").DataType(), FieldType::Adt);
  // Children of an ADT column become columns of their own, found by short or dotted name in any
  // case; both lookups return the same field object.
  EXPECT_EQ(ds.FieldByName("LastName").FullName(), "Name.LastName");
  EXPECT_EQ(&ds.FieldByName("name.lastname"), &ds.FieldByName("LastName"));
  // Statuses 5, 4, 4, 4, 13, 12, 0: the row-6 version of ID 1 stands where
  // row 1 stood; the intermediate edit ("Marcod") is superseded.
  std::vector<std::pair<int, std::string>> rows;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    // The ADT parent itself carries no value and reads as null.
    EXPECT_TRUE(ds.FieldByName("Name").IsNull());
    rows.emplace_back(ds.FieldByName("ID").AsInteger(), ds.FieldByName("FirstName").AsString());
  }
  std::vector<std::pair<int, std::string>> expected = {
      {1, "Marco"}, {2, "John"}, {3, "Paul"}, {5, "Frank"}, {4, "Bill"}};
  EXPECT_EQ(rows, expected);
  ds.First();
  // No LCID: cp1252 bytes are kept as the packet held them.
  EXPECT_EQ(ds.FieldByName("LastName").AsBytes(), "Cant\xF9");
  EXPECT_EQ(CodePageToUtf8(ds.FieldByName("LastName").AsBytes(), 1252), "Cantù");
}

TEST(PacketFixtures, TwoByteLengthPrefixesAndRawCp1251Bytes) {
  TClientDataSet ds;
  ds.LoadFromPacket(Fixture("loodsman_SampleData_DBList.cds"));
  // A declared size of 256 does not fit in one byte, which is why this packet uses two-byte length
  // prefixes.
  EXPECT_EQ(ds.FieldByName("_DataBase").Size(), 256);
  ds.First();
  EXPECT_EQ(ds.FieldByName("_DataBase").AsBytes(), "\xC4\xE5\xEC\xEE");
  EXPECT_EQ(CodePageToUtf8(ds.FieldByName("_DataBase").AsBytes(), 1251), "Демо");
  EXPECT_EQ(ds.FieldByName("_Password").AsString(), "upWFm56J");
  EXPECT_EQ(ds.FieldByName("_AccessMethod").AsInteger(), 1);
  // The value is a single zero byte and is kept as one, not read as an empty string.
  EXPECT_EQ(ds.FieldByName("_Connected").AsBytes(), std::string(1, '\0'));
  ds.Next();
  EXPECT_EQ(ds.FieldByName("_AccessMethod").AsInteger(), 2);
  EXPECT_EQ(ds.FieldByName("_Password").AsString(), "pJCfhZCH");
}

// ---------------------------------------------------------------------------
// Hand-made binary packets
// ---------------------------------------------------------------------------

constexpr uint32_t kVar = 0x00400000;
// Type packs the type code above bit 16, the size into the low bits, and ORs in flags such as kVar
// and kArr: Type(1, 4) is 0x00010004, Type(9, 2, kVar) is 0x00490002.
constexpr uint32_t kArr = 0x00800000;
uint32_t Type(int code, int size, uint32_t flags = 0) {
  return (uint32_t(code) << 16) | uint32_t(size) | flags;
}

// Builds binary packets in little-endian order: each writer appends to b and returns *this, so
// calls chain; u16(0x1234) appends 0x34 then 0x12.
struct Bin {
  std::string b;
  Bin& u8(unsigned v) {
    b += static_cast<char>(v);
    return *this;
  }
  Bin& u16(unsigned v) {
    u8(v & 0xFF);
    return u8((v >> 8) & 0xFF);
  }
  Bin& u32(uint32_t v) {
    u16(v & 0xFFFF);
    return u16(v >> 16);
  }
  Bin& u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    return u32(static_cast<uint32_t>(v >> 32));
  }
  Bin& f64(double d) {
    uint64_t v;
    // memcpy copies the IEEE bit pattern without breaking aliasing rules; u64 then writes it low
    // word first.
    std::memcpy(&v, &d, 8);
    return u64(v);
  }
  Bin& f32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return u32(v);
  }
  Bin& raw(std::string_view s) {
    b += s;
    return *this;
  }
  // A name is written as a one-byte length followed by its bytes.
  Bin& name(std::string_view s) {
    u8(static_cast<unsigned>(s.size()));
    return raw(s);
  }
};

struct Col {
  std::string name;
  uint32_t type;
  // Each entry is already in its final byte form and is appended as is after the column
  // descriptor.
  std::vector<std::string> params;  // encoded parameters
};

std::string TextParam(const std::string& name, const std::string& value) {
  Bin p;
  // Text parameter: name, type, a u16 length that counts the terminating zero, the text, and that
  // zero.
  p.name(name).u32(Type(9, 2, kVar)).u16(static_cast<unsigned>(value.size() + 1)).raw(value).u8(0);
  return p.b;
}
std::string U16Param(const std::string& name, unsigned v) {
  Bin p;
  p.name(name).u32(Type(2, 2)).u16(v);
  return p.b;
}
std::string I32Param(const std::string& name, uint32_t v) {
  Bin p;
  p.name(name).u32(Type(1, 4)).u32(v);
  return p.b;
}
std::string ChangeLog(const std::vector<uint32_t>& triples) {
  Bin p;
  // The count written is the number of values, not of triples: {3, 1, 8, 4, 2, 8, 5, 0, 4} writes
  // 9.
  p.name("CHANGE_LOG").u32(Type(2, 4, kArr)).u32(static_cast<uint32_t>(triples.size()));
  for (uint32_t v : triples) p.u32(v);
  return p.b;
}

// Header + descriptors + dataset parameters; rows appended by the caller.
std::string Packet(const std::vector<Col>& cols, const std::vector<std::string>& params,
                   uint32_t rows, const std::string& row_bytes, uint16_t version = 1) {
  Bin meta;
  for (const Col& c : cols) {
    // Each column descriptor is its name, its type, a zero u16 and the count of its parameters,
    // followed by those parameters.
    meta.name(c.name).u32(c.type).u16(0).u16(static_cast<unsigned>(c.params.size()));
    for (const auto& p : c.params) meta.raw(p);
  }
  meta.u16(static_cast<unsigned>(params.size()));
  for (const auto& p : params) meta.raw(p);
  Bin h;
  // By layout: 4-byte signature at 0, version at 4, column count at 12, row count at 14; the
  // header adds up to 24 bytes, so the final u16 is the offset where the rows begin.
  h.u32(0xBDE01996)
      .u16(version)
      .u16(0)
      .u32(24)
      .u16(static_cast<unsigned>(cols.size()))
      .u32(rows)
      .u32(3);
  h.u16(static_cast<unsigned>(24 + meta.b.size()));
  return h.b + meta.b + row_bytes;
}

TEST(BinaryPacket, EveryFieldTypeReadsBack) {
  std::vector<Col> cols = {
      {"i1", Type(1, 1), {}},
      {"i2", Type(1, 2), {}},
      {"i4", Type(1, 4), {}},
      {"i8", Type(1, 8), {}},
      {"u1", Type(2, 1), {}},
      {"u2", Type(2, 2), {}},
      {"u4", Type(2, 4), {}},
      {"ok", Type(3, 2), {}},
      {"f", Type(4, 8), {}},
      {"money", Type(4, 8), {TextParam("SUBTYPE", "Money")}},
      {"single", Type(27, 4), {}},
      {"bcd", Type(5, 34), {U16Param("WIDTH", 10), U16Param("DECIMALS", 2)}},
      {"fmtbcd", Type(18, 34), {}},
      {"d", Type(6, 4), {}},
      {"t", Type(7, 4), {}},
      {"ts", Type(8, 8), {}},
      {"sqlts", Type(17, 16), {}},
      {"name", Type(9, 1, kVar), {U16Param("WIDTH", 20)}},
      {"wide", Type(10, 2, kVar), {}},
      {"fixed", Type(11, 4), {}},
      {"varbytes", Type(11, 2, kVar), {}},
      {"memo", Type(11, 4, kVar), {TextParam("SUBTYPE", "Text")}},
      {"blob", Type(11, 4, kVar), {TextParam("SUBTYPE", "Binary")}},
  };
  Bin row;
  row.u8(0);
  // Each row starts with a status byte and then one flag byte per four columns, two bits each: 23
  // columns need (23 + 3) / 4 = 6 bytes, and all-zero flags mean every value is present.
  for (size_t k = 0; k < (cols.size() + 3) / 4; ++k) row.u8(0);
  // Signed values as two's complement: 0xFE reads as -2, 0x8000 as -32768, 0xFFFFFFFF as -1.
  row.u8(0xFE).u16(0x8000).u32(0xFFFFFFFF).u64(0x7FFFFFFFFFFFFFFFull);
  row.u8(255).u16(65535).u32(4000000000u).u16(1).f64(19.6850393700787).f64(12.34).f32(0.5f);
  // BCD: precision 10, scale 2, digits 0000012345 -> -123.45
  row.u8(10).u8(0x80 | 2).raw(std::string("\x00\x00\x01\x23\x45", 5)).raw(std::string(27, '\0'));
  // Precision 3 and scale 1 give digits 123 read as 12.3; 1 + 1 + 2 + 30 again makes 34 bytes.
  row.u8(3).u8(1).raw("\x12\x30").raw(std::string(30, '\0'));  // 12.3
  // Dates are stored as the DaysFromCivil count plus 693594.
  row.u32(static_cast<uint32_t>(DaysFromCivil(2026, 12, 12) + 693594));
  // A time is milliseconds since midnight: 14:10:33.250 is 51033250.
  row.u32((14 * 3600 + 10 * 60 + 33) * 1000 + 250);
  row.f64((DaysFromCivil(1988, 5, 3) + 693594) * 86400000.0 + 12 * 3600000.0);
  // Six u16 parts from year to second, then a u32 fraction; 6 × 2 + 4 = 16 bytes, matching the
  // declared size.
  row.u16(2026).u16(2).u16(28).u16(23).u16(59).u16(58).u32(7);
  // LCID 2052 makes the packet's code page 936, so the narrow string is written as GBK bytes
  // behind a one-byte length.
  std::string gbk = Utf8ToGbk("张三");
  row.u8(static_cast<unsigned>(gbk.size())).raw(gbk);
  std::u16string w = u"恢复😀";
  // The length is in bytes: the emoji needs a surrogate pair, so the text is 4 UTF-16 units, 8
  // bytes.
  row.u16(static_cast<unsigned>(w.size() * 2));
  for (char16_t c : w) row.u16(c);
  // Fixed bytes have no prefix and varbytes a u16 length; memo and blob use a u32 length.
  row.raw("\x01\x02\x03\x04")
      .u16(3)
      .raw("abc")
      .u32(4)
      .raw("a\r\nb")
      .u32(3)
      .raw(std::string("\x00\xFF\x10", 3));

  TClientDataSet ds;
  ds.LoadFromPacket(Packet(cols, {I32Param("LCID", 2052)}, 1, row.b));
  ds.First();
  EXPECT_EQ(ds.CodePage(), 936);
  EXPECT_EQ(ds.FieldByName("i1").AsInteger(), -2);
  EXPECT_EQ(ds.FieldByName("i2").AsInteger(), -32768);
  EXPECT_EQ(ds.FieldByName("i4").AsInteger(), -1);
  EXPECT_EQ(ds.FieldByName("i8").AsInt64(), INT64_MAX);
  EXPECT_EQ(ds.FieldByName("i8").DataType(), FieldType::LargeInt);
  // A LargeInt refuses narrowing to a 32-bit integer rather than truncating.
  EXPECT_THROW(ds.FieldByName("i8").AsInteger(), EDataSetError);
  EXPECT_EQ(ds.FieldByName("u1").AsInteger(), 255);
  EXPECT_EQ(ds.FieldByName("u2").AsInteger(), 65535);
  EXPECT_EQ(ds.FieldByName("u4").AsInt64(), 4000000000LL);
  EXPECT_EQ(ds.FieldByName("u4").DataType(), FieldType::LongWord);
  EXPECT_TRUE(ds.FieldByName("ok").AsBoolean());
  EXPECT_EQ(ds.FieldByName("f").AsString(), "19.6850393700787");
  EXPECT_EQ(ds.FieldByName("money").DataType(), FieldType::Currency);
  EXPECT_EQ(ds.FieldByName("money").AsCurrency(), 12.34);
  EXPECT_EQ(ds.FieldByName("single").AsFloat(), 0.5);
  EXPECT_EQ(ds.FieldByName("bcd").AsString(), "-123.45");
  EXPECT_EQ(ds.FieldByName("bcd").Def().decimals, 2);
  EXPECT_EQ(ds.FieldByName("bcd").AsCurrency(), -123.45);
  EXPECT_EQ(ds.FieldByName("fmtbcd").AsString(), "12.3");
  EXPECT_EQ(ds.FieldByName("d").AsString(), "2026-12-12");
  EXPECT_EQ(ds.FieldByName("t").AsDateTime(),
            ((14 * 3600 + 10 * 60 + 33) * 1000 + 250) / 86400000.0);
  EXPECT_EQ(ds.FieldByName("ts").AsDateTime(), Day(1988, 5, 3) + 0.5);
  EXPECT_EQ(ds.FieldByName("sqlts").AsString(), "2026-02-28 23:59:58");
  EXPECT_EQ(ds.FieldByName("name").AsString(), "张三");
  EXPECT_EQ(ds.FieldByName("name").AsBytes(), gbk);
  EXPECT_EQ(ds.FieldByName("name").Size(), 20);
  EXPECT_EQ(ds.FieldByName("wide").AsString(), "恢复😀");
  EXPECT_EQ(ds.FieldByName("fixed").AsBytes(), "\x01\x02\x03\x04");
  EXPECT_EQ(ds.FieldByName("varbytes").DataType(), FieldType::VarBytes);
  EXPECT_EQ(ds.FieldByName("varbytes").AsBytes(), "abc");
  EXPECT_EQ(ds.FieldByName("memo").DataType(), FieldType::Memo);
  EXPECT_EQ(ds.FieldByName("memo").AsString(), "a\r\nb");
  EXPECT_EQ(ds.FieldByName("blob").AsBytes(), std::string("\x00\xFF\x10", 3));
}

TEST(BinaryPacket, NestedTablesAreSkippedAndUnfetchedBlobsAreNull) {
  // id, a nested table of one INT column, then a name and a blob not fetched.
  std::vector<Col> cols = {
      {"id", Type(1, 4), {}},
      {"details", Type(14, 1) | 0x04000000, {}},
      {"qty", Type(1, 4), {}},  // the nested table's column
      {"name", Type(9, 1, kVar), {}},
      {"pic", Type(11, 4, kVar), {TextParam("SUBTYPE", "Graphics")}},
  };
  Bin rows;
  rows.u8(0).u8(0).u32(7);                              // status, flags (4 columns), id
  // A nested table holds a row count and then, per row, its status, flag and value.
  rows.u32(2).u8(0).u8(0).u32(10).u8(0).u8(0).u32(11);  // two nested rows
  // A blob length word with the top bit set carries no bytes; the field then reads as null.
  rows.u8(3).raw("abc").u32(0x80000010);                // name, blob not fetched
  TClientDataSet ds;
  ds.LoadFromPacket(Packet(cols, {}, 1, rows.b, 2));
  EXPECT_EQ(ds.FieldCount(), 4);
  EXPECT_EQ(ds.FindField("qty"), nullptr);
  ds.First();
  EXPECT_EQ(ds.FieldByName("id").AsInteger(), 7);
  EXPECT_EQ(ds.FieldByName("details").DataType(), FieldType::DataSet);
  EXPECT_TRUE(ds.FieldByName("details").IsNull());
  EXPECT_EQ(ds.FieldByName("name").AsString(), "abc");
  EXPECT_TRUE(ds.FieldByName("pic").IsNull());
}

TEST(BinaryPacket, UnchangedColumnsOfAModifiedRowComeFromTheOriginal) {
  std::vector<Col> cols = {{"id", Type(1, 4), {}}, {"name", Type(9, 1, kVar), {}}};
  Bin rows;
  // Flag value 2 for a column means its value is left out of the row and is taken from the
  // original version instead.
  rows.u8(1).u8(0).u32(1).u8(3).raw("old");   // original version (status 1)
  rows.u8(1).u8(0).u32(2).u8(3).raw("two");   // original of row 4
  rows.u8(8).u8(0x02 << 0).u8(3).raw("new");  // id not changed, name changed
  rows.u8(8).u8(0x02 << 2).u32(9);            // row 4 replaces row 2: name not changed
  rows.u8(2).u8(0).u32(5).u8(1).raw("x");     // deleted
  TClientDataSet ds;
  // The triples tie the modified records 3 and 4 to originals 1 and 2, and the deleted record 5
  // leaves the result, so only two rows remain.
  ds.LoadFromPacket(Packet(cols, {ChangeLog({3, 1, 8, 4, 2, 8, 5, 0, 4})}, 5, rows.b));
  std::vector<std::string> got;
  for (ds.First(); !ds.Eof(); ds.Next())
    got.push_back(ds.FieldByName("id").AsString() + ":" + ds.FieldByName("name").AsString());
  EXPECT_EQ(got, (std::vector<std::string>{"1:new", "9:two"}));
}

TEST(BinaryPacket, TextsWithoutLcidAreUtf8WhenTheyAllAreElseGbk) {
  std::vector<Col> cols = {{"name", Type(9, 1, kVar), {}}};
  // Each call builds a packet with no LCID, so the code page has to be guessed from the text bytes
  // alone.
  auto load = [&](const std::vector<std::string>& values) {
    Bin rows;
    for (const auto& v : values) rows.u8(0).u8(0).u8(static_cast<unsigned>(v.size())).raw(v);
    auto ds = std::make_unique<TClientDataSet>();
    ds->LoadFromPacket(Packet(cols, {}, static_cast<uint32_t>(values.size()), rows.b));
    return ds;
  };
  auto utf8 = load({"abc", "张三"});
  // When every text is valid UTF-8, the code page is 65001; a single GBK string turns it to 936.
  EXPECT_EQ(utf8->CodePage(), 65001);
  utf8->Last();
  EXPECT_EQ(utf8->FieldByName("name").AsString(), "张三");
  auto gbk = load({"abc", Utf8ToGbk("李四")});
  EXPECT_EQ(gbk->CodePage(), 936);
  gbk->Last();
  EXPECT_EQ(gbk->FieldByName("name").AsString(), "李四");
}

// ---------------------------------------------------------------------------
// XML details
// ---------------------------------------------------------------------------

std::string XmlPacket(const std::string& fields, const std::string& rows,
                      const std::string& params = "",
                      const std::string& decl = "<?xml version=\"1.0\" standalone=\"yes\"?>") {
  // params is inserted raw inside the PARAMS tag, so callers pass a leading space; the default
  // declaration names no encoding.
  return decl + "  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + fields + "</FIELDS><PARAMS" +
         params + "/></METADATA><ROWDATA>" + rows + "</ROWDATA></DATAPACKET>";
}

// fieldname gives the display name while attrname names the row attribute; either can be used for
// lookup, in any case.
TEST(XmlPacket, TypesNamesAndEscapes) {
  std::string fields =
      "<FIELD fieldtype=\"string\" WIDTH=\"30\" attrname=\"Full_Name\" fieldname=\"Full Name\"/>"
      "<FIELD attrname=\"w\" fieldtype=\"string.uni\" WIDTH=\"20\"/>"
      "<FIELD attrname=\"a\" fieldtype=\"i1\"/><FIELD attrname=\"b\" fieldtype=\"i2\"/>"
      "<FIELD attrname=\"c\" fieldtype=\"i8\"/><FIELD attrname=\"d\" fieldtype=\"ui1\"/>"
      "<FIELD attrname=\"e\" fieldtype=\"ui2\"/><FIELD attrname=\"f\" fieldtype=\"ui4\"/>"
      "<FIELD attrname=\"g\" fieldtype=\"r4\"/><FIELD attrname=\"h\" fieldtype=\"fixed\" "
      "WIDTH=\"10\" DECIMALS=\"4\"/>"
      "<FIELD attrname=\"i\" fieldtype=\"boolean\"/><FIELD attrname=\"j\" fieldtype=\"time\"/>"
      "<FIELD attrname=\"k\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>";
  std::string rows =
      "<ROW Full_Name=\"O&apos;Brien &amp; &lt;Co&gt;\" "
      "w=\"&#24674;&#22797;&#x1F600;&#55357;&#56832;\" "
      "a=\"-5\" b=\"300\" c=\"-9000000000\" d=\"200\" e=\"60000\" f=\"4000000000\" g=\"0.5\" "
      "h=\"0.0000\" i=\"FALSE\" j=\"14:10:33250\" k=\"AAEC/w==\"/>";
  TClientDataSet ds;
  ds.LoadFromPacket(XmlPacket(fields, rows, " LCID=\"2052\""));
  ds.First();
  EXPECT_EQ(ds.FieldByName("full name").AsString(), "O'Brien & <Co>");
  EXPECT_EQ(ds.FieldByName("Full_Name").FieldName(), "Full Name");
  EXPECT_EQ(ds.FieldByName("w").AsString(), "恢复😀😀");
  EXPECT_EQ(ds.FieldByName("a").AsInteger(), -5);
  EXPECT_EQ(ds.FieldByName("b").AsInteger(), 300);
  EXPECT_EQ(ds.FieldByName("c").AsInt64(), -9000000000LL);
  EXPECT_EQ(ds.FieldByName("d").AsInteger(), 200);
  EXPECT_EQ(ds.FieldByName("e").AsInteger(), 60000);
  EXPECT_EQ(ds.FieldByName("f").AsInt64(), 4000000000LL);
  EXPECT_EQ(ds.FieldByName("g").AsFloat(), 0.5);
  // "0.0000" is a value of zero, printed as "0", not a null.
  EXPECT_EQ(ds.FieldByName("h").AsString(), "0");
  EXPECT_FALSE(ds.FieldByName("h").IsNull());
  EXPECT_FALSE(ds.FieldByName("i").AsBoolean());
  EXPECT_EQ(ds.FieldByName("j").AsDateTime(),
            ((14 * 3600 + 10 * 60 + 33) * 1000 + 250) / 86400000.0);
  EXPECT_EQ(ds.FieldByName("k").AsBytes(), std::string("\x00\x01\x02\xFF", 4));
}

// The code page comes from the declared encoding first, then from the LCID, and only then from a
// check of whether the text is valid UTF-8.
TEST(XmlPacket, EightBitTextsFollowDeclarationThenLcidThenUtf8Check) {
  const std::string gbk = Utf8ToGbk("恢复");
  const std::string fields = "<FIELD attrname=\"s\" fieldtype=\"string\" WIDTH=\"20\"/>";
  struct Case {
    std::string packet;
    int code_page;
  } cases[] = {
      {XmlPacket(fields, "<ROW s=\"恢复\"/>", "",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"),
       65001},
      {XmlPacket(fields, "<ROW s=\"" + gbk + "\"/>", " LCID=\"2052\""), 936},
      {XmlPacket(fields, "<ROW s=\"" + gbk + "\"/>"), 936},  // not UTF-8: GBK
      {XmlPacket(fields, "<ROW s=\"恢复\"/>"), 65001},       // valid UTF-8
      {XmlPacket(fields, "<ROW s=\"" + gbk + "\"/>", "",
                 "<?xml version=\"1.0\" encoding=\"GB2312\"?>"),
       936},
  };
  for (const Case& c : cases) {
    TClientDataSet ds;
    ds.LoadFromPacket(c.packet);
    ds.First();
    EXPECT_EQ(ds.CodePage(), c.code_page) << c.packet;
    EXPECT_EQ(ds.FieldByName("s").AsString(), "恢复") << c.packet;
  }
  // A memo with a literal line break is a blank (XML attribute rules); the
  // escaped one is kept.
  TClientDataSet memo;
  memo.LoadFromPacket(XmlPacket("<FIELD attrname=\"m\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>",
                                "<ROW m=\"a\r\nb&#013;&#010;c\"/>"));
  memo.First();
  EXPECT_EQ(memo.FieldByName("m").AsString(), "a b\r\nc");
}

// ---------------------------------------------------------------------------
// Bad input: a clear error, the dataset closed, never a crash
// ---------------------------------------------------------------------------

void ExpectRefused(const std::string& packet, const std::string& words) {
  // Loading a good packet first shows that a refused load closes the dataset and drops its old
  // fields and rows instead of keeping them.
  TClientDataSet ds;
  ds.LoadFromPacket(Fixture("country.xml"));
  try {
    ds.LoadFromPacket(packet);
    ADD_FAILURE() << "accepted: " << words;
  } catch (const EDataSetError& e) {
    // Only part of the message is required, so each case names the words that identify its fault.
    EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
  }
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_EQ(ds.FindField("Name"), nullptr);
}

TEST(BadPackets, RefusedWithAClearError) {
  const std::string cds = Fixture("reservat.cds");
  std::string huge_rows = cds;
  // Offsets 14-17 hold the row count, 12-13 the column count and 4 the version, so these edits
  // change only those header fields.
  huge_rows[14] = huge_rows[15] = huge_rows[16] = huge_rows[17] = '\xFF';
  std::string many_columns = cds;
  many_columns[12] = many_columns[13] = '\xFF';
  std::string version9 = cds;
  version9[4] = 9;
  std::vector<Col> one = {{"id", Type(1, 4), {}}};
  Bin bad_array;
  // 0x40000000 elements is 1073741824, the number the error message must repeat.
  bad_array.name("CHANGE_LOG").u32(Type(2, 4, kArr)).u32(0x40000000);
  struct Case {
    std::string packet;
    std::string words;
  } cases[] = {
      {"", "no bytes"},
      {"hello", "first bytes 68 65 6C 6C 6F"},
      {"\x96\x19\xE0", "Not a data packet"},
      {"<html><body/></html>", "Not a data packet"},
      {"<?xml version=\"1.0\"?><root/>", "not a data packet: its root element is <root>"},
      {"<?xml version=\"1.0\"?><DATAPACKET><METADATA>", "does not parse"},
      {"<DATAPACKET Version=\"2.0\"><ROWDATA/></DATAPACKET>", "no METADATA"},
      {XmlPacket("", ""), "no fields"},
      {XmlPacket("<FIELD fieldtype=\"i4\"/>", ""), "has no attrname"},
      {XmlPacket("<FIELD attrname=\"n\" fieldtype=\"i4\"/>", "<ROW/><ROW n=\"abc\"/>"),
       "row 2, field 'n': 'abc' is not an integer"},
      {XmlPacket("<FIELD attrname=\"n\" fieldtype=\"i1\"/>", "<ROW n=\"300\"/>"), "range"},
      {XmlPacket("<FIELD attrname=\"d\" fieldtype=\"date\"/>", "<ROW d=\"2020-01-01\"/>"),
       "'2020-01-01' is not a valid date"},
      {XmlPacket("<FIELD attrname=\"d\" fieldtype=\"date\"/>", "<ROW d=\"20200230\"/>"),
       "20200230"},
      {XmlPacket("<FIELD attrname=\"s\" fieldtype=\"string\"/>", "<ROW s=\"a&bogus;\"/>"),
       "bad character reference"},
      {XmlPacket("<FIELD attrname=\"b\" fieldtype=\"bin.hex\"/>", "<ROW b=\"%%%\"/>"), "base64"},
      {XmlPacket("<FIELD attrname=\"s\" fieldtype=\"string\"/>", "<ROW RowState=\"x\"/>"),
       "RowState"},
      {huge_rows, "rows do not fit"},
      {many_columns, "columns do not fit"},
      {version9, "unsupported version 9"},
      {Packet(one, {bad_array.b}, 0, ""), "claims 1073741824 elements"},
      {Packet({{"x", Type(30, 4), {}}}, {}, 0, ""), "unknown type code 30"},
      {Packet({{"x", Type(1, 3), {}}}, {}, 0, ""), "has size 3"},
      {Packet({{"a", Type(12, 5), {}}}, {}, 0, ""), "claims 5 children"},
      {Packet({{"d", Type(6, 4), {}}}, {}, 1, std::string("\x00\x00\x00\x00\x00\x00", 6)), "day 0"},
      {Packet(one, {}, 1, std::string("\x00\x00\x01", 3)), "truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    ExpectRefused(c.packet, c.words);
  }
}

TEST(BadPackets, EveryTruncationOfABinaryPacketIsRefused) {
  for (const char* file :
       {"reservat.cds", "md7_AdtDemo_data.cds", "loodsman_SampleData_DBList.cds"}) {
    const std::string cds = Fixture(file);
    // Every prefix, from empty up to one byte short of the whole, must throw and leave the dataset
    // closed.
    for (size_t n = 0; n < cds.size(); ++n) {
      TClientDataSet ds;
      EXPECT_THROW(ds.LoadFromPacket(cds.substr(0, n)), EDataSetError) << file << " cut at " << n;
      EXPECT_FALSE(ds.Active());
    }
  }
}

TEST(BadPackets, RandomDamageNeverCrashes) {
  // A fixed seed makes every failing round reproducible.
  std::mt19937 rng(20261212);
  for (const char* file : {"reservat.cds", "country.cds", "country.xml", "md7_AdtDemo_data.cds"}) {
    const std::string good = Fixture(file);
    for (int round = 0; round < 300; ++round) {
      std::string p = good;
      // One to four random byte overwrites per round; the packet must either load with every field
      // readable or throw EDataSetError and leave the dataset closed.
      int flips = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < flips; ++k) p[rng() % p.size()] = static_cast<char>(rng());
      TClientDataSet ds;
      try {
        ds.LoadFromPacket(p);
        for (ds.First(); !ds.Eof(); ds.Next())
          for (int i = 0; i < ds.FieldCount(); ++i) (void)ds.Fields(i).AsBytes();
      } catch (const EDataSetError&) { EXPECT_FALSE(ds.Active()); }
    }
  }
}

}  // namespace
}  // namespace kx
