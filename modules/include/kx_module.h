/* The contract between the site client ZIReze_ZENTA and its module libraries.
 *
 * A module library is a shared library in the installation's "model" folder.
 * It may export any of the four entries below (a missing one is skipped):
 *
 *   void VMSSetGlobal(const TClientObject* client);
 *       once, right after the host loaded the library;
 *   bool DoMessage(const TClientObject* client, const TPushValue* values,
 *                  int32_t last_index);
 *       for every message the server pushes, in arrival order; values[0] ..
 *       values[last_index] are the message's values. Answer false to keep the
 *       message from the modules listed after this one;
 *   void ShowForm(const TClientObject* client, int32_t function_code);
 *       when the user opens the module from a button of the main window;
 *   void VMSFreeGlobal(void);
 *       once, before the host unloads the library: close every window and
 *       drop every pointer into the host.
 *
 * All entries are called on the host's user-interface thread. Everything the
 * host hands over (the client object, its texts, the pushed values) belongs
 * to the host: the client object and its texts stay valid until
 * VMSFreeGlobal returns, pushed values only during the DoMessage call.
 * Texts are zero-terminated UTF-8.
 */
#ifndef KX_MODULE_H
#define KX_MODULE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the host tells a module about the logged-in run. The field order is
 * part of the contract: modules are built separately from the host. */
typedef struct TClientObject {
  void* Application;     /* the host's application object (QApplication*) */
  void* MainWindow;      /* the host's main window (QWidget*); parent for module windows */
  void* DataModule;      /* the host's data module (kx::TDM*) with its connections */
  void* ResourceLibrary; /* the host's resource library, null when it is missing */
  int32_t UserId;
  const char* UserName;  /* login name without blanks, quotes and backslashes */
  const char* TrueName;
  const char* SiteName;
  const char* SpareText; /* empty */
  const char* WindowsXp; /* "Windows Xp" on that system generation, else empty */
} TClientObject;

/* Type codes of pushed values: the value types of the wire protocol. An
 * array has KX_PUSH_ARRAY added to its element type. */
enum {
  KX_PUSH_EMPTY = 0,
  KX_PUSH_NULL = 1,
  KX_PUSH_INT16 = 2,
  KX_PUSH_INT32 = 3,
  KX_PUSH_SINGLE = 4,
  KX_PUSH_DOUBLE = 5,
  KX_PUSH_CURRENCY = 6, /* Currency: count of 1/10000 units */
  KX_PUSH_DATE = 7,     /* Date: days since 1899-12-30, fraction = time of day */
  KX_PUSH_TEXT = 8,
  KX_PUSH_ERROR = 10,
  KX_PUSH_BOOL = 11,    /* Bool: -1 true, 0 false */
  KX_PUSH_VARIANT = 12, /* element type of arrays whose elements have types of their own */
  KX_PUSH_DECIMAL = 14, /* no value */
  KX_PUSH_INT8 = 16,
  KX_PUSH_BYTE = 17,
  KX_PUSH_UINT16 = 18,
  KX_PUSH_UINT32 = 19,
  KX_PUSH_ARRAY = 0x2000
};

struct TPushArray;

/* One pushed value, 16 bytes like the OLE variant it stands for. */
typedef struct TPushValue {
  uint16_t Type;
  uint16_t Reserved[3];
  union {
    int8_t Int8;
    uint8_t Byte;
    int16_t Int16;
    uint16_t UInt16;
    int32_t Int32;
    uint32_t UInt32;
    float Single;
    double Double;
    int64_t Currency;
    double Date;
    int32_t Error;
    int16_t Bool;
    const char* Text;
    const struct TPushArray* Array; /* arrays: the elements in index order */
    uint64_t Raw;
  } Value;
} TPushValue;

/* The elements of an array value (multi-dimensional arrays flattened, the
 * last dimension varying fastest). */
typedef struct TPushArray {
  int32_t Count;
  const TPushValue* Items;
} TPushArray;

typedef void (*TVMSSetGlobalEntry)(const TClientObject* client);
typedef bool (*TDoMessageEntry)(const TClientObject* client, const TPushValue* values,
                                int32_t last_index);
typedef void (*TShowFormEntry)(const TClientObject* client, int32_t function_code);
typedef void (*TVMSFreeGlobalEntry)(void);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(TPushValue) == 16, "a pushed value is 16 bytes");
#endif

#endif /* KX_MODULE_H */
