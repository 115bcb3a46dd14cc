// Handing memory the process has freed back to the system.
#pragma once

namespace kx::platform {

// Returns the heap's free pages to the system (glibc's malloc_trim), so that
// after a large data set has been freed the resident size falls back instead
// of staying at its peak. Costs a walk over the heap: call it after freeing
// much, not routinely.
void ReleaseFreeMemory();

}  // namespace kx::platform
