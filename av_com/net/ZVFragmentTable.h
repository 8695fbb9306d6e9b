// Reassembly entries of the packet packer and the table that holds the
// entries of one connection or one datagram socket while their fragments
// arrive.
//
// An entry is keyed by its sender (the 16-byte source address: the sender's
// IPv4 socket address on UDP, zeros on TCP) and its packet id, so one
// sender's fragments never complete or overwrite another's packet.  An
// entry never costs much more than what was received: its first pieces are
// kept as they arrive, and only once more than half of the announced total
// has arrived does it take one cell of the total and copy them into it;
// every later piece is written straight to its place in that cell, so the
// bulk of a large payload is copied once (a stream of fragments in order, as
// TCP brings them, is the common case).  A first fragment never makes the
// table allocate what it announced.  The pending bytes of each sender and
// of the whole table are capped.  At a sender's cap its own oldest entry
// (the one whose last fragment came longest ago) is dropped; at the table's
// cap the sender's own oldest first, then the oldest of other senders, and
// those of the protected senders (the connected peer) only last.
//
// Not thread-safe: the owner serialises every call (the socket's receive
// thread, under its receive lock).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "av_com/comHelper/CZVMemAllocator_C.h"

// A reassembly entry, and the result of UnpackSingle.  The entry handed back
// belongs to the caller: ZVPackEntry_Free releases its cell and frees it.
struct ZVPackEntry {
  ZVPackEntry() = default;
  ~ZVPackEntry();
  ZVPackEntry(const ZVPackEntry&) = delete;
  ZVPackEntry& operator=(const ZVPackEntry&) = delete;

  uint8_t source[16] = {};  // IPv4 socket address for UDP, zeros for TCP
  uint32_t packet_id = 0;
  // The payload: complete once every fragment has arrived (at once for
  // UnpackSingle).  While the entry is pending it is the cell the payload
  // is assembled in, or null while the pieces are kept apart.
  IZVMemCellInterface_C* data = nullptr;
  uint32_t last_arrival = 0;
  // What the first fragment declared; later fragments of the same packet id
  // must declare the same, so a stray fragment never completes an entry
  // with bytes that were never written.
  uint32_t total = 0;
  uint16_t count = 0;
  uint16_t capacity = 0;
  // The pieces received so far, by fragment index, until the entry
  // assembles in its cell.
  std::map<uint16_t, std::vector<uint8_t>> pieces;

 private:
  friend class ZVFragmentTable;
  size_t charged_ = 0;   // bytes counted against the table's caps
  size_t received_ = 0;  // payload bytes held, a repeated piece counted once
  // Once data is the assembly cell: one flag per fragment index.
  std::vector<uint8_t> arrived_;
  uint16_t arrived_count_ = 0;
  std::list<ZVPackEntry*>::iterator order_;
  bool completed_ = false;
};

void ZVPackEntry_Free(ZVPackEntry* entry);

class ZVFragmentTable {
 public:
  // One packet of the largest size (0xA00000 bytes) with its bookkeeping
  // fits under the cap of one sender.
  static constexpr size_t kDefaultSenderCap = 12u << 20;
  static constexpr size_t kDefaultTableCap = 32u << 20;
  // What an entry and a piece cost beside their bytes (nodes, headers).
  static constexpr size_t kEntryCost = 256;
  static constexpr size_t kPieceCost = 96;

  explicit ZVFragmentTable(size_t sender_cap = kDefaultSenderCap, size_t table_cap = kDefaultTableCap);
  ~ZVFragmentTable();
  ZVFragmentTable(const ZVFragmentTable&) = delete;
  ZVFragmentTable& operator=(const ZVFragmentTable&) = delete;

