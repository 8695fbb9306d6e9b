#include "av_com/net/CZVSocketPacker_C.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/net/ZVFrameCheck.h"

#include <zlib.h>

namespace {

ZV_COM_OBJ_INFO_ g_packer_info;

// The largest sequence number; only its low 16 bits reach the wire.
constexpr int32_t kSequenceLimit = 0x7FFFFFF;

// Writes the magic, computes the check over offset 4 to the end and stores
// the finished check word.
void SealFrame(uint8_t* frame, int32_t n) {
  const uint16_t check = ZVFrameCheck(frame + 4, n - 4);
  ZVByteWriter w(frame, 4);
  w.PutU16(kZVFrameMagic);
  w.PutU16(check);
}

// The CRC of a || b from the CRCs of a and b, b being n bytes long.  The
// operator depends only on n, and a TCP sender's frames come in few sizes
// (full fragments, singles of similar size), so the last few are kept.
uint32_t CombineCrc(uint32_t crc_a, uint32_t crc_b, size_t n) {
  struct Op {
    size_t n = 0;
    uLong op = 0;
  };
  thread_local Op cache[8];
  thread_local unsigned next = 0;
  for (const Op& o : cache) {
    if (o.n == n && n != 0) return static_cast<uint32_t>(::crc32_combine_op(crc_a, crc_b, o.op));
  }
  Op& slot = cache[next++ % 8];
  slot.n = n;
  slot.op = ::crc32_combine_gen(static_cast<z_off_t>(n));
  return static_cast<uint32_t>(::crc32_combine_op(crc_a, crc_b, slot.op));
}

// A packer frame of n bytes at frame + 8 (its header already written, its
// check word not yet) inside a length frame at frame: seals both with one
// pass over the packer frame's bytes.
void SealTcpFrame(uint8_t* frame, int32_t n) {
  uint8_t* inner = frame + kZVLengthHeader;
  const uint32_t crc_rest = ZVFrameCrc32(inner + 4, static_cast<size_t>(n - 4));
  ZVByteWriter w(frame, kZVLengthHeader + 4);
  w.PutU16(kZVFrameMagic);
  w.PutU16(0);  // outer check, below
  w.PutU32(static_cast<uint32_t>(n));
  w.PutU16(kZVFrameMagic);
  w.PutU16(static_cast<uint16_t>(crc_rest & 0xFFFF));
  // The outer check covers the length, the inner check word and the rest.
  const uint32_t crc_head = ZVFrameCrc32(frame + 4, 8);
  const uint32_t outer = CombineCrc(crc_head, crc_rest, static_cast<size_t>(n - 4));
  ZVByteWriter(frame + 2, 2).PutU16(static_cast<uint16_t>(outer & 0xFFFF));
}

// How a payload too large for one frame is cut: count frames, full of
// them carrying capacity bytes, the last rest (0: none short).
struct FragmentPlan {
  int32_t capacity = 0;
  int32_t full = 0;
  int32_t rest = 0;
  int32_t count = 0;
};

// False, logged, when the MTU leaves no usable capacity or the payload
// would need more fragments than a receiver takes (it could never arrive:
// refused here instead of reported sent).
bool PlanFragments(int32_t mtu, int32_t length, FragmentPlan* plan) {
  plan->capacity = mtu - kZVFragmentHeader;
  if (plan->capacity < 1 || plan->capacity > kZVMaxFragmentCapacity) {
    ZVLog_Printf(0, "PackFragments MTU %d out of range", mtu);
    return false;
  }
  plan->full = length / plan->capacity;
  plan->rest = length % plan->capacity;
  plan->count = plan->full + (plan->rest > 0 ? 1 : 0);
  if (plan->count > kZVMaxFragments) {
    ZVLog_Printf(0, "PackFragments payload %d needs %d fragments (max %d)", length, plan->count, kZVMaxFragments);
    return false;
  }
  return true;
}

// The header of a packer frame at frame after its magic and check word:
// kind and packet id, and for a fragment the payload length, the count,
// its index and the capacity.
void PutSingleHeader(uint8_t* frame, uint32_t packet_id) {
  ZVByteWriter w(frame + 4, kZVSingleHeader - 4);
  w.PutU8(kZVFrameSingle);
  w.PutU32(packet_id);
}

void PutFragmentHeader(uint8_t* frame, uint32_t packet_id, int32_t length, const FragmentPlan& plan, int32_t index) {
  ZVByteWriter w(frame + 4, kZVFragmentHeader - 4);
  w.PutU8(kZVFrameFragment);
  w.PutU32(packet_id);
  w.PutU32(static_cast<uint32_t>(length));
  w.PutU16(static_cast<uint16_t>(plan.count));
  w.PutU16(static_cast<uint16_t>(index));
  w.PutU16(static_cast<uint16_t>(plan.capacity));
}

// The tick of the reassembly time-out: the monotonic clock's coarse
// reading.  Every fragment takes the time, the full reading costs some
// 50 ns under a hypervisor (over 3 us for a 64 KiB payload in 1 KiB
// frames), and a few milliseconds of resolution are plenty for a 5 s
// time-out.
uint32_t CoarseTickMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

IZVMemCellInterface_C* NewCell(IZVMemAllocatorInterface_C* allocator, int32_t size) {
  if (allocator == nullptr || size <= 0) return nullptr;
  IZVMemCellInterface_C* cell = allocator->GetMemCell(size);
  if (cell == nullptr) return nullptr;
  if (cell->GetData() == nullptr || cell->GetCapacity() < size) {
    cell->Release();
    return nullptr;
  }
  cell->SetLength(size);
  return cell;
}

}  // namespace

