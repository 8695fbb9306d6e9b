// The packet packer: turns payloads into 0xADCB frames and received fragments
// back into payloads.  It keeps no sockets and sends nothing.
#pragma once

#include <cstdint>

#include "av_com/comHelper/ZVCRC32.h"
#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/CZVMemAllocator_C.h"
#include "av_com/comHelper/ZVComClsids.h"  // CLSID_ZVSocketPacker
#include "av_com/net/ZVFragmentTable.h"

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
  virtual IZVMemCellInterface_C* Pack(const uint8_t* data, int32_t length, IZVMemAllocatorInterface_C* allocator) = 0;
  // All fragment frames back to back: full frames of MTU bytes, then a
  // shorter last one.
  virtual IZVMemCellInterface_C* PackFragments(const uint8_t* data, int32_t length,
                                               IZVMemAllocatorInterface_C* allocator) = 0;
  virtual IZVMemCellInterface_C* PackSingle(const uint8_t* data, int32_t length,
                                            IZVMemAllocatorInterface_C* allocator) = 0;
  // body starts at the packet id (offset 5 of a fragment frame).  Fragments
  // are matched by source and packet id.  Returns the entry once its
  // payload is complete (it stays in the table until the caller removes it),
  // else null.  The caller serialises calls on one table.
  virtual ZVPackEntry* AddFragment(const uint8_t* body, int32_t body_length, const uint8_t source[16],
                                   ZVFragmentTable* pending, IZVMemAllocatorInterface_C* allocator) = 0;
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
