#include "ZeroedMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace rootlite {

void* AllocateZeroed(std::size_t bytes) {
  void* memory = std::calloc(bytes, 1);
  if (!memory || bytes < kWritablePagesFrom || bytes >= kLazyPagesFrom) return memory;
#ifdef MADV_POPULATE_WRITE
  // The whole pages inside the block; the partial ones at its ends hold the allocator's own
  // bookkeeping and are mapped already. Kernels without the advice (before Linux 5.14) refuse it,
  // and the pages are then mapped as they are touched, as before.
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(memory) + page - 1) / page * page;
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) / page * page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
  return memory;
}

}  // namespace rootlite