CZVSocketPacker_C::CZVSocketPacker_C()
    : ZVComponent(&g_packer_info, {IID_IUnknown, CLSID_ZVSocketPacker}), tick_(&CoarseTickMs) {
  std::random_device seed_source;
  random_.seed(seed_source() ^ ZVGetTickCount_C());
}

void CZVSocketPacker_C::SetSenderID(int32_t kind, int32_t id) {
  std::scoped_lock lock(lock_);
  sender_kind_ = kind;
  sender_id_ = id;
}

void CZVSocketPacker_C::SetMTU(int32_t mtu) { mtu_ = mtu; }

int32_t CZVSocketPacker_C::GetMTU() { return mtu_; }

void CZVSocketPacker_C::SetDefaultSenderID(int32_t high, int32_t low) {
  std::scoped_lock lock(lock_);
  default_sender_id_ = static_cast<int32_t>((static_cast<uint32_t>(high) << 8) | static_cast<uint32_t>(low));
}

uint32_t CZVSocketPacker_C::NextPacketId() {
  // Every frame of every socket of the manager takes a number here, so the
  // common step is one compare-and-swap; only a fresh start (after creation
  // and after every wrap) takes the lock for the random generator.  A fresh
  // random start keeps two packers (or one restarted) from reusing each
  // other's packet ids.
  int32_t current = sequence_.load(std::memory_order_relaxed);
  int32_t next = 0;
  for (;;) {
    int32_t base = current;
    if (base == 1) {
      std::scoped_lock lock(lock_);
      base = static_cast<int32_t>(random_() % kSequenceLimit);
    }
    next = base + 1;
    if (next > kSequenceLimit) next = 1;
    if (sequence_.compare_exchange_weak(current, next, std::memory_order_relaxed)) break;
  }
  const int32_t id = sender_id_.load(std::memory_order_relaxed);
  const int32_t sender = id != 0 ? id : default_sender_id_.load(std::memory_order_relaxed);
  return ((static_cast<uint32_t>(sender) & 0xFFFF) << 16) | (static_cast<uint32_t>(next) & 0xFFFF);
}

IZVMemCellInterface_C* CZVSocketPacker_C::PackWithLength(const uint8_t* data, int32_t length,
                                                         IZVMemAllocatorInterface_C* allocator) {
  if (length < 0 || (length > 0 && data == nullptr) || length > kZVMaxPacketBytes) return nullptr;
  IZVMemCellInterface_C* cell = NewCell(allocator, length + kZVLengthHeader);
  if (cell == nullptr) return nullptr;
  uint8_t* out = cell->GetData();
  ZVByteWriter(out + 4, 4).PutU32(static_cast<uint32_t>(length));
  if (length > 0) std::memcpy(out + kZVLengthHeader, data, static_cast<size_t>(length));
  SealFrame(out, length + kZVLengthHeader);
  return cell;
}

IZVMemCellInterface_C* CZVSocketPacker_C::Pack(const uint8_t* data, int32_t length,
                                               IZVMemAllocatorInterface_C* allocator) {
  if (length <= GetMTU() - kZVSingleHeader) return PackSingle(data, length, allocator);
  return PackFragments(data, length, allocator);
}

