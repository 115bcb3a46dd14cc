// The client dataset: field access, navigation, index, filter, appended rows
// and the XML packet writer.
#include "clientlib/client_dataset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clientlib/packet_writer.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

using ::kx::DaysFromCivil;

double Day(int y, int m, int d) { return static_cast<double>(DaysFromCivil(y, m, d)); }

// Only name and type are set; size and the other FieldDef members keep their defaults, which is
// enough for CreateDataSet below.
FieldDef Def(const std::string& name, FieldType type) {
  FieldDef d;
  d.name = name;
  d.type = type;
  return d;
}

// A waiting list as the server sends it, through the XML form.
std::string WaitingList() {
  PacketBuilder b;
  b.AddField("id", FieldType::Integer)
      .AddField("index", FieldType::Integer)
      .AddField("StuName", FieldType::String, 20)
      .AddField("CourseId", FieldType::Integer)
      .AddField("status", FieldType::Integer)
      .AddField("stopstatus", FieldType::String, 10)
      .AddField("code", FieldType::String, 10)
      .AddField("price", FieldType::Float)
      .AddField("planStartTime", FieldType::DateTime)
      .AddField("paid", FieldType::Boolean);
  // The ids 1 to 5 are what Ids returns in packet order; rows 2 and 4 share index 10, and "05" is
  // a text that reads as a number.
  b.AddRow({1, 30, "张三", 5, 8, "恢复", "05", 1.5, "2026-12-12 08:30", true});
  b.AddRow({2, 10, "李四", 5, 8, "正常", "7", 2.0, "2026-12-12 09:00", false});
  // Each nullptr makes the value null; row 3 is the only row with a null index, stopstatus,
  // planStartTime and paid, and the index and filter tests depend on that.
  b.AddRow({3, nullptr, "王五", 6, 3, nullptr, "abc", 0.5, nullptr, nullptr});
  b.AddRow({4, 10, "O'Brien", 5, 8, "未到", "5", 1.5, "2026-12-11 10:00", true});
  // An integer literal goes into the Float price, the empty code is an empty text rather than
  // null, and the date has no time of day.
  b.AddRow({5, 20, "赵六", 6, 8, "正常", "", 3, "2026-12-13", false});
  return b.ToXml();
}

// Walks the visible records from First until Eof, so the list follows the current index and filter
// and leaves Eof set.
std::vector<int> Ids(TClientDataSet& ds) {
  std::vector<int> ids;
  for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName("id").AsInteger());
  return ids;
}

TEST(ClientDataSet, FieldsByNameWithoutRegardToCase) {
  TClientDataSet ds;
  ds.LoadFromPacket(WaitingList());
  ds.First();
  // Lookup ignores case, and both spellings return the same TField object, compared here by
  // address.
  EXPECT_EQ(&ds.FieldByName("STUNAME"), &ds.FieldByName("stuname"));
  EXPECT_EQ(ds.FieldByName("StuName").AsString(), "张三");
  // A missing name gives nullptr from FindField but an exception from FieldByName.
  EXPECT_EQ(ds.FindField("nosuch"), nullptr);
  try {
    ds.FieldByName("nosuch");
    ADD_FAILURE();
  } catch (const EDataSetError& e) { EXPECT_STREQ(e.what(), "Field 'nosuch' not found"); }
  // FieldDefs keeps the spelling and size from the packet, and Fields counts from zero, so
  // position 8 is planStartTime.
  ASSERT_EQ(ds.FieldCount(), 10);
  EXPECT_EQ(ds.FieldDefs()[2].name, "StuName");
  EXPECT_EQ(ds.FieldDefs()[2].type, FieldType::String);
  EXPECT_EQ(ds.FieldDefs()[2].size, 20);
  EXPECT_EQ(ds.Fields(8).DataType(), FieldType::DateTime);
}

