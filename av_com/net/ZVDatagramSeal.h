// The seal of a datagram between a member and the room server: who sends
// it, a sequence number and a tag keyed by the member's place, so that
// nobody who can only forge an address speaks for the member, nor for the
// room server to him.  Each way has a key of its own, so a datagram sealed
// one way never opens the other way (reflected back to its sender).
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
// The room server's own seal names sender 0 (its sender id).  A socket told
// to open seals from that address takes nothing else from there: what is
// unsealed, cut short, under another key or another sender, or a sequence
// number taken already is dropped and counted (ZVSealRefusals).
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
// The sender the room server's seals name: its sender id.
inline constexpr uint32_t kZVRoomServerSender = 0;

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

// What a receiver makes of a datagram that must come sealed.
enum class ZVSealVerdict : uint8_t {
  kOpened,    // the seal holds: the datagram inside is taken
  kUnsealed,  // no seal at all
  kCutShort,  // 'S', but no whole header, nothing inside or sequence 0
  kWrongKey,  // the tag is not the key's, or the seal names another sender
  kReplayed,  // its sequence number was taken already, or is too old
};

// Datagrams refused for their seal, by why.
struct ZVSealRefusals {
  uint64_t unsealed = 0;
  uint64_t cut_short = 0;
  uint64_t wrong_key = 0;
  uint64_t replayed = 0;
  void Count(ZVSealVerdict v);
  uint64_t Total() const { return unsealed + cut_short + wrong_key + replayed; }
};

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

// Whether the sealed datagram b of n bytes (parsed into sealed) holds
// under key with a sequence number window has not taken: kOpened, and the
// number is taken; else kReplayed or kWrongKey.  The tag is computed only
// for a number not taken yet, so a replay costs no hashing.
ZVSealVerdict ZVSeal_Take(const ZVSipKey& key, ZVReplayWindow& window, const uint8_t* b, size_t n,
                          const ZVSealed& sealed);

// The receiving end of one sealed way: the key, the sender the seals must
// name, and the numbers taken.  One thread at a time (the owner locks).
class ZVSealOpening {
 public:
  ZVSealOpening() = default;
  ZVSealOpening(const ZVSipKey& key, uint32_t sender) : key_(key), sender_(sender) {}
  // Whether this opening is for key and sender (its numbers then still
  // count: a new opening would take an old datagram again).
  bool Same(const ZVSipKey& key, uint32_t sender) const {
    return key_.k0 == key.k0 && key_.k1 == key.k1 && sender_ == sender;
  }
  // Opens the datagram b of n bytes: kOpened with *out the seal's parts
  // (out->inner points into b), or why it does not open.
  ZVSealVerdict Open(uint8_t* b, size_t n, ZVSealed* out);

 private:
  ZVSipKey key_;
  uint32_t sender_ = 0;
  ZVReplayWindow taken_;
};

// What a UDP socket that seals offers beyond its table of operations, found
// with a cross-cast (ZVDatagramSealingOf).  Any thread.
class ZVDatagramSealing {
 public:
  // From now on, every datagram to address:port (network order) goes out
  // sealed for sender under key, the sequence starting at 1; the same seal
  // again goes on with its sequence numbers.
  virtual void SealTo(uint32_t address, uint16_t port, uint32_t sender, const ZVSipKey& key) = 0;
  // From now on, a datagram from address:port (network order) is taken
  // only sealed for sender under key, each sequence number once, and
  // handled as the datagram inside; all else from there is dropped and
  // counted.  The same opening again keeps the numbers taken.
  virtual void OpenSealsFrom(uint32_t address, uint16_t port, uint32_t sender, const ZVSipKey& key) = 0;
  // Datagrams go out unsealed again, and are taken as they come.
  virtual void StopSealing() = 0;
  // The datagrams refused so far for their seal, over the socket's life.
  virtual ZVSealRefusals RefusedSeals() const = 0;

 protected:
  ~ZVDatagramSealing() = default;
};

// The socket type a UDP socket's receive and raw-frame callbacks are given
// for what came opened from a seal (the datagram inside); 3 for all else.
inline constexpr int32_t kZVUDPSocketTypeSealed = 6;

// The sealing part of a socket component, or null for one that cannot seal.
inline ZVDatagramSealing* ZVDatagramSealingOf(IZVComObject* socket) { return dynamic_cast<ZVDatagramSealing*>(socket); }
