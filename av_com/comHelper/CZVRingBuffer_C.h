// The ring buffer: a fixed-size byte FIFO that never overwrites bytes not
// yet read.  It takes no lock: a ring shared by a producer and a consumer
// thread is guarded by its owner's CZVLocker_C around Write, Read and the
// size queries.
#pragma once

#include <cstdint>
#include <memory>

#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVComClsids.h"

class IZVRingBufferInterface_C : public IZVComObject {
 public:
  // Drops any old storage and data and allocates size bytes; returns size,
  // or 0 when size is negative (nothing changes) or the storage cannot be
  // allocated (the ring is then unusable until the next Create).
  virtual int32_t Create(int32_t size) = 0;
  // Empties the ring; returns the capacity.
  virtual int32_t Reset() = 0;
  virtual int32_t GetFreeSize() = 0;
  virtual int32_t GetDataSize() = 0;
  // Appends min(count, free) bytes; returns that number (0 when full, before
  // Create, or for a negative count or null source).
  virtual int32_t Write(const void* source, int32_t count) = 0;
  // Removes and copies min(count, held) bytes, oldest first; returns that
  // number (0 when empty, before Create, or for a negative count or null
  // destination).
  virtual int32_t Read(void* destination, int32_t count) = 0;

 protected:
  ~IZVRingBufferInterface_C() = default;
};

// Built-in 5 of the registry.
ZVHRESULT CZVRingBuffer_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVRingBuffer_C_GetComObjInfo();

class CZVRingBuffer_C final : public ZVComponent<CZVRingBuffer_C, IZVRingBufferInterface_C> {
 public:
  CZVRingBuffer_C();
  CZVRingBuffer_C(const CZVRingBuffer_C&) = delete;
  CZVRingBuffer_C& operator=(const CZVRingBuffer_C&) = delete;

  int32_t Create(int32_t size) override;
  int32_t Reset() override;
  int32_t GetFreeSize() override { return capacity_ - length_; }
  int32_t GetDataSize() override { return length_; }
  int32_t Write(const void* source, int32_t count) override;
  int32_t Read(void* destination, int32_t count) override;

 private:
  friend class ZVComponent<CZVRingBuffer_C, IZVRingBufferInterface_C>;
  friend struct ComHelperTestHooks;
  ~CZVRingBuffer_C() = default;

  // Invariant: 0 <= length_ <= capacity_, 0 <= read_ < capacity_ (or 0).
  std::unique_ptr<uint8_t[]> data_;
  int32_t read_ = 0;
  int32_t length_ = 0;
  int32_t capacity_ = 0;
};
