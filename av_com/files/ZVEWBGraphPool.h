// Where every whiteboard graph (CZVEWBGraph_C, through its own operator new
// and delete) lives: cells of exactly a graph's size in 64 KiB chunks.  A
// board keeps hundreds of thousands of graphs, and a member can send them
// 16 bytes a graph: the allocator's header and rounding alone would cost
// more than the graph, and the board's tables would hold an 8-byte pointer
// per graph in each.  Here a graph costs its cell, and has a 32-bit number
// (its handle) by which the board's tables name it.
//
// A chunk is aligned to its size, so a cell finds its chunk's head, and
// with it its handle, from its address alone.  A chunk whose cells are all
// free goes back to the system unless it is the one left to allocate from.
// A cell given back twice, or a pointer that is no cell, ends the process
// with a log line rather than corrupting the pool; under AddressSanitizer a
// free cell is poisoned, so a graph used after its delete is reported as
// with any other allocation.
//
// Threads: any; one lock serialises Allocate and Free.  CellOf takes no
// lock: a handle is only ever read from a table whose owner handed the
// graph in after it was made (the owner's own lock orders the two).
#pragma once

#include <cstddef>
#include <cstdint>

class ZVEWBGraphPool {
 public:
  // The cell size: the graph's (checked where the graph is defined).
  static constexpr size_t kCellBytes = 48;
  static constexpr size_t kChunkBytes = 64 * 1024;

  // A cell for one graph; std::bad_alloc without memory or handles (some
  // fifty million graphs at once).
  static void* Allocate();
  // Gives a cell back; null does nothing.
  static void Free(void* cell);
  // The live cell's handle: never 0, below 2^31.
  static uint32_t HandleOf(const void* cell);
  // The live cell of a handle that HandleOf gave.
  static void* CellOf(uint32_t handle);

  // For tests and benchmarks: cells in use and bytes of chunks held.
  static size_t LiveCells();
  static size_t HeldBytes();
};
