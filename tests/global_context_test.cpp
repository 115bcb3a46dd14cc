/*
 * Tests the library's copy of the host's context record: SetGlobal adopts a TGlobalContext into
 * library storage, BuildGlobalContext writes the stored values back into a record, FreeGlobal
 * releases part of them, and StoreLoginValues places login values into their record slots.
 * HostRecord builds a record whose every number and text differs, so a value landing in the wrong
 * slot fails ExpectSameRecord, which flattens two records into text and integer lists in one fixed
 * order and compares the rest slot by slot. GlobalContextTest resets Global, the DM pointer and
 * the application object around each test, because this library-wide state would otherwise pass
 * from one test to the next.
 */
#include "clientlib/global_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

namespace kx {
namespace {

// The numbers only make distinct pointers to compare; no TDM exists at these addresses.
TDM* FakeDm(uintptr_t n) { return reinterpret_cast<TDM*>(n); }

// A host's record with a different value in every slot; its texts live in
// the host's own storage, which the host may change or free afterwards.
class HostRecord {
 public:
  HostRecord() {
    rec_.Application = reinterpret_cast<void*>(uintptr_t{0xA0});
    // Numbers run from 1 upward in slot order, so the five Integers get 1 to 5 and every later
    // slot a larger, unique value.
    int32_t n = 1;
    for (auto& v : rec_.Integers) v = n++;
    rec_.Value8 = n++;
    rec_.Value10 = n++;
    rec_.Value11 = n++;
    for (auto& v : rec_.PairC) v = n++;
    rec_.Value13 = n++;
    rec_.PairA1 = n++;
    rec_.PairB1 = n++;
    rec_.Value14 = n++;
    for (auto& v : rec_.Carried64) v = n++;
    rec_.DueBillFlag = n++;
    for (auto& v : rec_.Cleared204) v = n++;
    for (auto& v : rec_.Carried216) v = n++;
    // Each pair takes two consecutive numbers.
    for (auto& p : rec_.Pairs280) p[0] = n++, p[1] = n++;
    for (auto& t : rec_.Texts) t = Text("text");
    rec_.Text132 = Text("t132");
    for (auto& t : rec_.LoginTexts) t = Text("login");
    rec_.Value6 = Text("v6");
    for (auto& t : rec_.Carried160) t = Text("c160");
    rec_.Value9 = Text("v9");
    rec_.Text188 = Text("t188");
    rec_.Value15 = Text("v15");
    rec_.DueBillText = Text("您有账单未缴");
    for (size_t i = 0; i < 3; ++i) {
      // The wide texts live in wide_ and the record points into them; the loop makes 宽0, 宽1 and
      // 宽2.
      wide_.push_back(u"宽" + std::u16string(1, char16_t(u'0' + i)));
      rec_.WideTexts[i] = wide_.back().c_str();
    }
    // The two variants get different byte patterns, 1 to 16 and 0xF0 down to 0xE1, so a swap
    // between them would show.
    for (size_t i = 0; i < 16; ++i) rec_.Variant224.Bytes[i] = static_cast<uint8_t>(i + 1);
    for (size_t i = 0; i < 16; ++i) rec_.Variant240.Bytes[i] = static_cast<uint8_t>(0xF0 - i);
    rec_.Byte268 = 0x5A;
    rec_.DataModule = FakeDm(0xD0);
  }
  const TGlobalContext* get() const { return &rec_; }
  TGlobalContext& rec() { return rec_; }
  // Overwrites every text the host owns.
  void ScribbleTexts() {
    // Overwritten in place, so every pointer the record holds now sees X's; anything the library
    // kept only by pointer would change with it.
    for (auto& t : texts_) std::fill(t.begin(), t.end(), 'X');
    for (auto& w : wide_) std::fill(w.begin(), w.end(), u'X');
  }

