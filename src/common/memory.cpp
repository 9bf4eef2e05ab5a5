#include "common/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace korvinta::common {
namespace {

constexpr std::size_t kLargeBlock = 2 << 20;

}  // namespace

void prepare_large_block(void* data, std::size_t size) {
  if (size < kLargeBlock) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Only whole pages inside the block: the advice applies to every page it
  // touches, and the pages at either end may be shared with other blocks.
  const auto first = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (last <= first) return;
  auto* const start = reinterpret_cast<void*>(first);
  // Both are hints: a kernel without them answers an error and the block is
  // filled page by page as before.
  ::madvise(start, last - first, MADV_HUGEPAGE);
  ::madvise(start, last - first, MADV_POPULATE_WRITE);
}

void return_free_memory() { ::malloc_trim(0); }

}  // namespace korvinta::common
