#include "platform/allocator.hpp"

#include <malloc.h>

namespace korvinta::platform {
namespace {

constexpr int kArenas = 4;
// Setting the threshold also stops glibc from raising it after a large block
// was freed, which is what would keep such blocks in the arenas.
constexpr int kMappedFrom = 1 << 20;

}  // namespace

void bound_allocator_memory() {
  ::mallopt(M_ARENA_MAX, kArenas);
  ::mallopt(M_MMAP_THRESHOLD, kMappedFrom);
}

}  // namespace korvinta::platform
