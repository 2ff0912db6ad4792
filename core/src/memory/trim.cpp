// Returning free heap pages to the kernel.
#include "pelmor_core/memory/trim.hpp"

#include <cstdlib>  // defines __GLIBC__ with the GNU C library
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pelmor_core::memory {

void return_free_heap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace pelmor_core::memory
