// The client library's process-wide state: the data module, the remote-call
// lock, the logged-in flag, the values of the current login and user, and the
// TGlobalContext record through which a host program hands all of it to a
// module library built with this library.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace kx {

class TDM;

// --- Process-wide variables ----------------------------------------------------

// The program's data module; a module library that adopted a host's context
// points at the host's. Remote calls do nothing while it is null.
extern TDM* DM;

// Held around each remote call. Recursive: a server push handled during a
// call may itself make a call on the same thread.
std::recursive_mutex& RemoteCallLock();

// Set by a successful login check, cleared when the connection is lost.
extern std::atomic<bool> LoggedIn;

// The sixteenth login value, kept here but not carried in the record.
extern std::string LoginValue16;

// Set and cleared only through VMSvrSetGlobal / VMSvrFreeGlobal.
extern std::atomic<void*> ServerModule;

// The application object that is current: the program's own, or the host's
// while a host context is adopted. The program registers its own at start-up.
void SetApplicationObject(void* application);
void* ApplicationObject();

// A variant of the record: 16 bytes handed on as they are.
struct OleVariant {
  alignas(4) std::array<uint8_t, 16> Bytes{};
  friend bool operator==(const OleVariant&, const OleVariant&) = default;
};

// Positions in ContextValues::Texts.
inline constexpr size_t kTextWebHost = 0;
inline constexpr size_t kTextApiHost = 1;
inline constexpr size_t kTextUserName = 2;
inline constexpr size_t kTextTrueName = 5;

// The context values, in the order of the record (record offsets on the
// 32-bit layout in the comments). Slots marked "carried" are only stored and
// handed on.
struct ContextValues {
  std::array<int32_t, 5> Integers{};          // 8..24; [4] login value 5
  std::array<int32_t, 2> PairA{};             // 28, 52; [0] login value 8
  std::array<int32_t, 2> PairB{};             // 32, 56; [0] login value 10
  int32_t Value11 = 0;                        // 36: login value 11
  std::array<int32_t, 2> PairC{};             // 40, 44; [0] login value 12
  int32_t Value13 = 0;                        // 48: login value 13
  int32_t Value14 = 0;                        // 60: login value 14
  std::array<int32_t, 5> Carried64{};         // 64..80
  int32_t DueBillFlag = 0;                    // 84
  std::array<std::string, 11> Texts{};        // 88..128: web host, API host, user name, true name
  std::string Text132;                        // 132, carried
  std::array<std::string, 5> LoginTexts{};    // 136..152; [0]..[3] login values 1-4
  std::string Value6;                         // 156: login value 6
  std::array<std::string, 6> Carried160{};    // 160..180
  std::string Value9;                         // 184: login value 9
  std::string Text188;                        // 188, carried
  std::string Value15;                        // 192: login value 15
  std::string DueBillText;                    // 200
  std::array<int32_t, 3> Cleared204{};        // 204..212, cleared by FreeGlobal
  std::array<int32_t, 2> Carried216{};        // 216, 220
  OleVariant Variant224;                      // 224
  OleVariant Variant240;                      // 240
  std::array<std::u16string, 3> WideTexts{};  // 256..264
  uint8_t Byte268 = 0;                        // 268
  std::array<std::array<int32_t, 2>, 4> Pairs280{};  // 280..311
};

extern ContextValues Global;

// The sixteen values that follow the status text of a successful login, in
// reply order. Value 7 is not used by the library.
struct LoginValues {
  std::string Value1, Value2, Value3, Value4;
  int32_t Value5 = 0;
  std::string Value6;
  std::string Value7;
  int32_t Value8 = 0;
  std::string Value9;
  int32_t Value10 = 0, Value11 = 0, Value12 = 0, Value13 = 0, Value14 = 0;
  std::string Value15, Value16;
};

// Stores each login value in its context slot.
void StoreLoginValues(const LoginValues& values);

// --- The record ------------------------------------------------------------------

// Texts of the record are zero-terminated UTF-8 (wide texts UTF-16), owned by
// the host; a null pointer is empty text.
using RecordText = const char*;
using RecordWideText = const char16_t*;

