#pragma once
// Handing the C allocator's free heap memory back to the kernel after a large
// computation, so that the process's resident size is what it still holds.
namespace pelmor_core::memory {

// Returns free pages of every allocator arena to the kernel where the C
// library can (glibc); elsewhere does nothing.
void return_free_heap();

}  // namespace pelmor_core::memory