TEST(ClientDataSet, FieldConversions) {
  TClientDataSet ds;
  ds.LoadFromPacket(WaitingList());
  ds.First();  // row 1
  EXPECT_EQ(ds.FieldByName("id").AsString(), "1");
  EXPECT_EQ(ds.FieldByName("code").AsInteger(), 5);  // "05"
  EXPECT_EQ(ds.FieldByName("code").AsFloat(), 5.0);
  EXPECT_EQ(ds.FieldByName("price").AsString(), "1.5");
  EXPECT_EQ(ds.FieldByName("price").AsCurrency(), 1.5);
  EXPECT_EQ(ds.FieldByName("price").AsInteger(), 2);  // half to even
  // status holds 8, and a nonzero integer reads as true.
  EXPECT_TRUE(ds.FieldByName("status").AsBoolean());
  EXPECT_EQ(ds.FieldByName("paid").AsString(), "True");
  // 08:30 is 8.5 hours, so the value is the day number plus 8.5/24; AsString then also prints the
  // seconds.
  EXPECT_EQ(ds.FieldByName("planStartTime").AsDateTime(), Day(2026, 12, 12) + 8.5 / 24);
  EXPECT_EQ(ds.FieldByName("planStartTime").AsString(), "2026-12-12 08:30:00");
  try {
    ds.FieldByName("StuName").AsInteger();
    ADD_FAILURE();
  } catch (const EDataSetError& e) {
    EXPECT_STREQ(e.what(), "Field 'StuName': '张三' is not a valid integer value");
  }
  EXPECT_THROW(ds.FieldByName("StuName").AsFloat(), EDataSetError);
  EXPECT_THROW(ds.FieldByName("StuName").AsDateTime(), EDataSetError);
  // A DateTime value does not convert to an integer, even though it is stored as a number.
  EXPECT_THROW(ds.FieldByName("planStartTime").AsInteger(), EDataSetError);
  ds.SetRecNo(3);  // nulls read as empty values
  // These four fields cover integer, text, date and boolean types and are all null in row 3.
  for (const char* name : {"index", "stopstatus", "planStartTime", "paid"}) {
    TField& f = ds.FieldByName(name);
    EXPECT_TRUE(f.IsNull()) << name;
    EXPECT_EQ(f.AsString(), "") << name;
    EXPECT_EQ(f.AsInteger(), 0) << name;
    EXPECT_EQ(f.AsFloat(), 0) << name;
    EXPECT_FALSE(f.AsBoolean()) << name;
  }
  ds.SetRecNo(5);
  EXPECT_FALSE(ds.FieldByName("code").IsNull());  // an empty text is not null
  EXPECT_EQ(ds.FieldByName("planStartTime").AsString(), "2026-12-13");
}

TEST(ClientDataSet, NavigationAndRecordNumbers) {
  TClientDataSet ds;
  // A new dataset is closed and has no records; moving on it throws.
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_THROW(ds.First(), EDataSetError);
  ds.LoadFromPacket(WaitingList());
  EXPECT_TRUE(ds.Active());
  EXPECT_FALSE(ds.IsEmpty());
  EXPECT_EQ(ds.RecordCount(), 5);
  ds.First();
  // First sets Bof, and the Next below clears it.
  EXPECT_TRUE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), 1);
  ds.Next();
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_FALSE(ds.Bof());
  ds.SetRecNo(5);
  EXPECT_EQ(ds.FieldByName("id").AsInteger(), 5);
  // Next from record 5 sets Eof and does not move the cursor.
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), 5);  // stays on the last record
  ds.Prior();
  EXPECT_EQ(ds.RecNo(), 4);
  // Last also sets Eof, while First on a non-empty set leaves it clear.
  ds.Last();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.FieldByName("id").AsInteger(), 5);
  // Record numbers run from 1 to RecordCount, so 0 and 6 are out of range for five records.
  EXPECT_THROW(ds.SetRecNo(0), EDataSetError);
  EXPECT_THROW(ds.SetRecNo(6), EDataSetError);

  // The rows go but the fields stay: RecNo becomes 0, First sets both Bof and Eof, and fields read
  // as null.
  ds.EmptyDataSet();
  EXPECT_TRUE(ds.Active());
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_EQ(ds.RecNo(), 0);
  ds.First();
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.FieldByName("id").IsNull());

  // Close also drops the fields, so FindField finds nothing.
  ds.Close();
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.FindField("id"), nullptr);
}

