/*
 * Seals UDP datagrams behind a header of type byte, keyed SipHash-2-4 tag, sender id and sequence
 * number, and opens them again. ZVSeal_Wrap builds the header. ZVSealOpening::Open checks the
 * type, parses the header and matches the sender. ZVSeal_Take then refuses stale or repeated
 * sequences through a ZVReplayWindow and checks the tag before the sequence is marked taken.
 * ZVSealRefusals counts each kind of refusal.
 */
#include "av_com/net/ZVDatagramSeal.h"

#include "av_com/comHelper/ZVByteReader.h"

std::vector<uint8_t> ZVSeal_Wrap(const ZVSipKey& key, uint32_t sender, uint64_t sequence, const uint8_t* datagram,
                                 size_t length) {
  std::vector<uint8_t> out(kZVSealHeaderSize + length);
  ZVByteWriter w(out.data(), out.size());
  w.PutU8(kZVUDPSealed);
  w.PutZeros(8);
  w.PutU32(sender);
  w.PutU64(sequence);
  if (length != 0) w.PutBytes(datagram, length);
  // The hash runs from kZVSealIdAt to the end, and its result is then written into the slot that
  // PutZeros reserved.
  const uint64_t tag = ZVSipHash24(key, out.data() + kZVSealIdAt, out.size() - kZVSealIdAt);
  ZVByteWriter(out.data() + kZVSealTagAt, 8).PutU64(tag);
  return out;
}

bool ZVSeal_Parse(uint8_t* b, size_t n, ZVSealed* out) {
  // The test is strictly greater, so a sealed datagram needs at least one payload byte. Sequence 0
  // is refused below, so the window never takes 0.
  if (b == nullptr || n <= kZVSealHeaderSize || b[0] != kZVUDPSealed) return false;
  ZVByteReader r(b + kZVSealTagAt, kZVSealHeaderSize - kZVSealTagAt);
  out->tag = r.GetU64();
  out->sender = r.GetU32();
  out->sequence = r.GetU64();
  out->inner = b + kZVSealHeaderSize;
  out->inner_length = n - kZVSealHeaderSize;
  return r.Ok() && out->sequence != 0;
}

bool ZVSeal_TagHolds(const ZVSipKey& key, const uint8_t* b, size_t n, uint64_t tag) {
  if (b == nullptr || n <= kZVSealHeaderSize) return false;
  return ZVSipHash24(key, b + kZVSealIdAt, n - kZVSealIdAt) == tag;
}

bool ZVReplayWindow::Fresh(uint64_t seq) const {
  if (seq == 0) return false;
  if (seq > newest_) return true;
  if (newest_ - seq >= kSpan) return false;
  return !seen_[seq % kSpan];
}

void ZVReplayWindow::Take(uint64_t seq) {
  if (seq > newest_) {
    // The numbers skipped over are not seen yet; their bits held numbers
    // that fall out of the window now.
    if (seq - newest_ >= kSpan) {
      seen_.reset();
    } else {
      // With newest_ at 10, Take(12) clears only the bit of 11, and 12's bit is set below.
      for (uint64_t s = newest_ + 1; s < seq; ++s) seen_.reset(s % kSpan);
    }
    newest_ = seq;
  }
  seen_.set(seq % kSpan);
}

void ZVSealRefusals::Count(ZVSealVerdict v) {
  switch (v) {
    case ZVSealVerdict::kOpened:
      return;
    case ZVSealVerdict::kUnsealed:
      ++unsealed;
      return;
    case ZVSealVerdict::kCutShort:
      ++cut_short;
      return;
    case ZVSealVerdict::kWrongKey:
      ++wrong_key;
      return;
    case ZVSealVerdict::kReplayed:
      ++replayed;
      return;
  }
}

ZVSealVerdict ZVSeal_Take(const ZVSipKey& key, ZVReplayWindow& window, const uint8_t* b, size_t n,
                          const ZVSealed& sealed) {
  // Freshness is tested before the tag, and the window takes the sequence only once the tag holds,
  // so a datagram with a wrong tag never moves the window.
  if (!window.Fresh(sealed.sequence)) return ZVSealVerdict::kReplayed;
  if (!ZVSeal_TagHolds(key, b, n, sealed.tag)) return ZVSealVerdict::kWrongKey;
  window.Take(sealed.sequence);
  return ZVSealVerdict::kOpened;
}

ZVSealVerdict ZVSealOpening::Open(uint8_t* b, size_t n, ZVSealed* out) {
  if (b == nullptr || n == 0 || b[0] != kZVUDPSealed) return ZVSealVerdict::kUnsealed;
  if (!ZVSeal_Parse(b, n, out)) return ZVSealVerdict::kCutShort;
  // A sender other than the one this opening holds counts as a wrong key, without any hashing.
  if (out->sender != sender_) return ZVSealVerdict::kWrongKey;
  return ZVSeal_Take(key_, taken_, b, n, *out);
}
