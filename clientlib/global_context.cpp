#include "clientlib/global_context.h"

namespace kx {

TDM* DM = nullptr;
std::atomic<bool> LoggedIn{false};
std::string LoginValue16;
std::atomic<void*> ServerModule{nullptr};
ContextValues Global;

namespace {

// Process-wide, like the context itself; set on the UI thread.
void* g_application = nullptr;
void* g_own_application = nullptr;
bool g_adopted = false;
const TGlobalContext* g_record = nullptr;

// The C entries live in their own file; referring to them here makes the
// linker take them from the static library into every program that uses the
// context, so the programs can export them.
[[gnu::used]] void* const kEntries[] = {
    reinterpret_cast<void*>(&SetGlobal), reinterpret_cast<void*>(&FreeGlobal),
    reinterpret_cast<void*>(&VMSvrSetGlobal), reinterpret_cast<void*>(&VMSvrFreeGlobal)};

// The host's texts are copied into strings of this library: host and module
// do not share a string implementation, so references cannot be shared.
std::string Text(RecordText t) { return t ? std::string(t) : std::string(); }
std::u16string WideText(RecordWideText t) { return t ? std::u16string(t) : std::u16string(); }

}  // namespace

std::recursive_mutex& RemoteCallLock() {
  static std::recursive_mutex lock;
  return lock;
}

void SetApplicationObject(void* application) { g_application = application; }

void* ApplicationObject() { return g_application; }

const TGlobalContext* AdoptedRecord() { return g_record; }

void StoreLoginValues(const LoginValues& v) {
  Global.LoginTexts[0] = v.Value1;
  Global.LoginTexts[1] = v.Value2;
  Global.LoginTexts[2] = v.Value3;
  Global.LoginTexts[3] = v.Value4;
  Global.Integers[4] = v.Value5;
  Global.Value6 = v.Value6;
  Global.PairA[0] = v.Value8;
  Global.Value9 = v.Value9;
  Global.PairB[0] = v.Value10;
  Global.Value11 = v.Value11;
  Global.PairC[0] = v.Value12;
  Global.Value13 = v.Value13;
  Global.Value14 = v.Value14;
  Global.Value15 = v.Value15;
  LoginValue16 = v.Value16;
}

void BuildGlobalContext(TGlobalContext& r) {
  r = TGlobalContext{};
  const ContextValues& g = Global;
  r.Application = g_application;
  for (size_t i = 0; i < 5; ++i) r.Integers[i] = g.Integers[i];
  r.Value8 = g.PairA[0];
  r.PairA1 = g.PairA[1];
  r.Value10 = g.PairB[0];
  r.PairB1 = g.PairB[1];
  r.Value11 = g.Value11;
  r.PairC[0] = g.PairC[0];
  r.PairC[1] = g.PairC[1];
  r.Value13 = g.Value13;
  r.Value14 = g.Value14;
  for (size_t i = 0; i < 5; ++i) r.Carried64[i] = g.Carried64[i];
  r.DueBillFlag = g.DueBillFlag;
  for (size_t i = 0; i < 11; ++i) r.Texts[i] = g.Texts[i].c_str();
  r.Text132 = g.Text132.c_str();
  for (size_t i = 0; i < 5; ++i) r.LoginTexts[i] = g.LoginTexts[i].c_str();
  r.Value6 = g.Value6.c_str();
  for (size_t i = 0; i < 6; ++i) r.Carried160[i] = g.Carried160[i].c_str();
  r.Value9 = g.Value9.c_str();
  r.Text188 = g.Text188.c_str();
  r.Value15 = g.Value15.c_str();
  r.DueBillText = g.DueBillText.c_str();
  for (size_t i = 0; i < 3; ++i) r.Cleared204[i] = g.Cleared204[i];
  for (size_t i = 0; i < 2; ++i) r.Carried216[i] = g.Carried216[i];
  r.Variant224 = g.Variant224;
  r.Variant240 = g.Variant240;
  for (size_t i = 0; i < 3; ++i) r.WideTexts[i] = g.WideTexts[i].c_str();
  r.Byte268 = g.Byte268;
  r.DataModule = DM;
  for (size_t i = 0; i < 4; ++i) {
    r.Pairs280[i][0] = g.Pairs280[i][0];
    r.Pairs280[i][1] = g.Pairs280[i][1];
  }
}

void AdoptGlobalContext(const TGlobalContext* record) {
  if (!record) return;  // nothing to adopt; the current context stays
  const TGlobalContext& r = *record;
  ContextValues& g = Global;
  g_record = record;
  // Adopting a second record before FreeGlobal keeps the program's own
  // application object, not the first host's.
  if (!g_adopted) g_own_application = g_application;
  g_adopted = true;
  g_application = r.Application;

  // Copied in the order the entry has always used, group by group.
  for (size_t i = 0; i < 5; ++i) g.Integers[i] = r.Integers[i];
  g.PairA[1] = r.PairA1;
  for (size_t i = 0; i < 11; ++i) g.Texts[i] = Text(r.Texts[i]);
  for (size_t i = 0; i < 5; ++i) g.LoginTexts[i] = Text(r.LoginTexts[i]);
  g.Carried160[0] = Text(r.Carried160[0]);
  g.Cleared204[0] = r.Cleared204[0];
  g.Cleared204[1] = r.Cleared204[1];
  g.Cleared204[2] = r.Cleared204[2];
  g.Carried160[3] = Text(r.Carried160[3]);  // 172
  g.Carried160[4] = Text(r.Carried160[4]);  // 176
  g.Text132 = Text(r.Text132);
  g.Carried160[1] = Text(r.Carried160[1]);  // 164
  DM = r.DataModule;
  g.Carried216[0] = r.Carried216[0];
  g.Carried160[5] = Text(r.Carried160[5]);  // 180
  g.Text188 = Text(r.Text188);
  g.Value6 = Text(r.Value6);
  g.PairA[0] = r.Value8;
  g.Value9 = Text(r.Value9);
  g.PairB[0] = r.Value10;
  g.Value11 = r.Value11;
  g.PairB[1] = r.PairB1;
  g.PairC[0] = r.PairC[0];
  g.PairC[1] = r.PairC[1];
  g.Value13 = r.Value13;
  for (size_t i = 0; i < 3; ++i) g.WideTexts[i] = WideText(r.WideTexts[i]);
  g.Byte268 = r.Byte268;
  g.Carried160[2] = Text(r.Carried160[2]);  // 168
  g.Carried216[1] = r.Carried216[1];
  g.Value14 = r.Value14;
  g.Value15 = Text(r.Value15);
  g.Carried64[0] = r.Carried64[0];
  g.Carried64[3] = r.Carried64[3];  // 76
  g.Carried64[4] = r.Carried64[4];  // 80
  g.Variant224 = r.Variant224;  // the 16 bytes, not a reference to the host's variant
  g.Variant240 = r.Variant240;
  g.Carried64[1] = r.Carried64[1];  // 68
  g.Carried64[2] = r.Carried64[2];  // 72
  g.DueBillFlag = r.DueBillFlag;
  g.DueBillText = Text(r.DueBillText);
  for (size_t i = 0; i < 4; ++i) {
    g.Pairs280[i][0] = r.Pairs280[i][0];
    g.Pairs280[i][1] = r.Pairs280[i][1];
  }
}

void ReleaseGlobalContext() {
  DM = nullptr;
  Global.Cleared204 = {0, 0, 0};
  if (g_adopted) g_application = g_own_application;
  g_adopted = false;
}

}  // namespace kx