TEST(ClientDataSet, AscendingIndexIsStableWithNullsFirst) {
  TClientDataSet ds;
  ds.LoadFromPacket(WaitingList());
  ds.AddIndex("px", "index");
  EXPECT_EQ(Ids(ds), (std::vector<int>{1, 2, 3, 4, 5}));  // added, not yet current
  ds.SetIndexName("px");
  EXPECT_EQ(ds.IndexName(), "px");
  // The index values are 30, 10, null, 10 and 20 for ids 1 to 5. The null comes first (3), then
  // the tied 10s keep packet order (2, 4), then 20 (5) and 30 (1).
  EXPECT_EQ(Ids(ds), (std::vector<int>{3, 2, 4, 5, 1}));
  // RecNo follows the index order, so record 2 is id 2.
  ds.SetRecNo(2);
  EXPECT_EQ(ds.FieldByName("id").AsInteger(), 2);

  ds.AddIndex("byName", "StuName");  // texts in byte (code point) order
  ds.SetIndexName("BYNAME");
  // "O'Brien" starts with an ASCII letter, which sorts before the Chinese first characters, so id
  // 4 comes first.
  EXPECT_EQ(Ids(ds), (std::vector<int>{4, 1, 2, 3, 5}));
  ds.AddIndex("two", "CourseId;price");
  ds.SetIndexName("two");
  // CourseId 5 holds ids 1, 2 and 4 with prices 1.5, 2.0 and 1.5, which order as 1, 4, 2. CourseId
  // 6 holds id 3 (0.5) and id 5 (3).
  EXPECT_EQ(Ids(ds), (std::vector<int>{1, 4, 2, 3, 5}));

  ds.DeleteIndex("two");  // the current one: back to packet order
  EXPECT_EQ(ds.IndexName(), "");
  EXPECT_EQ(Ids(ds), (std::vector<int>{1, 2, 3, 4, 5}));
  ds.SetIndexName("px");
  // An empty index name also brings back packet order.
  ds.SetIndexName("");
  EXPECT_EQ(Ids(ds), (std::vector<int>{1, 2, 3, 4, 5}));

  // Index names are compared without regard to case, so "PX" clashes with "px".
  EXPECT_THROW(ds.AddIndex("PX", "id"), EDataSetError);     // name taken
  EXPECT_THROW(ds.AddIndex("x", "nosuch"), EDataSetError);  // unknown field
  EXPECT_THROW(ds.SetIndexName("nosuch"), EDataSetError);
  EXPECT_THROW(ds.DeleteIndex("nosuch"), EDataSetError);

  // A new packet comes without the indexes of the old one.
  ds.LoadFromPacket(WaitingList());
  // Loading drops every index, so the current index name is empty again.
  EXPECT_TRUE(ds.IndexNames().empty());
  EXPECT_EQ(ds.IndexName(), "");
  ds.AddIndex("px", "index");  // the board's next load creates it again
}

