// What code does with large blocks of memory: readying one before it is
// filled, and handing freed pages back after a large answer was dropped.
// (How the process's allocator is bounded as a whole: platform/allocator.hpp.)
#pragma once

#include <cstddef>

namespace korvinta::common {

// Readies a fresh block of several megabytes that is about to be filled
// (a file read whole, a large answer): backed by large pages and mapped in one
// call, instead of a fault on every 4 KiB page at first touch, which is most
// of what filling such a block costs. Contents are left as they are; a block
// under 2 MiB, or a system without these hints, is left alone.
void prepare_large_block(void* data, std::size_t size);

// Hands the pages of freed blocks back to the system wherever they lie in
// the heap. glibc gives back only the free end of a heap by itself, so a large
// answer read into many small blocks (a JSON document of a few megabytes)
// would stay resident after it was dropped, pinned by any block allocated
// after it. Costs a walk of the heap: call it after such an answer, not after
// every one.
void return_free_memory();

// The size from which an answer read from outside is followed by
// return_free_memory once it has been read and dropped.
inline constexpr std::size_t kLargeAnswerBytes = 1 << 20;

}  // namespace korvinta::common
