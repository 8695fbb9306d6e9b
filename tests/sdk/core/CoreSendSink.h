// The recording stand-in for the protocol object behind the SDK core's send
// door (CGlobalSend.h), and little helpers to write the expected bytes of
// core packets: the tests compare whole packets.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalSend.h"

struct CoreSentPacket {
  CGlobalSendPath path;
  CGlobalSendOptions options;
  std::vector<uint8_t> bytes;
};

class CoreRecordingSink final : public IZVCoreSendSink {
 public:
  explicit CoreRecordingSink(CGlobal* g) : g_(g) { CGlobal_SetSendSink(g_, this); }
  ~CoreRecordingSink() { Detach(); }
  // Takes the sink out of the core's send door.  A thread that took it
  // just before may still send into it, so with the core's threads running
  // the sink is detached, the core shut down, and only then destroyed.
  void Detach() {
    if (g_ == nullptr) return;
    CGlobal_SetSendSink(g_, nullptr);
    g_ = nullptr;
  }
  CoreRecordingSink(const CoreRecordingSink&) = delete;
  CoreRecordingSink& operator=(const CoreRecordingSink&) = delete;

  int32_t Send(CGlobalSendPath path, std::span<const uint8_t> packet, const CGlobalSendOptions& options) override {
    std::scoped_lock lock(mutex_);
    if (refuse_ > 0) {
      // As a send queue without room: nothing goes.
      --refuse_;
      ++refused_;
      return 0;
    }
    sent_.push_back({path, options, std::vector<uint8_t>(packet.begin(), packet.end())});
    return static_cast<int32_t>(packet.size());
  }
  // The bytes of every packet sent, in order.
  std::vector<std::vector<uint8_t>> Bytes() {
    std::scoped_lock lock(mutex_);
    std::vector<std::vector<uint8_t>> out;
    for (const CoreSentPacket& p : sent_) out.push_back(p.bytes);
    return out;
  }
  std::vector<CoreSentPacket> Packets() {
    std::scoped_lock lock(mutex_);
    return sent_;
  }
  void Clear() {
    std::scoped_lock lock(mutex_);
    sent_.clear();
  }
  // The next count sends are refused, as by a full send queue.
  void RefuseNext(int count) {
    std::scoped_lock lock(mutex_);
    refuse_ = count;
  }
  // Sends refused so far, and waits for a drained queue asked for.
  int Refused() {
    std::scoped_lock lock(mutex_);
    return refused_;
  }
  int Waits() {
    std::scoped_lock lock(mutex_);
    return waits_;
  }
  void WaitDrained(uint32_t) override {
    std::scoped_lock lock(mutex_);
    ++waits_;
  }

 private:
  CGlobal* g_;
  std::mutex mutex_;
  std::vector<CoreSentPacket> sent_;
  int refuse_ = 0;
  int refused_ = 0;
  int waits_ = 0;
};

// Little-endian bytes of a packet written as 32-bit words, with single bytes
// where a field is one byte wide.
class LeBytes {
 public:
  LeBytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  LeBytes& U32s(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) U32(w);
    return *this;
  }
  LeBytes& U8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  LeBytes& U16(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  LeBytes& U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  LeBytes& Raw(const void* p, size_t n) {
    const auto* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
    return *this;
  }
  LeBytes& Zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  std::vector<uint8_t> b;
};

// The status-bit packet (CNT_SET_USER_STATUS) for one user.
inline std::vector<uint8_t> StatusPacket(uint32_t user_id, uint32_t bits, uint8_t set) {
  return LeBytes().U32s({0x02311400, bits}).U8(set).U32s({1, user_id}).b;
}

// An empty command relayed to one user.
inline std::vector<uint8_t> UserCmdPacket(uint32_t own_id, uint32_t user_id, uint32_t inner) {
  return LeBytes().U32s({(inner & 0xFFF00000u) | 0x00020000u, user_id, own_id, inner, own_id}).b;
}