TEST(ClientDataSet, FilterExpressions) {
  // Each case pairs a filter text with the ids it leaves visible, in packet order.
  struct Case {
    const char* filter;
    std::vector<int> ids;
  } cases[] = {
      {"", {1, 2, 3, 4, 5}},
      {"   ", {1, 2, 3, 4, 5}},
      {" CourseId = 5", {1, 2, 4}},
      {"CourseId<>5", {3, 5}},
      {"stopstatus<>'恢复' and status=8", {2, 4, 5}},
      {"STOPSTATUS <> '恢复'   AND   Status = 8", {2, 4, 5}},
      {"stopstatus<>'恢复'", {2, 4, 5}},  // null satisfies no comparison
      {"stopstatus = '正常'", {2, 5}},
      {"status<8", {3}},
      {"status >= 8 and CourseId > 5", {5}},
      {"price <= 1.5", {1, 3, 4}},
      {"price = 1.50", {1, 4}},
      {"price > -1 and price < 2.5", {1, 2, 3, 4}},
      {"StuName = 'O''Brien'", {4}},
      {"[StuName] = '张三'", {1}},
      {"code = 5", {1, 4}},      // a text field holding a number compares numerically
      {"code <> 5", {2, 3, 5}},  // texts that are no number differ from every number
      {"code = '5'", {4}},       // text with text: exact
      {"planStartTime >= '2026-12-12'", {1, 2, 5}},
      {"planStartTime < '2026-12-12 09:00'", {1, 4}},
      {"paid = 'True'", {1, 4}},
      {"paid = 0", {2, 5}},
      {"index > 10", {1, 5}},
      {"id=+2", {2}},
      {"id = 1 and id = 2", {}},
      {"status=8and CourseId=6", {5}},
  };
  TClientDataSet ds;
  ds.LoadFromPacket(WaitingList());
  ds.SetFiltered(true);
  // Each filter replaces the one before it while filtering stays on. "code = 5" keeps rows 1
  // ("05") and 4 ("5"). "paid = 0" keeps rows 2 and 5 but not row 3, whose paid is null.
  for (const Case& c : cases) {
    ds.SetFilter(c.filter);
    EXPECT_EQ(Ids(ds), c.ids) << c.filter;
    // RecordCount counts only the records the filter lets through.
    EXPECT_EQ(ds.RecordCount(), static_cast<int>(c.ids.size())) << c.filter;
  }
  // Switching filtering off shows all five records but keeps the filter text, which applies again
  // when filtering is switched back on.
  ds.SetFilter("CourseId = 6");
  ds.SetFiltered(false);
  EXPECT_EQ(ds.RecordCount(), 5);
  ds.SetFiltered(true);
  EXPECT_EQ(Ids(ds), (std::vector<int>{3, 5}));
}

TEST(ClientDataSet, FilterErrorsNameThePosition) {
  struct Case {
    const char* filter;
    size_t position;
    const char* words;
  } cases[] = {
      {"status", 6, "expected a comparison operator"},
      {"status 8", 7, "expected a comparison operator"},
      {"= 5", 0, "expected a field name"},
      {"status ==8", 8, "expected a quoted text or a number"},
      {"StuName = 'abc", 10, "unterminated quoted text"},
      {"status = 8 or status = 9", 11, "expected \"and\""},
      {"status = 8 and", 14, "expected a comparison after \"and\""},
      {"status = 8x", 10, "unexpected character after the number"},
      {"stopstatus<>'恢复' and bad", 24,
       "expected a comparison operator"},  // characters, not bytes
      {"nosuch = 1", 0, "field 'nosuch' not found"},
      {"stopstatus<>'恢复' and 名字 = 1", 21, "field '名字' not found"},
      {"status = 'abc'", 9, "is numeric"},
      {"planStartTime = 'soon'", 16, "is not a date"},
  };
  TClientDataSet ds;
  ds.LoadFromPacket(WaitingList());
  ds.SetFiltered(true);
  ds.SetFilter("CourseId = 5");
  // Positions count characters from zero. In "stopstatus<>'恢复' and bad" each Chinese character
  // counts once, so the end of "bad" is 24, where UTF-8 bytes would give 28. For "status" the
  // position is 6, the end of the text.
  for (const Case& c : cases) {
    try {
      // A rejected filter throws EFilterError holding the position, and the message repeats it as
      // "position N".
      ds.SetFilter(c.filter);
      ADD_FAILURE() << "accepted: " << c.filter;
    } catch (const EFilterError& e) {
      EXPECT_EQ(e.position(), c.position) << c.filter << ": " << e.what();
      std::string msg = e.what();
      EXPECT_NE(msg.find(c.words), std::string::npos) << msg;
      EXPECT_NE(msg.find("position " + std::to_string(c.position)), std::string::npos) << msg;
    }
    // The filter in force stays.
    EXPECT_EQ(ds.Filter(), "CourseId = 5");
    // The rejected text does not replace the filter in force, so rows 1, 2 and 4 still show.
    EXPECT_EQ(Ids(ds), (std::vector<int>{1, 2, 4}));
  }
}

