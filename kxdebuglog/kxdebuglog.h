// The debug-log component: one C entry that both programs and the tools call.
//
// Each call appends one whole line to a dated file in the log folder:
//   <log folder>/<program>_<YYYYMMDD>.log
// The log folder is $KXDEBUGLOG_DIR when set, else the installation root's
// "Log" folder (the parent of the program's folder) when it is writable, else
// $XDG_STATE_HOME/kestrix/Log (~/.local/state/kestrix/Log).
// Files of the program older than 30 days ($KXDEBUGLOG_KEEP_DAYS; 0 keeps all)
// are removed whenever a new dated file is opened.
// The line reaches the file with one write() before the call returns, so
// nothing is lost when the process ends at once afterwards.
#pragma once

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// context: the object that writes the entry, or 0. Texts need not be
// zero-terminated within their lengths; a negative length means "up to the
// terminating zero". Returns 0 when the line was written, -1 otherwise.
__attribute__((visibility("default"))) int32_t DebugLog(intptr_t context, const char* source,
                                                        const char* method, const char* message,
                                                        int32_t source_len, int32_t method_len,
                                                        int32_t message_len);

// The time the entries are stamped and dated with: `now` fills in the current
// wall-clock time (seconds and nanoseconds since the epoch) and gets
// `context` back. A null `now` returns to the system clock. For tests of the
// roll-over to a new dated file at midnight.
typedef void (*DebugLogClock)(void* context, struct timespec* now);
__attribute__((visibility("default"))) void DebugLogSetClock(DebugLogClock now, void* context);

// The folder entries go to (for tools and tests that want to show or read it).
// The text stays valid for the life of the process.
__attribute__((visibility("default"))) const char* DebugLogFolder(void);

#ifdef __cplusplus
}
#endif
