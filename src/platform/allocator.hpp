// How the C library's allocator keeps memory in this long-running process
// (common/memory.hpp holds what code does with large blocks).
#pragma once

namespace korvinta::platform {

// glibc gives each thread that allocates an arena of its own (up to eight per
// core) and keeps a freed large block for reuse once one has been freed, so
// a pool of workers that each built one large answer (a subtitle preview of
// several megabytes) would hold every worker's peak for the rest of the run.
// Caps the arenas and hands blocks of a mebibyte and more back to the system
// when they are freed. Call first thing in main, before any thread starts.
void bound_allocator_memory();

}  // namespace korvinta::platform