TEST(ClientDataSet, FilterAndFilteringSwitchOutliveALoad) {
  TClientDataSet ds;
  ds.SetFilter("CourseId = 6");  // closed: only the syntax is checked
  // An incomplete comparison is a syntax error, so it is refused even while the dataset is closed.
  EXPECT_THROW(ds.SetFilter("CourseId = "), EFilterError);
  ds.SetFiltered(true);
  // The field named in the kept filter is resolved at load, giving ids 3 and 5.
  ds.LoadFromPacket(WaitingList());
  EXPECT_EQ(Ids(ds), (std::vector<int>{3, 5}));
  ds.SetFilter("");  // filtering stays on with an empty filter: all records
  EXPECT_TRUE(ds.Filtered());
  EXPECT_EQ(ds.RecordCount(), 5);

  // A filter naming a field the new packet lacks refuses the packet.
  ds.SetFilter("CourseId = 6");
  PacketBuilder other;
  other.AddField("x", FieldType::Integer).AddRow({1});
  // The packet lacks CourseId, so the load throws and the dataset stays closed.
  EXPECT_THROW(ds.LoadFromPacket(other.ToXml()), EFilterError);
  EXPECT_FALSE(ds.Active());
}

TEST(ClientDataSet, IndexAndFilterTogether) {
  TClientDataSet ds;
  ds.LoadFromPacket(WaitingList());
  ds.AddIndex("px", "index");
  ds.SetIndexName("px");
  ds.SetFilter("stopstatus<>'未到'");
  ds.SetFiltered(true);
  // Row 4 is filtered out and rows 2, 5 and 1 keep index order (10, 20, 30), so record 3 is id 1.
  EXPECT_EQ(Ids(ds), (std::vector<int>{2, 5, 1}));
  ds.SetRecNo(3);
  EXPECT_EQ(ds.FieldByName("StuName").AsString(), "张三");
}

