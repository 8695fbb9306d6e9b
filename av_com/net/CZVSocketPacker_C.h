// The "ZV socket Packer" component.
#pragma once

#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/net/IZVSocketPackerInterface.h"

// One frame inside a cell that holds several: where it starts and its size.
struct ZVFrameSpan {
  int32_t offset = 0;
  int32_t length = 0;
};

class CZVSocketPacker_C final : public ZVComponent<CZVSocketPacker_C, IZVSocketPackerInterface> {
 public:
  CZVSocketPacker_C();

  void SetSenderID(int32_t kind, int32_t id) override;
  void SetMTU(int32_t mtu) override;
  int32_t GetMTU() override;
  IZVMemCellInterface_C* PackWithLength(const uint8_t* data, int32_t length,
                                        IZVMemAllocatorInterface_C* allocator) override;
  IZVMemCellInterface_C* Pack(const uint8_t* data, int32_t length, IZVMemAllocatorInterface_C* allocator) override;
  IZVMemCellInterface_C* PackFragments(const uint8_t* data, int32_t length,
                                       IZVMemAllocatorInterface_C* allocator) override;
  IZVMemCellInterface_C* PackSingle(const uint8_t* data, int32_t length,
                                    IZVMemAllocatorInterface_C* allocator) override;
  ZVPackEntry* AddFragment(const uint8_t* body, int32_t body_length, const uint8_t source[16], ZVFragmentTable* pending,
                           IZVMemAllocatorInterface_C* allocator) override;
  ZVPackEntry* UnpackSingle(const uint8_t* body, int32_t body_length, IZVMemAllocatorInterface_C* allocator) override;
  void SetDefaultSenderID(int32_t high, int32_t low) override;

  // The TCP frames of one payload (what Pack, then PackWithLength around
  // each frame of its result would give), built in place in one cell: the
  // payload is copied once and each frame's check computed in one pass, the
  // length frame's check being derived from it.  spans receives each TCP
  // frame.  Null when no frame can be made.  Any thread.
  IZVMemCellInterface_C* PackTcpFrames(const uint8_t* data, int32_t length, IZVMemAllocatorInterface_C* allocator,
                                       std::vector<ZVFrameSpan>* spans);

  static constexpr uint32_t kReassemblyTimeoutMs = 5000;
  // The purge stops once fewer entries than this are pending.
  static constexpr int kPurgeFloor = 51;

 private:
  friend class ZVComponent<CZVSocketPacker_C, IZVSocketPackerInterface>;
  friend struct NetTestHooks;
  // The tick source of the reassembly time-out.
  using TickFn = uint32_t (*)();
  ~CZVSocketPacker_C() = default;

  uint32_t NextPacketId();

  // Read by every Pack call of every socket: no lock.
  std::atomic<int32_t> mtu_{1024};
  std::atomic<int32_t> sequence_{1};
  std::atomic<int32_t> sender_id_{0};
  std::atomic<int32_t> sender_kind_{0};
  std::atomic<int32_t> default_sender_id_{0};
  uint32_t timeout_ms_ = kReassemblyTimeoutMs;
  // Guards the random generator only.
  CZVLocker_C lock_;
  std::minstd_rand random_ ZV_GUARDED_BY(lock_);
  TickFn tick_;
};