IZVMemCellInterface_C* CZVSocketPacker_C::PackSingle(const uint8_t* data, int32_t length,
                                                     IZVMemAllocatorInterface_C* allocator) {
  if (length < 0 || (length > 0 && data == nullptr) || length > kZVMaxPacketBytes) return nullptr;
  IZVMemCellInterface_C* cell = NewCell(allocator, length + kZVSingleHeader);
  if (cell == nullptr) return nullptr;
  uint8_t* out = cell->GetData();
  PutSingleHeader(out, NextPacketId());
  if (length > 0) std::memcpy(out + kZVSingleHeader, data, static_cast<size_t>(length));
  SealFrame(out, length + kZVSingleHeader);
  return cell;
}

IZVMemCellInterface_C* CZVSocketPacker_C::PackFragments(const uint8_t* data, int32_t length,
                                                        IZVMemAllocatorInterface_C* allocator) {
  const int32_t mtu = GetMTU();
  if (length <= 0 || data == nullptr || length > kZVMaxPacketBytes) return nullptr;
  FragmentPlan plan;
  if (!PlanFragments(mtu, length, &plan)) return nullptr;
  const int64_t size = static_cast<int64_t>(plan.full) * mtu + (plan.rest > 0 ? plan.rest + kZVFragmentHeader : 0);
  if (size > INT32_MAX) return nullptr;
  IZVMemCellInterface_C* cell = NewCell(allocator, static_cast<int32_t>(size));
  if (cell == nullptr) return nullptr;
  const uint32_t packet_id = NextPacketId();
  uint8_t* out = cell->GetData();
  for (int32_t i = 0; i < plan.count; ++i) {
    const int32_t piece = (i < plan.full) ? plan.capacity : plan.rest;
    const int32_t frame_size = piece + kZVFragmentHeader;
    PutFragmentHeader(out, packet_id, length, plan, i);
    std::memcpy(out + kZVFragmentHeader, data + static_cast<int64_t>(i) * plan.capacity, static_cast<size_t>(piece));
    SealFrame(out, frame_size);
    out += frame_size;
  }
  return cell;
}

IZVMemCellInterface_C* CZVSocketPacker_C::PackTcpFrames(const uint8_t* data, int32_t length,
                                                        IZVMemAllocatorInterface_C* allocator,
                                                        std::vector<ZVFrameSpan>* spans) {
  spans->clear();
  if (length <= 0 || data == nullptr || length > kZVMaxPacketBytes) return nullptr;
  const int32_t mtu = GetMTU();
  if (length <= mtu - kZVSingleHeader) {
    const int32_t inner = length + kZVSingleHeader;
    IZVMemCellInterface_C* cell = NewCell(allocator, inner + kZVLengthHeader);
    if (cell == nullptr) return nullptr;
    uint8_t* frame = cell->GetData();
    PutSingleHeader(frame + kZVLengthHeader, NextPacketId());
    std::memcpy(frame + kZVLengthHeader + kZVSingleHeader, data, static_cast<size_t>(length));
    SealTcpFrame(frame, inner);
    spans->push_back({0, inner + kZVLengthHeader});
    return cell;
  }
  FragmentPlan plan;
  if (!PlanFragments(mtu, length, &plan)) return nullptr;
  const int64_t size = static_cast<int64_t>(plan.full) * (mtu + kZVLengthHeader) +
                       (plan.rest > 0 ? plan.rest + kZVFragmentHeader + kZVLengthHeader : 0);
  if (size > INT32_MAX) return nullptr;
  IZVMemCellInterface_C* cell = NewCell(allocator, static_cast<int32_t>(size));
  if (cell == nullptr) return nullptr;
  spans->reserve(static_cast<size_t>(plan.count));
  const uint32_t packet_id = NextPacketId();
  uint8_t* out = cell->GetData();
  int32_t at = 0;
  for (int32_t i = 0; i < plan.count; ++i) {
    const int32_t piece = (i < plan.full) ? plan.capacity : plan.rest;
    const int32_t inner = piece + kZVFragmentHeader;
    uint8_t* frame = out + at;
    PutFragmentHeader(frame + kZVLengthHeader, packet_id, length, plan, i);
    std::memcpy(frame + kZVLengthHeader + kZVFragmentHeader, data + static_cast<int64_t>(i) * plan.capacity,
                static_cast<size_t>(piece));
    SealTcpFrame(frame, inner);
    spans->push_back({at, inner + kZVLengthHeader});
    at += inner + kZVLengthHeader;
  }
  return cell;
}