// Host and module are built separately: the layout is fixed. On a 32-bit
// target the record is 312 bytes with the offsets below; on 64-bit targets
// the pointers widen and the offsets move accordingly.
struct TGlobalContext {
  void* Application;                         // 0
  int32_t Reserved4;                         // 4, not read
  int32_t Integers[5];                       // 8
  int32_t Value8;                            // 28 (PairA[0])
  int32_t Value10;                           // 32 (PairB[0])
  int32_t Value11;                           // 36
  int32_t PairC[2];                          // 40
  int32_t Value13;                           // 48
  int32_t PairA1;                            // 52 (PairA[1])
  int32_t PairB1;                            // 56 (PairB[1])
  int32_t Value14;                           // 60
  int32_t Carried64[5];                      // 64
  int32_t DueBillFlag;                       // 84
  RecordText Texts[11];                      // 88
  RecordText Text132;                        // 132
  RecordText LoginTexts[5];                  // 136
  RecordText Value6;                         // 156
  RecordText Carried160[6];                  // 160
  RecordText Value9;                         // 184
  RecordText Text188;                        // 188
  RecordText Value15;                        // 192
  int32_t Reserved196;                       // 196, not read
  RecordText DueBillText;                    // 200
  int32_t Cleared204[3];                     // 204
  int32_t Carried216[2];                     // 216
  OleVariant Variant224;                     // 224
  OleVariant Variant240;                     // 240
  RecordWideText WideTexts[3];               // 256
  uint8_t Byte268;                           // 268
  uint8_t Padding269[3];                     // 269
  TDM* DataModule;                           // 272
  int32_t Reserved276;                       // 276, not read
  int32_t Pairs280[4][2];                    // 280
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TGlobalContext) == 312);
static_assert(offsetof(TGlobalContext, Application) == 0);
static_assert(offsetof(TGlobalContext, Integers) == 8);
static_assert(offsetof(TGlobalContext, Integers) + 4 * sizeof(int32_t) == 24);
static_assert(offsetof(TGlobalContext, Value8) == 28);
static_assert(offsetof(TGlobalContext, Value10) == 32);
static_assert(offsetof(TGlobalContext, Value11) == 36);
static_assert(offsetof(TGlobalContext, PairC) == 40);
static_assert(offsetof(TGlobalContext, Value13) == 48);
static_assert(offsetof(TGlobalContext, PairA1) == 52);
static_assert(offsetof(TGlobalContext, PairB1) == 56);
static_assert(offsetof(TGlobalContext, Value14) == 60);
static_assert(offsetof(TGlobalContext, Carried64) == 64);
static_assert(offsetof(TGlobalContext, DueBillFlag) == 84);
static_assert(offsetof(TGlobalContext, Texts) == 88);
static_assert(offsetof(TGlobalContext, Texts) + 10 * sizeof(RecordText) == 128);
static_assert(offsetof(TGlobalContext, Text132) == 132);
static_assert(offsetof(TGlobalContext, LoginTexts) == 136);
static_assert(offsetof(TGlobalContext, Value6) == 156);
static_assert(offsetof(TGlobalContext, Carried160) == 160);
static_assert(offsetof(TGlobalContext, Value9) == 184);
static_assert(offsetof(TGlobalContext, Text188) == 188);
static_assert(offsetof(TGlobalContext, Value15) == 192);
static_assert(offsetof(TGlobalContext, DueBillText) == 200);
static_assert(offsetof(TGlobalContext, Cleared204) == 204);
static_assert(offsetof(TGlobalContext, Carried216) == 216);
static_assert(offsetof(TGlobalContext, Variant224) == 224);
static_assert(offsetof(TGlobalContext, Variant240) == 240);
static_assert(offsetof(TGlobalContext, WideTexts) == 256);
static_assert(offsetof(TGlobalContext, Byte268) == 268);
static_assert(offsetof(TGlobalContext, DataModule) == 272);
static_assert(offsetof(TGlobalContext, Pairs280) == 280);
#endif

// Fills a record from this library's context, for handing it to a module.
// Its text pointers point into the library's strings and stay valid until
// those values change.
void BuildGlobalContext(TGlobalContext& record);

// The behaviour of SetGlobal / FreeGlobal.
void AdoptGlobalContext(const TGlobalContext* record);
void ReleaseGlobalContext();
// The record last adopted (null before the first one).
const TGlobalContext* AdoptedRecord();

}  // namespace kx

// The entries a host program calls in a module library (and that the
// programs export in turn).
#ifndef KX_EXPORT
#define KX_EXPORT __attribute__((visibility("default")))
#endif
extern "C" {
KX_EXPORT void SetGlobal(const kx::TGlobalContext* record);
KX_EXPORT void FreeGlobal(void);
KX_EXPORT void* VMSvrSetGlobal(void* server_module);
KX_EXPORT void VMSvrFreeGlobal(void);
}