 private:
  // Appending # and the running count makes every text distinct; a deque never moves its existing
  // strings on push_back, so the pointers handed out earlier stay valid.
  RecordText Text(const char* base) {
    texts_.push_back(std::string(base) + "#" + std::to_string(texts_.size()));
    return texts_.back().c_str();
  }
  TGlobalContext rec_{};
  std::deque<std::string> texts_;
  std::deque<std::u16string> wide_;
};

void ExpectSameRecord(const TGlobalContext& a, const TGlobalContext& b) {
  auto texts = [](const TGlobalContext& r) {
    std::vector<std::string> out;
    // A null text compares as empty.
    auto add = [&](RecordText t) { out.push_back(t ? t : ""); };
    for (auto t : r.Texts) add(t);
    add(r.Text132);
    for (auto t : r.LoginTexts) add(t);
    add(r.Value6);
    for (auto t : r.Carried160) add(t);
    add(r.Value9);
    add(r.Text188);
    add(r.Value15);
    add(r.DueBillText);
    for (auto t : r.WideTexts) out.push_back(t ? std::string(t, t + std::char_traits<char16_t>::length(t)) : "");
    return out;
  };
  auto ints = [](const TGlobalContext& r) {
    std::vector<int32_t> out(r.Integers, r.Integers + 5);
    // Byte268 is widened into the integer list so it is compared too.
    for (int32_t v : {r.Value8, r.Value10, r.Value11, r.PairC[0], r.PairC[1], r.Value13, r.PairA1,
                      r.PairB1, r.Value14, r.DueBillFlag, int32_t{r.Byte268}})
      out.push_back(v);
    out.insert(out.end(), r.Carried64, r.Carried64 + 5);
    out.insert(out.end(), r.Cleared204, r.Cleared204 + 3);
    out.insert(out.end(), r.Carried216, r.Carried216 + 2);
    for (auto& p : r.Pairs280) out.insert(out.end(), p, p + 2);
    return out;
  };
  EXPECT_EQ(texts(a), texts(b));
  EXPECT_EQ(ints(a), ints(b));
  EXPECT_EQ(a.Variant224, b.Variant224);
  EXPECT_EQ(a.Variant240, b.Variant240);
  EXPECT_EQ(a.DataModule, b.DataModule);
  EXPECT_EQ(a.Application, b.Application);
}

class GlobalContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from a blank Global, a known DM and its own application object.
    Global = ContextValues{};
    DM = FakeDm(0x10);
    SetApplicationObject(own_app_);
  }
  void TearDown() override {
    // Also undoes the DM and application object that SetGlobal took over, for the next test.
    FreeGlobal();
    DM = nullptr;
    SetApplicationObject(nullptr);
  }
  void* own_app_ = reinterpret_cast<void*>(uintptr_t{0x0A});
};

TEST_F(GlobalContextTest, SetGlobalCopiesEverySlotIntoLibraryStorage) {
  HostRecord host;
  SetGlobal(host.get());
  TGlobalContext copy{};
  BuildGlobalContext(copy);
  // copy starts zeroed, so any slot BuildGlobalContext left out would stay 0 or null and differ
  // from the host's.
  ExpectSameRecord(copy, *host.get());  // every slot came across, each to its own place
  // The record's data module and application pointers replace the library's.
  EXPECT_EQ(DM, FakeDm(0xD0));
  EXPECT_EQ(ApplicationObject(), host.get()->Application);
  EXPECT_EQ(AdoptedRecord(), host.get());

  // The host's texts may change or go away: the library kept its own copies.
  const std::string due_bill = host.get()->DueBillText;
  const std::string web_host = host.get()->Texts[kTextWebHost];
  host.ScribbleTexts();
  // These read Global's stored values against texts captured before scribbling, so they pass only
  // if SetGlobal copied the bytes.
  EXPECT_EQ(Global.DueBillText, due_bill);
  EXPECT_EQ(Global.Texts[kTextWebHost], web_host);
  EXPECT_EQ(Global.WideTexts[2], u"宽2");
  EXPECT_EQ(Global.Integers[4], 5);
}

