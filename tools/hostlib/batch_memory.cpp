#include "tools/hostlib/batch_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace xwdhost {

void keepFreedMemoryForReuse() {
#if defined(__GLIBC__)
  // Blocks up to 32 MiB come from the pools (not their own mappings), and
  // the pools are not trimmed below 512 MiB of free space.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
}

}  // namespace xwdhost
