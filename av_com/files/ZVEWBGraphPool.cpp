#include "av_com/files/ZVEWBGraphPool.h"

#include <sanitizer/asan_interface.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVMutex.h"

namespace {

constexpr uint16_t kNoCell = 0xFFFF;
// Handles are chunk index << 16 | cell index, chunk index from 1, kept
// below 2^31 so the board's lists can mark a hole with the top bit.
constexpr uint32_t kMaxChunks = 0x8000;

// The most cells a chunk holds with its head in front of them.
constexpr size_t HeadBytes(size_t cells) { return (32 + 8 * ((cells + 63) / 64) + 7) & ~size_t{7}; }
constexpr size_t CellsPerChunk() {
  size_t cells = ZVEWBGraphPool::kChunkBytes / ZVEWBGraphPool::kCellBytes;
  while (HeadBytes(cells) + cells * ZVEWBGraphPool::kCellBytes > ZVEWBGraphPool::kChunkBytes) --cells;
  return cells;
}
constexpr size_t kCells = CellsPerChunk();
constexpr size_t kHeadBytes = HeadBytes(kCells);
static_assert(kCells < kNoCell);

struct Chunk {
  uint16_t index;      // in the table
  uint16_t live;       // cells handed out
  uint16_t free_head;  // the newest cell given back, or kNoCell
  uint16_t fresh;      // cells from here on were never handed out
  Chunk* prev;         // in the list of chunks with a free cell
  Chunk* next;
  uint64_t used[(kCells + 63) / 64];  // live cells
  // the cells follow at kHeadBytes
};
static_assert(sizeof(Chunk) <= kHeadBytes);

uint8_t* CellAt(Chunk* c, size_t i) {
  return reinterpret_cast<uint8_t*>(c) + kHeadBytes + i * ZVEWBGraphPool::kCellBytes;
}

struct Pool {
  ZVMutex lock;
  // Read without the lock by CellOf (see the header).
  std::array<std::atomic<Chunk*>, kMaxChunks> table{};
  Chunk* open ZV_GUARDED_BY(lock) = nullptr;  // chunks with a free cell
  std::vector<uint16_t> unused_indexes ZV_GUARDED_BY(lock);
  uint16_t next_index ZV_GUARDED_BY(lock) = 1;
  size_t chunks ZV_GUARDED_BY(lock) = 0;
  size_t live ZV_GUARDED_BY(lock) = 0;
};

// Never destroyed: graphs may be deleted while statics are.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

// The process ends: also on stderr, since the log may be a file that the
// abort leaves unflushed.
[[noreturn]] void Corrupt(const char* what, const void* p) {
  ZVLog_Printf(0, "ZVEWBGraphPool: %s %p", what, p);
  std::fprintf(stderr, "ZVEWBGraphPool: %s %p\n", what, p);
  std::abort();
}

void Link(Chunk*& head, Chunk* c) {
  c->prev = nullptr;
  c->next = head;
  if (head != nullptr) head->prev = c;
  head = c;
}

void Unlink(Chunk*& head, Chunk* c) {
  if (c->prev != nullptr) c->prev->next = c->next;
  if (c->next != nullptr) c->next->prev = c->prev;
  if (head == c) head = c->next;
  c->prev = c->next = nullptr;
}

Chunk* NewChunk(Pool& p) ZV_REQUIRES(p.lock) {
  uint16_t index = 0;
  if (!p.unused_indexes.empty()) {
    index = p.unused_indexes.back();
    p.unused_indexes.pop_back();
  } else if (p.next_index < kMaxChunks) {
    index = p.next_index++;
  } else {
    throw std::bad_alloc();
  }
  void* memory = std::aligned_alloc(ZVEWBGraphPool::kChunkBytes, ZVEWBGraphPool::kChunkBytes);
  if (memory == nullptr) {
    p.unused_indexes.push_back(index);
    throw std::bad_alloc();
  }
  auto* c = new (memory) Chunk{};
  c->index = index;
  c->free_head = kNoCell;
  ASAN_POISON_MEMORY_REGION(CellAt(c, 0), kCells * ZVEWBGraphPool::kCellBytes);
  p.table[index].store(c, std::memory_order_release);
  ++p.chunks;
  return c;
}

void ReleaseChunk(Pool& p, Chunk* c) ZV_REQUIRES(p.lock) {
  p.table[c->index].store(nullptr, std::memory_order_release);
  p.unused_indexes.push_back(c->index);
  --p.chunks;
  ASAN_UNPOISON_MEMORY_REGION(c, ZVEWBGraphPool::kChunkBytes);
  c->~Chunk();
  std::free(c);
}

Chunk* ChunkOf(const void* cell) {
  const auto address = reinterpret_cast<uintptr_t>(cell);
  return reinterpret_cast<Chunk*>(address & ~(uintptr_t{ZVEWBGraphPool::kChunkBytes} - 1));
}

// The cell's index in its chunk, after checking that it is a live cell.
size_t LiveIndex(const void* cell) {
  Chunk* c = ChunkOf(cell);
  const auto offset = static_cast<size_t>(static_cast<const uint8_t*>(cell) - reinterpret_cast<uint8_t*>(c));
  if (offset < kHeadBytes || (offset - kHeadBytes) % ZVEWBGraphPool::kCellBytes != 0) Corrupt("not a cell:", cell);
  const size_t i = (offset - kHeadBytes) / ZVEWBGraphPool::kCellBytes;
  if (i >= kCells || (c->used[i / 64] >> (i % 64) & 1) == 0) Corrupt("not a live cell:", cell);
  return i;
}

}  // namespace