TEST(ClientDataSet, AppendedRowsTakePartInIndexAndFilter) {
  TClientDataSet ds;
  ds.LoadFromPacket(WaitingList());
  ds.AddIndex("px", "index");
  ds.SetIndexName("px");
  ds.SetFilter("stopstatus<>'恢复'");
  ds.SetFiltered(true);
  // Row 1 has the excluded text and row 3's null stopstatus fails the comparison, so 2, 4 and 5
  // remain.
  EXPECT_EQ(Ids(ds), (std::vector<int>{2, 4, 5}));

  ds.Last();
  // Append enters Insert state; the Set calls fill the new record, and reads show its values
  // before Post.
  ds.Append();
  EXPECT_EQ(ds.State(), DataSetState::Insert);
  ds.FieldByName("id").SetAsInteger(6);
  // The text "15" is converted for the integer index field.
  ds.FieldByName("index").SetAsString("15");
  ds.FieldByName("stopstatus").SetAsString("暂停");
  ds.FieldByName("StuName").SetAsString(" 钱七 ");
  ds.FieldByName("price").SetAsFloat(4.25);
  ds.FieldByName("planStartTime").SetAsDateTime(Day(2026, 12, 12) + 0.75);
  ds.FieldByName("paid").SetAsBoolean(true);
  EXPECT_EQ(ds.FieldByName("id").AsInteger(), 6);  // the record being appended
  // Post places the record by its key 15, between id 4 (10) and id 5 (20), and makes it current,
  // so RecNo is 3 among the visible records.
  ds.Post();
  EXPECT_EQ(ds.State(), DataSetState::Browse);
  EXPECT_EQ(ds.FieldByName("id").AsInteger(), 6);  // the posted record is current
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_EQ(Ids(ds), (std::vector<int>{2, 4, 6, 5}));

  ds.Append();  // equal key: after the earlier records with that key
  ds.FieldByName("id").SetAsInteger(7);
  ds.FieldByName("index").SetAsInteger(10);
  ds.FieldByName("stopstatus").SetAsString("暂停");
  ds.Post();
  EXPECT_EQ(Ids(ds), (std::vector<int>{2, 4, 7, 6, 5}));

  // Id 8 gets no index value, so its key is null.
  ds.Append();  // hidden by the filter
  ds.FieldByName("id").SetAsInteger(8);
  ds.FieldByName("stopstatus").SetAsString("恢复");
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 5);
  ds.SetFiltered(false);
  // Without the filter, the null keys come first in insertion order (3, then 8), then the 10s (2,
  // 4, 7), then 15 (6), 20 (5) and 30 (1).
  EXPECT_EQ(Ids(ds), (std::vector<int>{3, 8, 2, 4, 7, 6, 5, 1}));

  ds.Append();
  ds.FieldByName("id").SetAsInteger(9);
  // Cancel discards the unposted record, so the count stays 8.
  ds.Cancel();
  EXPECT_EQ(ds.RecordCount(), 8);

  // Edit moves a record when its key changes.
  ds.First();
  // Record 3 has a null key and is first; setting the key to 99 moves it to the end, and it stays
  // current.
  ds.Edit();
  ds.FieldByName("index").SetAsInteger(99);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("id").AsInteger(), 3);
  EXPECT_EQ(Ids(ds), (std::vector<int>{8, 2, 4, 7, 6, 5, 1, 3}));

  ds.EmptyDataSet();
  EXPECT_EQ(ds.RecordCount(), 0);
  // EmptyDataSet keeps the current index, and appending afterwards still works.
  EXPECT_EQ(ds.IndexName(), "px");
  ds.Append();
  ds.FieldByName("id").SetAsInteger(1);
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
}

