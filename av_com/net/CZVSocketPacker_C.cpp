#include "av_com/net/CZVSocketPacker_C.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "av_com/comHelper/CZOvaPtrList_C.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/net/ZVFrameCheck.h"

namespace {

ZV_COM_OBJ_INFO_ g_packer_info;

// The largest sequence number; only its low 16 bits reach the wire.
constexpr int32_t kSequenceLimit = 0x7FFFFFF;

// Writes the magic, computes the check over offset 4 to the end and stores
// the finished check word.  The packer's own table gives the same CRC; the
// sliced one is faster.
void SealFrame(const uint32_t*, uint8_t* frame, int32_t n) {
  const uint16_t check = ZVFrameCheck(frame + 4, n - 4);
  ZVByteWriter w(frame, 4);
  w.PutU16(kZVFrameMagic);
  w.PutU16(check);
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

void ZVPackEntry_Free(ZVPackEntry* entry) {
  if (entry == nullptr) return;
  if (entry->data != nullptr) entry->data->Release();
  delete entry;
}

int32_t ZVPackEntry_RemoveFromList(CZOvaPtrList_C* pending, uint32_t packet_id) {
  if (pending == nullptr) return 0;
  for (ZVPOSITION pos = pending->GetHeadPosition(); pos != nullptr;) {
    ZVPOSITION here = pos;
    auto* entry = static_cast<ZVPackEntry*>(pending->GetNext(pos));
    if (entry != nullptr && entry->packet_id == packet_id) {
      pending->RemoveAt(here);
      ZVPackEntry_Free(entry);
      return 1;
    }
  }
  return 0;
}

void ZVPackEntry_FreeList(CZOvaPtrList_C* pending) {
  if (pending == nullptr) return;
  while (pending->GetCount() > 0) ZVPackEntry_Free(static_cast<ZVPackEntry*>(pending->RemoveHead()));
}

CZVSocketPacker_C::CZVSocketPacker_C()
    : ZVComponent(&g_packer_info, {IID_IUnknown, CLSID_ZVSocketPacker}), tick_(&ZVGetTickCount_C) {
  ZVCRC32_InitTable(crc_table_);
  std::random_device seed_source;
  random_.seed(seed_source() ^ ZVGetTickCount_C());
}

void CZVSocketPacker_C::SetSenderID(int32_t kind, int32_t id) {
  std::scoped_lock lock(lock_);
  sender_kind_ = kind;
  sender_id_ = id;
}

void CZVSocketPacker_C::SetMTU(int32_t mtu) {
  std::scoped_lock lock(lock_);
  mtu_ = mtu;
}

int32_t CZVSocketPacker_C::GetMTU() {
  std::scoped_lock lock(lock_);
  return mtu_;
}

void CZVSocketPacker_C::SetDefaultSenderID(int32_t high, int32_t low) {
  std::scoped_lock lock(lock_);
  default_sender_id_ = static_cast<int32_t>((static_cast<uint32_t>(high) << 8) | static_cast<uint32_t>(low));
}

void CZVSocketPacker_C::SetSequenceForTest(int32_t sequence) {
  std::scoped_lock lock(lock_);
  sequence_ = sequence;
}

int32_t CZVSocketPacker_C::GetSequenceForTest() {
  std::scoped_lock lock(lock_);
  return sequence_;
}

uint32_t CZVSocketPacker_C::NextPacketId() {
  std::scoped_lock lock(lock_);
  // A fresh random start after creation and after every wrap, so two
  // packers (or one restarted) rarely reuse each other's packet ids.
  if (sequence_ == 1) sequence_ = static_cast<int32_t>(random_() % kSequenceLimit);
  sequence_ += 1;
  if (sequence_ > kSequenceLimit) sequence_ = 1;
  const int32_t sender = sender_id_ != 0 ? sender_id_ : default_sender_id_;
  return ((static_cast<uint32_t>(sender) & 0xFFFF) << 16) | (static_cast<uint32_t>(sequence_) & 0xFFFF);
}

IZVMemCellInterface_C* CZVSocketPacker_C::PackWithLength(const uint8_t* data, int32_t length,
                                                         IZVMemAllocatorInterface_C* allocator) {
  if (length < 0 || (length > 0 && data == nullptr) || length > kZVMaxPacketBytes) return nullptr;
  IZVMemCellInterface_C* cell = NewCell(allocator, length + kZVLengthHeader);
  if (cell == nullptr) return nullptr;
  uint8_t* out = cell->GetData();
  ZVByteWriter(out + 4, 4).PutU32(static_cast<uint32_t>(length));
  if (length > 0) std::memcpy(out + kZVLengthHeader, data, static_cast<size_t>(length));
  SealFrame(crc_table_, out, length + kZVLengthHeader);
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
  ZVByteWriter w(out + 4, kZVSingleHeader - 4);
  w.PutU8(kZVFrameSingle);
  w.PutU32(NextPacketId());
  if (length > 0) std::memcpy(out + kZVSingleHeader, data, static_cast<size_t>(length));
  SealFrame(crc_table_, out, length + kZVSingleHeader);
  return cell;
}

IZVMemCellInterface_C* CZVSocketPacker_C::PackFragments(const uint8_t* data, int32_t length,
                                                        IZVMemAllocatorInterface_C* allocator) {
  const int32_t mtu = GetMTU();
  const int32_t capacity = mtu - kZVFragmentHeader;
  if (length <= 0 || data == nullptr || length > kZVMaxPacketBytes) return nullptr;
  if (capacity < 1 || capacity > kZVMaxFragmentCapacity) {
    ZVLog_Printf(0, "PackFragments MTU %d out of range", mtu);
    return nullptr;
  }
  const int32_t full = length / capacity;
  const int32_t rest = length % capacity;
  const int32_t count = full + (rest > 0 ? 1 : 0);
  // A receiver refuses more fragments than this, so the packet could never
  // arrive: refuse it here instead of reporting it sent.
  if (count > kZVMaxFragments) {
    ZVLog_Printf(0, "PackFragments payload %d needs %d fragments (max %d)", length, count, kZVMaxFragments);
    return nullptr;
  }
  const int64_t size = static_cast<int64_t>(full) * mtu + (rest > 0 ? rest + kZVFragmentHeader : 0);
  if (size > INT32_MAX) return nullptr;
  IZVMemCellInterface_C* cell = NewCell(allocator, static_cast<int32_t>(size));
  if (cell == nullptr) return nullptr;
  const uint32_t packet_id = NextPacketId();
  uint8_t* out = cell->GetData();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t piece = (i < full) ? capacity : rest;
    const int32_t frame_size = piece + kZVFragmentHeader;
    ZVByteWriter w(out + 4, kZVFragmentHeader - 4);
    w.PutU8(kZVFrameFragment);
    w.PutU32(packet_id);
    w.PutU32(static_cast<uint32_t>(length));
    w.PutU16(static_cast<uint16_t>(count));
    w.PutU16(static_cast<uint16_t>(i));
    w.PutU16(static_cast<uint16_t>(capacity));
    std::memcpy(out + kZVFragmentHeader, data + static_cast<int64_t>(i) * capacity, static_cast<size_t>(piece));
    SealFrame(crc_table_, out, frame_size);
    out += frame_size;
  }
  return cell;
}

void CZVSocketPacker_C::Purge(CZOvaPtrList_C* pending, ZVPackEntry* keep, uint32_t now) {
  for (ZVPOSITION pos = pending->GetHeadPosition(); pos != nullptr;) {
    ZVPOSITION here = pos;
    auto* entry = static_cast<ZVPackEntry*>(pending->GetNext(pos));
    if (entry == keep || entry == nullptr) continue;
    if (!ZVTickElapsed(now, entry->last_arrival, timeout_ms_)) continue;
    pending->RemoveAt(here);
    ZVPackEntry_Free(entry);
    if (pending->GetCount() < kPurgeFloor) return;
  }
}

ZVPackEntry* CZVSocketPacker_C::AddFragment(const uint8_t* body, int32_t body_length, const uint8_t source[16],
                                            CZOvaPtrList_C* pending, IZVMemAllocatorInterface_C* allocator) {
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
  // Everything the wire declares is checked before anything is allocated
  // from it; the product is taken in 64 bits.
  if (count == 0 || count > kZVMaxFragments || index >= count || capacity == 0 ||
      capacity > kZVMaxFragmentCapacity || total == 0 || total > static_cast<uint32_t>(kZVMaxPacketBytes) ||
      static_cast<uint64_t>(total) > static_cast<uint64_t>(count) * capacity || piece > capacity) {
    return nullptr;
  }

  ZVPackEntry* entry = nullptr;
  for (ZVPOSITION pos = pending->GetHeadPosition(); pos != nullptr;) {
    auto* candidate = static_cast<ZVPackEntry*>(pending->GetNext(pos));
    if (candidate != nullptr && candidate->packet_id == packet_id) {
      entry = candidate;
      break;
    }
  }
  const uint32_t now = tick_();
  if (entry == nullptr) {
    IZVMemCellInterface_C* cell = NewCell(allocator, static_cast<int32_t>(total));
    if (cell == nullptr) return nullptr;
    entry = new ZVPackEntry();
    std::memcpy(entry->source, source != nullptr ? source : entry->source, sizeof(entry->source));
    entry->packet_id = packet_id;
    entry->data = cell;
    entry->total = total;
    entry->count = static_cast<uint16_t>(count);
    entry->capacity = static_cast<uint16_t>(capacity);
    entry->last_arrival = now;
    pending->AddTail(entry);
    Purge(pending, entry, now);
  } else if (entry->total != total || entry->count != count || entry->capacity != capacity) {
    return nullptr;
  }
  entry->last_arrival = now;

  const uint64_t end = static_cast<uint64_t>(index) * capacity + piece;
  if (end > entry->total) return nullptr;
  uint8_t* slot = entry->data->GetData() + static_cast<size_t>(index) * capacity;
  if (piece > 0) std::memcpy(slot, body + kBodyHeader, piece);
  if (entry->arrived[index] == 0) {
    // A piece shorter than its slot leaves the rest of the slot zeroed, so a
    // completed payload never carries stale heap bytes.  Only on the first
    // arrival: afterwards every byte of the slot has been written.
    const uint64_t slot_end = std::min<uint64_t>(static_cast<uint64_t>(index + 1) * capacity, entry->total);
    if (slot_end > end) std::memset(slot + piece, 0, static_cast<size_t>(slot_end - end));
    entry->arrived[index] = 1;
    ++entry->received;
  }
  return entry->received == entry->count ? entry : nullptr;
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
  entry->packet_id = ZVLoadLE32(body);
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