TEST_F(GlobalContextTest, FreeGlobalClearsTheDataModuleAndThreeIntegersOnly) {
  HostRecord host;
  SetGlobal(host.get());
  FreeGlobal();
  EXPECT_EQ(DM, nullptr);
  EXPECT_EQ(Global.Cleared204, (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_EQ(ApplicationObject(), own_app_);
  // Everything else stays as copied.
  TGlobalContext expected = *host.get();
  expected.DataModule = nullptr;
  expected.Application = own_app_;
  std::memset(expected.Cleared204, 0, sizeof expected.Cleared204);
  TGlobalContext now{};
  BuildGlobalContext(now);
  ExpectSameRecord(now, expected);
}

TEST_F(GlobalContextTest, RepeatedOrMissingRecordsKeepTheOwnApplication) {
  HostRecord first, second;
  second.rec().Application = reinterpret_cast<void*>(uintptr_t{0xB0});
  SetGlobal(first.get());
  SetGlobal(second.get());
  EXPECT_EQ(ApplicationObject(), second.get()->Application);
  FreeGlobal();
  EXPECT_EQ(ApplicationObject(), own_app_);  // not the first host's
  FreeGlobal();                              // a second FreeGlobal changes nothing
  EXPECT_EQ(ApplicationObject(), own_app_);

  // With DM set again, SetGlobal(nullptr) must leave both DM and the application object as they
  // are.
  DM = FakeDm(0x10);
  SetGlobal(nullptr);  // nothing to adopt
  EXPECT_EQ(DM, FakeDm(0x10));
  EXPECT_EQ(ApplicationObject(), own_app_);

  HostRecord empty_texts;
  // Null text pointers in the host's record are stored as empty texts.
  std::memset(empty_texts.rec().Texts, 0, sizeof empty_texts.rec().Texts);
  empty_texts.rec().WideTexts[0] = nullptr;
  SetGlobal(empty_texts.get());
  EXPECT_EQ(Global.Texts[kTextUserName], "");
  EXPECT_EQ(Global.WideTexts[0], u"");
}

TEST_F(GlobalContextTest, LoginValuesGoWhereTheRecordCarriesThem) {
  LoginValues v;
  v.Value1 = "驾校一";
  v.Value2 = "site-2";
  v.Value3 = "v3";
  v.Value4 = "v4";
  v.Value5 = 5;
  v.Value6 = "v6";
  v.Value7 = "unused";
  v.Value8 = 8;
  v.Value9 = "v9";
  v.Value10 = 10;
  v.Value11 = 11;
  v.Value12 = 12;
  v.Value13 = 13;
  v.Value14 = 14;
  v.Value15 = "v15";
  v.Value16 = "v16";
  StoreLoginValues(v);
  TGlobalContext r{};
  BuildGlobalContext(r);
  EXPECT_STREQ(r.LoginTexts[0], "驾校一");
  EXPECT_STREQ(r.LoginTexts[1], "site-2");
  EXPECT_STREQ(r.LoginTexts[2], "v3");
  EXPECT_STREQ(r.LoginTexts[3], "v4");
  // No login value is placed in LoginTexts[4], so it stays empty.
  EXPECT_STREQ(r.LoginTexts[4], "");
  EXPECT_EQ(r.Integers[4], 5);
  EXPECT_STREQ(r.Value6, "v6");
  EXPECT_EQ(r.Value8, 8);
  EXPECT_STREQ(r.Value9, "v9");
  EXPECT_EQ(r.Value10, 10);
  EXPECT_EQ(r.Value11, 11);
  EXPECT_EQ(r.PairC[0], 12);
  EXPECT_EQ(r.Value13, 13);
  EXPECT_EQ(r.Value14, 14);
  EXPECT_STREQ(r.Value15, "v15");
  EXPECT_EQ(LoginValue16, "v16");
  // Value 7 is stored nowhere, value 16 is not in the record.
  for (auto t : r.Texts) EXPECT_STREQ(t, "");
  for (auto t : r.Carried160) EXPECT_STREQ(t, "");
}

TEST(GlobalContextEntries, ServerModulePointer) {
  int module = 0;
  // VMSvrSetGlobal hands back the pointer it was given and stores it in the atomic ServerModule;
  // VMSvrFreeGlobal resets it to null.
  EXPECT_EQ(VMSvrSetGlobal(&module), &module);
  EXPECT_EQ(ServerModule.load(), &module);
  VMSvrFreeGlobal();
  EXPECT_EQ(ServerModule.load(), nullptr);
}

}  // namespace
}  // namespace kx