TEST(ClientDataSet, SettingValuesNeedsAnEditAndAFittingValue) {
  TClientDataSet ds;
  EXPECT_THROW(ds.Append(), EDataSetError);  // closed
  ds.LoadFromPacket(WaitingList());
  ds.First();
  EXPECT_THROW(ds.FieldByName("id").SetAsInteger(3), EDataSetError);  // browsing
  ds.Append();
  // Values that do not convert to the field type are refused while inserting, as well.
  EXPECT_THROW(ds.FieldByName("id").SetAsString("abc"), EDataSetError);
  EXPECT_THROW(ds.FieldByName("planStartTime").SetAsString("soon"), EDataSetError);
  EXPECT_THROW(ds.FieldByName("planStartTime").SetAsFloat(1e9), EDataSetError);
  ds.FieldByName("id").SetAsString("");  // empty text: null
  EXPECT_TRUE(ds.FieldByName("id").IsNull());
  // The lowercase text "false" is accepted for a boolean.
  ds.FieldByName("paid").SetAsString("false");
  EXPECT_FALSE(ds.FieldByName("paid").AsBoolean());
  // Seconds given in the text are kept and print back.
  ds.FieldByName("planStartTime").SetAsString("2026-12-12 08:30:15");
  EXPECT_EQ(ds.FieldByName("planStartTime").AsString(), "2026-12-12 08:30:15");
  ds.Cancel();

  TClientDataSet small;
  // CreateDataSet opens a dataset from field definitions, with no packet.
  small.CreateDataSet({Def("b", FieldType::Byte)});
  small.Append();
  // 256 is refused for the Byte field, while 255 is accepted and posts.
  EXPECT_THROW(small.FieldByName("b").SetAsInteger(256), EDataSetError);
  small.FieldByName("b").SetAsInteger(255);
  small.Post();
  EXPECT_EQ(small.RecordCount(), 1);
  // Two names that differ only in case clash, in line with the case-blind lookup.
  EXPECT_THROW(small.CreateDataSet({Def("a", FieldType::String), Def("A", FieldType::Integer)}),
               EDataSetError);
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

TEST(PacketWriter, EveryTypeRoundTripsIncludingChineseText) {
  // One field of each type the builder writes, plus a name with Chinese characters, a space and
  // parentheses.
  PacketBuilder b;
  b.AddField("s", FieldType::String, 20)
      .AddField("w", FieldType::WideString, 20)
      .AddField("i1", FieldType::ShortInt)
      .AddField("i2", FieldType::SmallInt)
      .AddField("i4", FieldType::Integer)
      .AddField("i8", FieldType::LargeInt)
      .AddField("u1", FieldType::Byte)
      .AddField("u2", FieldType::Word)
      .AddField("u4", FieldType::LongWord)
      .AddField("auto", FieldType::AutoInc)
      .AddField("ok", FieldType::Boolean)
      .AddField("f", FieldType::Float)
      .AddField("r4", FieldType::Single)
      .AddField("money", FieldType::Currency)
      .AddField("bcd", FieldType::Bcd, 12, 4)
      .AddField("d", FieldType::Date)
      .AddField("t", FieldType::Time)
      .AddField("dt", FieldType::DateTime)
      .AddField("sql", FieldType::SqlTimeStamp)
      .AddField("memo", FieldType::Memo)
      .AddField("wmemo", FieldType::WideMemo)
      .AddField("blob", FieldType::Blob)
      .AddField("pic", FieldType::Graphic)
      .AddField("车号 (Car)", FieldType::String, 10);
  // The explicit length 6 keeps the bytes after the zero byte, which a C-string constructor would
  // cut off.
  const std::string bytes("\x00\x01\xFF<&\"", 6);
  // Values sit at the edges: each integer type's lowest or highest value, quotes and markup
  // characters in text, a control character, an emoji, CR LF in memos and an empty graphic.
  b.AddRow({"张三 \"<&>'",
            "恢复😀\x01",
            -128,
            -32768,
            INT32_MIN,
            INT64_MIN,
            255,
            65535,
            4294967295LL,
            7,
            true,
            0.1 + 0.2,
            0.1,
            1234.5678,
            "-12.5",
            "2026-12-12",
            "23:59:59.999",
            "1899-12-29 06:00",
            "0001-01-01 00:00:01",
            "第一行\r\n第二行\t",
            "宽\r\n",
            bytes,
            "",
            "京A12345"});
  // A second row with all 24 values null checks that nulls survive for every type.
  b.AddRow(std::vector<PacketValue>(24, nullptr));
  std::string xml = b.ToXml();
  // rfind from position 0 succeeds only if the text begins with the declaration.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", 0), 0u);
  EXPECT_NE(xml.find("<PARAMS LCID=\"2052\"/>"), std::string::npos);

  // The builder's own dataset is the reference for the values read back.
  TClientDataSet& src = b.DataSet();
  TClientDataSet back;
  back.LoadFromPacket(xml);
  ASSERT_EQ(back.FieldCount(), src.FieldCount());
  ASSERT_EQ(back.RecordCount(), 2);
  src.First();
  back.First();
  for (int r = 0; r < 2; ++r, src.Next(), back.Next()) {
    for (int i = 0; i < src.FieldCount(); ++i) {
      TField& a = src.Fields(i);
      TField& c = back.Fields(i);
      EXPECT_EQ(c.FieldName(), a.FieldName());
      EXPECT_EQ(c.DataType(), a.DataType()) << a.FieldName();
      EXPECT_EQ(c.IsNull(), a.IsNull()) << a.FieldName();
      EXPECT_EQ(c.AsBytes(), a.AsBytes()) << a.FieldName();
      // Numeric, date and boolean values are also compared through AsFloat; Text and Bytes storage
      // is compared through AsBytes alone.
      auto st = dataset_detail::StorageOf(a.DataType());
      if (!a.IsNull() && st != dataset_detail::Storage::Text &&
          st != dataset_detail::Storage::Bytes) {
        EXPECT_EQ(c.AsFloat(), a.AsFloat()) << a.FieldName();
      }
    }
  }
  back.First();
  // 0.1 + 0.2 compares exactly, so the written text reads back as the same double.
  EXPECT_EQ(back.FieldByName("f").AsFloat(), 0.1 + 0.2);
  EXPECT_EQ(back.FieldByName("w").AsString(), "恢复😀\x01");
  EXPECT_EQ(back.FieldByName("bcd").AsString(), "-12.5");
  // Since -1 is 1899-12-29, day zero is 1899-12-30. The 06:00 (0.25) is added away from zero,
  // giving -1.25 rather than -0.75.
  EXPECT_EQ(back.FieldByName("dt").AsDateTime(), -1.25);
  // The text form shows whole seconds, so the .999 is not shown.
  EXPECT_EQ(back.FieldByName("t").AsString(), "23:59:59");
  EXPECT_EQ(back.FieldByName("车号 (Car)").AsString(), "京A12345");
  // The writer pads to the field's 4 decimals, and the value reads back as "-12.5".
  EXPECT_NE(xml.find("bcd=\"-12.5000\""), std::string::npos);
}

TEST(PacketWriter, LoadedPacketsWriteOutAndReadBackTheSame) {
  for (const char* file :
       {"reservat.cds", "emb_events.cds", "country.xml", "md7_AdtDemo_data.cds"}) {
    // SCOPED_TRACE names the fixture in any failure inside this iteration.
    SCOPED_TRACE(file);
    TClientDataSet ds, back;
    ds.LoadFromPacket(test::ReadFile(test::FixturesDir() / "packets" / file));
    back.LoadFromPacket(DataSetToXml(ds));
    ASSERT_EQ(back.RecordCount(), ds.RecordCount());
    for (ds.First(), back.First(); !ds.Eof(); ds.Next(), back.Next()) {
      for (int i = 0; i < ds.FieldCount(); ++i) {
        TField& a = ds.Fields(i);
        // Fields with Storage::None hold no value, so they are skipped.
        if (dataset_detail::StorageOf(a.DataType()) == dataset_detail::Storage::None) continue;
        // The fields are matched by name rather than by position.
        TField& c = back.FieldByName(a.FieldName());
        EXPECT_EQ(c.AsString(), a.AsString()) << a.FieldName();
        EXPECT_EQ(c.IsNull(), a.IsNull()) << a.FieldName();
      }
    }
  }
}

TEST(PacketWriter, AppendedAndEditedRowsAreWrittenInPacketOrder) {
  TClientDataSet ds;
  ds.LoadFromPacket(WaitingList());
  ds.AddIndex("px", "index");
  ds.SetIndexName("px");
  ds.SetFilter("id = 1");
  ds.SetFiltered(true);
  ds.Append();
  ds.FieldByName("id").SetAsInteger(6);
  ds.FieldByName("StuName").SetAsString("孙八");
  ds.Post();
  TClientDataSet back;
  back.LoadFromPacket(DataSetToXml(ds));
  // The writer ignores the index and filter: all six rows come out in packet order, with the
  // appended row last.
  EXPECT_EQ(Ids(back), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  back.Last();
  EXPECT_EQ(back.FieldByName("StuName").AsString(), "孙八");
}

TEST(PacketWriter, RowsThatDoNotFitAreRefused) {
  PacketBuilder b;
  b.AddField("id", FieldType::Integer).AddField("name", FieldType::String);
  // One value for two fields is refused, and so is a text where an integer is declared.
  EXPECT_THROW(b.AddRow({1}), EDataSetError);
  EXPECT_THROW(b.AddRow({"x", "y"}), EDataSetError);
  b.AddRow({1, "a"});
  // No field can be added once a row exists, and refused rows are not counted.
  EXPECT_THROW(b.AddField("late", FieldType::Integer), EDataSetError);
  EXPECT_EQ(b.RowCount(), 1u);
  // The Adt field type is refused by AddField.
  EXPECT_THROW(PacketBuilder().AddField("n", FieldType::Adt), EDataSetError);
}

}  // namespace
}  // namespace kx