void* ZVEWBGraphPool::Allocate() {
  Pool& p = ThePool();
  std::scoped_lock guard(p.lock);
  Chunk* c = p.open != nullptr ? p.open : NewChunk(p);
  if (p.open == nullptr) Link(p.open, c);
  size_t i = 0;
  if (c->free_head != kNoCell) {
    i = c->free_head;
    ASAN_UNPOISON_MEMORY_REGION(CellAt(c, i), sizeof(uint16_t));
    std::memcpy(&c->free_head, CellAt(c, i), sizeof(uint16_t));
  } else {
    i = c->fresh++;
  }
  c->used[i / 64] |= uint64_t{1} << (i % 64);
  ++c->live;
  ++p.live;
  if (c->live == kCells) Unlink(p.open, c);
  uint8_t* cell = CellAt(c, i);
  ASAN_UNPOISON_MEMORY_REGION(cell, kCellBytes);
  return cell;
}

void ZVEWBGraphPool::Free(void* cell) {
  if (cell == nullptr) return;
  Pool& p = ThePool();
  std::scoped_lock guard(p.lock);
  Chunk* c = ChunkOf(cell);
  if (c->index == 0 || c->index >= kMaxChunks || p.table[c->index].load(std::memory_order_relaxed) != c) {
    Corrupt("not a pool cell:", cell);
  }
  const size_t i = LiveIndex(cell);
  c->used[i / 64] &= ~(uint64_t{1} << (i % 64));
  const bool was_full = c->live == kCells;
  --c->live;
  --p.live;
  const auto index = static_cast<uint16_t>(i);
  std::memcpy(cell, &c->free_head, sizeof(uint16_t));
  c->free_head = index;
  ASAN_POISON_MEMORY_REGION(cell, kCellBytes);
  if (was_full) Link(p.open, c);
  // An empty chunk goes back, unless it is the one to allocate from next.
  if (c->live == 0 && (c->prev != nullptr || c->next != nullptr)) {
    Unlink(p.open, c);
    ReleaseChunk(p, c);
  }
}

uint32_t ZVEWBGraphPool::HandleOf(const void* cell) {
  const Chunk* c = ChunkOf(cell);
  const auto offset = static_cast<size_t>(static_cast<const uint8_t*>(cell) - reinterpret_cast<const uint8_t*>(c));
  return static_cast<uint32_t>(c->index) << 16 | static_cast<uint32_t>((offset - kHeadBytes) / kCellBytes);
}

void* ZVEWBGraphPool::CellOf(uint32_t handle) {
  Chunk* c = ThePool().table[handle >> 16].load(std::memory_order_acquire);
  return CellAt(c, handle & 0xFFFF);
}

size_t ZVEWBGraphPool::LiveCells() {
  Pool& p = ThePool();
  std::scoped_lock guard(p.lock);
  return p.live;
}

size_t ZVEWBGraphPool::HeldBytes() {
  Pool& p = ThePool();
  std::scoped_lock guard(p.lock);
  return p.chunks * kChunkBytes;
}
