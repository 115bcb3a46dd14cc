/*
 * Calls malloc_trim with zero pad, keeping no spare heap top.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace kx::platform {

void ReleaseFreeMemory() { malloc_trim(0); }

}  // namespace kx::platform
