// How the C library's allocator keeps memory in this long-running process.
#pragma once

#include <cstddef>

namespace korvinta::platform {

// glibc gives each thread that allocates an arena of its own (up to eight per
// core) and keeps a freed large block for reuse once one has been freed, so
// a pool of workers that each built one large answer (a subtitle preview of
// several megabytes) would hold every worker's peak for the rest of the run.
// Caps the arenas and hands blocks of a mebibyte and more back to the system
// when they are freed. Call first thing in main, before any thread starts.
void bound_allocator_memory();

// Readies a fresh block of several megabytes that is about to be filled
// (a file read whole, a large answer): backed by large pages and mapped in one
// call, instead of a fault on every 4 KiB page at first touch, which is most
// of what filling such a block costs. Contents are left as they are; a block
// under 2 MiB, or a system without these hints, is left alone.
void prepare_large_block(void* data, std::size_t size);

}  // namespace korvinta::platform