ZVPackEntry* CZVSocketPacker_C::AddFragment(const uint8_t* body, int32_t body_length, const uint8_t source[16],
                                            ZVFragmentTable* pending, IZVMemAllocatorInterface_C* allocator) {
  // Body: packet id 4, total 4, count 2, index 2, capacity 2, piece.
  constexpr int32_t kBodyHeader = kZVFragmentHeader - 5;
  if (body == nullptr || pending == nullptr || body_length < kBodyHeader) return nullptr;
  ZVByteReader header(body, static_cast<size_t>(body_length));
  const uint32_t packet_id = header.GetU32();
  const uint32_t total = header.GetU32();
  const uint32_t count = header.GetU16();
  const uint32_t index = header.GetU16();
  const uint32_t capacity = header.GetU16();
  const uint32_t piece = static_cast<uint32_t>(body_length - kBodyHeader);
  // Everything the wire declares is checked first; the product is taken in
  // 64 bits.
  if (count == 0 || count > kZVMaxFragments || index >= count || capacity == 0 || capacity > kZVMaxFragmentCapacity ||
      total == 0 || total > static_cast<uint32_t>(kZVMaxPacketBytes) ||
      static_cast<uint64_t>(total) > static_cast<uint64_t>(count) * capacity || piece > capacity) {
    return nullptr;
  }

  uint8_t sender[16] = {};
  if (source != nullptr) std::memcpy(sender, source, sizeof sender);
  const uint32_t now = tick_();
  ZVPackEntry* entry = pending->Find(sender, packet_id);
  if (entry == nullptr) {
    // Nothing is allocated from the announced total yet: the entry grows
    // by the pieces that actually arrive (see ZVFragmentTable).
    auto fresh = std::make_unique<ZVPackEntry>();
    std::memcpy(fresh->source, sender, sizeof sender);
    fresh->packet_id = packet_id;
    fresh->total = total;
    fresh->count = static_cast<uint16_t>(count);
    fresh->capacity = static_cast<uint16_t>(capacity);
    fresh->last_arrival = now;
    entry = pending->Insert(std::move(fresh));
    if (entry == nullptr) return nullptr;
    pending->PurgeStale(entry, now, timeout_ms_, kPurgeFloor);
  } else if (entry->total != total || entry->count != count || entry->capacity != capacity) {
    return nullptr;
  }
  entry->last_arrival = now;
  pending->Touch(entry);

  const uint64_t end = static_cast<uint64_t>(index) * capacity + piece;
  if (end > entry->total) return nullptr;
  if (!pending->StorePiece(entry, static_cast<uint16_t>(index), body + kBodyHeader, piece, allocator)) return nullptr;
  if (!ZVFragmentTable::IsComplete(entry)) return nullptr;
  if (!pending->Finish(entry, allocator)) {
    pending->Remove(entry);
    return nullptr;
  }
  return entry;
}

ZVPackEntry* CZVSocketPacker_C::UnpackSingle(const uint8_t* body, int32_t body_length,
                                             IZVMemAllocatorInterface_C* allocator) {
  // Body: packet id 4, payload.  An empty payload would read as "connection
  // gone" to a receive callback, so it is refused here.
  if (body == nullptr || body_length <= 4 || body_length - 4 > kZVMaxPacketBytes) return nullptr;
  IZVMemCellInterface_C* cell = NewCell(allocator, body_length - 4);
  if (cell == nullptr) return nullptr;
  std::memcpy(cell->GetData(), body + 4, static_cast<size_t>(body_length - 4));
  auto* entry = new ZVPackEntry();
  entry->packet_id = ZVByteReader(body, 4).GetU32();
  entry->data = cell;
  entry->total = static_cast<uint32_t>(body_length - 4);
  return entry;
}

ZVHRESULT CZVSocketPacker_C_CreateInstance(ZVComManagerInterface*, const GUID&, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  CZVSocketPacker_C_GetComObjInfo();
  *out = static_cast<IZVSocketPackerInterface*>(new CZVSocketPacker_C());
  return kZV_OK;
}

const ZV_COM_OBJ_INFO_* CZVSocketPacker_C_GetComObjInfo() {
  static const bool filled = [] {
    ZVFillComObjInfo(&g_packer_info, CLSID_ZVSocketPacker, "ZV socket Packer", kZVCatNetwork, 1);
    return true;
  }();
  (void)filled;
  return &g_packer_info;
}

ZVComBuiltInProvider CZVSocketPacker_C_BuiltIn() {
  return {CLSID_ZVSocketPacker, &CZVSocketPacker_C_CreateInstance, &CZVSocketPacker_C_GetComObjInfo};
}