  // The pending (not yet complete) entry of that sender and packet id.
  ZVPackEntry* Find(const uint8_t source[16], uint32_t packet_id);
  // Takes a new entry as the newest; other entries may be dropped to make
  // room for it.
  ZVPackEntry* Insert(std::unique_ptr<ZVPackEntry> entry);
  // The entry's fragment arrived now: it becomes the newest.
  void Touch(ZVPackEntry* entry);
  // Stores a piece (index * capacity + length within the total, checked by
  // the caller); false (nothing stored) when the entry cannot take it.
  // Other entries, the sender's own first, are dropped to stay under the
  // caps.  The allocator gives the assembly cell once more than half of
  // the total has arrived; without one (or without memory or room for it)
  // the pieces stay apart.
  bool StorePiece(ZVPackEntry* entry, uint16_t index, const uint8_t* bytes, size_t length,
                  IZVMemAllocatorInterface_C* allocator);
  // Whether every fragment of the entry has arrived.
  static bool IsComplete(const ZVPackEntry* entry);
  // A complete entry: its data becomes the whole payload (a piece shorter
  // than its slot leaves the rest of the slot zeroed, never stale heap
  // bytes) and it is marked completed.  False (the entry left as it was)
  // when the payload's cell cannot be made.
  bool Finish(ZVPackEntry* entry, IZVMemAllocatorInterface_C* allocator);
  // The entry is complete: it leaves the pending entries (a new fragment of
  // its sender and id starts a new packet) and waits for its owner to take
  // it with Remove or ZVPackEntry_RemoveFromList.
  void MarkCompleted(ZVPackEntry* entry);
  // Removes the entry (pending or completed) and frees it.
  void Remove(ZVPackEntry* entry);
  // Removes and frees the completed entry of that packet id; 1 when found.
  int32_t RemoveCompleted(uint32_t packet_id);
  // Drops pending entries whose last fragment is timeout_ms or more old,
  // oldest first, stopping once fewer than floor entries remain.
  void PurgeStale(const ZVPackEntry* keep, uint32_t now, uint32_t timeout_ms, size_t floor);
  void Clear();
  // The senders (16-byte source addresses) whose entries are dropped last at
  // the table's cap: the peer the socket is connected to.
  using Source = std::array<uint8_t, 16>;
  void SetProtectedSenders(const std::vector<Source>& senders);

  size_t GetCount() const { return entries_.size() + completed_.size(); }
  size_t PendingBytes() const { return bytes_; }
  // Entries dropped at a cap since the table was made.
  uint64_t Dropped() const { return dropped_; }

 private:
  struct Key {
    Source source;
    uint32_t packet_id;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };
  struct SourceHash {
    size_t operator()(const Source& source) const;
  };
  static Source SourceOf(const ZVPackEntry* entry);
  static Key KeyOf(const ZVPackEntry* entry);
  size_t SenderBytes(const Source& source) const;
  bool IsProtected(const Source& source) const;
  // Drops the oldest entries that pick chooses, keep never, while full().
  template <typename Pick, typename Full>
  void DropOldest(const ZVPackEntry* keep, Pick pick, Full full);
  void Charge(ZVPackEntry* entry, size_t bytes);
  void Uncharge(ZVPackEntry* entry);
  // Drops old entries until the sender and the table can take more bytes;
  // keep is never dropped.  False when even that is not enough.
  bool MakeRoom(const Source& sender, const ZVPackEntry* keep, size_t more);
  void Drop(ZVPackEntry* entry);
  // Moves the entry's pieces into one cell of its total; with charge, only
  // when the caps have room for it.  False when it stays as it was.
  bool Assemble(ZVPackEntry* entry, IZVMemAllocatorInterface_C* allocator, bool charge);

  size_t sender_cap_;
  size_t table_cap_;
  std::unordered_map<Key, std::unique_ptr<ZVPackEntry>, KeyHash> entries_;
  std::list<ZVPackEntry*> order_;  // oldest last arrival first
  std::vector<std::unique_ptr<ZVPackEntry>> completed_;
  std::unordered_map<Source, size_t, SourceHash> sender_bytes_;
  std::vector<Source> protected_;
  size_t bytes_ = 0;
  uint64_t dropped_ = 0;
};

// Removes the completed entry with that packet id from a table and frees
// it; 1 when one was found.
int32_t ZVPackEntry_RemoveFromList(ZVFragmentTable* pending, uint32_t packet_id);
// Frees every entry of a table and empties it.
void ZVPackEntry_FreeList(ZVFragmentTable* pending);
