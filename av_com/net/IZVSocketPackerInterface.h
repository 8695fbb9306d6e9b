// The packet packer: turns payloads into 0xADCB frames and received fragments
// back into payloads.  It keeps no sockets and sends nothing.
#pragma once

#include <cstdint>

#include "av_com/comHelper/ZVCRC32.h"
#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/CZVMemAllocator_C.h"
#include "av_com/comHelper/ZVComClsids.h"  // CLSID_ZVSocketPacker

class CZOvaPtrList_C;

// Frame layout constants shared by the packer and the sockets.
inline constexpr uint16_t kZVFrameMagic = 0xADCB;
inline constexpr uint8_t kZVFrameSingle = '0';
inline constexpr uint8_t kZVFrameFragment = '1';
inline constexpr int32_t kZVSingleHeader = 9;     // check word, type, packet id
inline constexpr int32_t kZVFragmentHeader = 19;  // ... total, count, index, capacity
inline constexpr int32_t kZVLengthHeader = 8;     // check word, length
inline constexpr int32_t kZVMaxFragments = 4096;
inline constexpr int32_t kZVMaxFragmentCapacity = 4096;
// No payload, reassembled or read, may exceed this.
inline constexpr int32_t kZVMaxPacketBytes = 0xA00000;

// A reassembly entry, and the result of UnpackSingle.  The entry handed back
// belongs to the caller: ZVPackEntry_Free releases its cell and frees it.
struct ZVPackEntry {
  uint8_t source[16];  // IPv4 socket address for UDP, zeros for TCP
  uint32_t packet_id;
  IZVMemCellInterface_C* data;
  uint8_t arrived[kZVMaxFragments];
  uint32_t last_arrival;
  // What the first fragment declared; later fragments of the same packet id
  // must declare the same, so a stray fragment never completes an entry
  // with bytes that were never written.
  uint32_t total;
  uint16_t count;
  uint16_t capacity;
  uint16_t received;  // distinct indices arrived
};

void ZVPackEntry_Free(ZVPackEntry* entry);

// Removes the entry with that packet id from a pending list and frees it;
// 1 when one was found.
int32_t ZVPackEntry_RemoveFromList(CZOvaPtrList_C* pending, uint32_t packet_id);
// Frees every entry of a pending list and empties it.
void ZVPackEntry_FreeList(CZOvaPtrList_C* pending);

class IZVSocketPackerInterface : public IZVComObject {
 public:
  virtual void SetSenderID(int32_t kind, int32_t id) = 0;
  virtual void SetMTU(int32_t mtu) = 0;
  virtual int32_t GetMTU() = 0;
  // A length frame of the bytes (n + 8 bytes); null when no cell was given
  // or the length is out of range.
  virtual IZVMemCellInterface_C* PackWithLength(const uint8_t* data, int32_t length,
                                                IZVMemAllocatorInterface_C* allocator) = 0;
  // PackSingle when length <= MTU - 9, else PackFragments.
  virtual IZVMemCellInterface_C* Pack(const uint8_t* data, int32_t length,
                                      IZVMemAllocatorInterface_C* allocator) = 0;
  // All fragment frames back to back: full frames of MTU bytes, then a
  // shorter last one.
  virtual IZVMemCellInterface_C* PackFragments(const uint8_t* data, int32_t length,
                                               IZVMemAllocatorInterface_C* allocator) = 0;
  virtual IZVMemCellInterface_C* PackSingle(const uint8_t* data, int32_t length,
                                            IZVMemAllocatorInterface_C* allocator) = 0;
  // body starts at the packet id (offset 5 of a fragment frame).  Returns the
  // entry once its payload is complete (it stays in the list: the caller
  // removes it), else null.  The caller serialises calls on one list.
  virtual ZVPackEntry* AddFragment(const uint8_t* body, int32_t body_length, const uint8_t source[16],
                                   CZOvaPtrList_C* pending, IZVMemAllocatorInterface_C* allocator) = 0;
  // body starts at the packet id (offset 5 of a single frame).
  virtual ZVPackEntry* UnpackSingle(const uint8_t* body, int32_t body_length,
                                    IZVMemAllocatorInterface_C* allocator) = 0;
  virtual void SetDefaultSenderID(int32_t high, int32_t low) = 0;

 protected:
  ~IZVSocketPackerInterface() = default;
};

ZVHRESULT CZVSocketPacker_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVSocketPacker_C_GetComObjInfo();
// Built-in 3 of the registry (see ZVInitComManager_C).
ZVComBuiltInProvider CZVSocketPacker_C_BuiltIn();
