#pragma once
// The bytes the process holds allocated on its heap now: what a test compares before and after a
// flood to tell flat memory from growth. Under AddressSanitizer its allocator's own count (freed
// memory waits in its quarantine, which the resident size would show as growth).

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count; GCC ships the runtime without its interface headers.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace qor::test {

inline std::size_t LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

}  // namespace qor::test
