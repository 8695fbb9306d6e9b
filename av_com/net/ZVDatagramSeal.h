// The seal of a datagram that a member sends to the room server: who sends
// it, a sequence number and a tag keyed by his place, so that nobody who
// can only forge his address speaks for him.
//
//   'S' | tag (8) | sender id (4) | sequence (8) | the datagram as it would
//   go unsealed (a probe, a keep-alive, a reliable-UDP message or a frame)
//
// All numbers little-endian.  The tag is the SipHash-2-4 under the place's
// key of everything behind it; the sequence starts at 1 and grows by one
// per datagram for as long as the key is the same, and the receiver takes
// each number once (ZVReplayWindow).  A sending socket seals only what it
// sends to the one address it was told (the room server's data port), and
// only when told: a server that never asks is sent what it always was.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVSipHash.h"

inline constexpr uint8_t kZVUDPSealed = 'S';
inline constexpr size_t kZVSealTagAt = 1;
inline constexpr size_t kZVSealIdAt = 9;
inline constexpr size_t kZVSealSequenceAt = 13;
inline constexpr size_t kZVSealHeaderSize = 21;

// The parts of a sealed datagram, its tag not yet checked.
struct ZVSealed {
  uint64_t tag = 0;
  uint32_t sender = 0;
  uint64_t sequence = 0;
  uint8_t* inner = nullptr;
  size_t inner_length = 0;
};

// The sealed form of length bytes of datagram: header, then the datagram.
std::vector<uint8_t> ZVSeal_Wrap(const ZVSipKey& key, uint32_t sender, uint64_t sequence, const uint8_t* datagram,
                                 size_t length);
// Reads a sealed datagram of n bytes; false when it is none (too short, not
// 'S', nothing inside, sequence 0).  out->inner points into b.
bool ZVSeal_Parse(uint8_t* b, size_t n, ZVSealed* out);
// Whether the tag of the sealed datagram b of n bytes (parsed whole) is the
// key's.
bool ZVSeal_TagHolds(const ZVSipKey& key, const uint8_t* b, size_t n, uint64_t tag);

// The sequence numbers a receiver has taken under one key: each at most
// once, and none older than the newest by the span or more (a late copy of
// a datagram sent well before).  Datagrams from several sending threads may
// overtake one another by a few numbers; the span leaves room for that.
class ZVReplayWindow {
 public:
  static constexpr uint64_t kSpan = 1024;
  // Whether seq may still be taken.
  bool Fresh(uint64_t seq) const;
  // Takes seq (Fresh was true).
  void Take(uint64_t seq);

 private:
  uint64_t newest_ = 0;
  std::bitset<kSpan> seen_;  // bit seq % kSpan for newest_ - kSpan < seq <= newest_
};

// What a UDP socket that seals offers beyond its table of operations, found
// with a cross-cast (ZVDatagramSealingOf).  Any thread.
class ZVDatagramSealing {
 public:
  // From now on, every datagram to address:port (network order) goes out
  // sealed for sender under key, the sequence starting at 1; the same seal
  // again goes on with its sequence numbers.
  virtual void SealTo(uint32_t address, uint16_t port, uint32_t sender, const ZVSipKey& key) = 0;
  // Datagrams go out unsealed again.
  virtual void StopSealing() = 0;

 protected:
  ~ZVDatagramSealing() = default;
};

// The sealing part of a socket component, or null for one that cannot seal.
inline ZVDatagramSealing* ZVDatagramSealingOf(IZVComObject* socket) { return dynamic_cast<ZVDatagramSealing*>(socket); }
