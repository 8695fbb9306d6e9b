/*
 * Carries datagrams reliably over the link. Send stamps each payload with a 64-bit id (owner,
 * stream and sequence), keeps it in the sent list and sends it. OnMessage takes incoming
 * datagrams: it drops repeats and delivers the rest, then either queues a receipt (the sender is
 * in mode 2) or looks for sequence gaps to ask for (mode 1). A worker thread runs WorkerPass on a
 * period to probe round trips, send lost lists and receipts, resend what was not receipted and
 * drop stale state, and it rests when nothing is left. One lock guards all state; each Outbox is
 * built under it and sent after it is released.
 */
#include "av_com/net/CRUDPProcessor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVText.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/comHelper/ZVTime.h"

namespace {

// The type bytes. Every datagram begins with 'U'; OnMessage is handed the bytes from the type byte
// on, which is why logged lengths add one and the payload offset is one less than the header.
constexpr uint8_t kLetter = 'U';
constexpr uint8_t kData = 'D';
constexpr uint8_t kResent = 'M';
constexpr uint8_t kLostList = 'L';
constexpr uint8_t kReceiptList = 'R';
constexpr uint8_t kRoundTrip = 'S';
constexpr uint8_t kStatistics = 'X';
// The byte after 'S': a probe asks for an answer, and the answer closes a round-trip measurement.
constexpr uint8_t kProbe = 1;
constexpr uint8_t kAnswer = 2;

// 'U' 'D' mode id: the payload starts here.
constexpr int32_t kDataHeader = 11;
// A peer or stream silent this long is removed on a slow pass.
constexpr uint32_t kIdlePeerMs = 60001;
constexpr uint32_t kIdleStreamMs = 60001;
constexpr uint32_t kLossPeriodMs = 3000;
constexpr uint32_t kStatisticsActiveMs = 3000;
// Below this many datagrams in a loss period, the loss figures for that direction are reported as
// zero.
constexpr int32_t kMinPeriodPackets = 61;
// A path is bad when its round trip exceeds kBadRtt ms or its loss exceeds kBadLoss percent.
constexpr int32_t kBadRtt = 200;
constexpr int32_t kBadLoss = 25;
constexpr uint32_t kUnmeasuredProbeGapMs = 100;
constexpr uint16_t kSequenceCycle = 0xFFFF;  // sequences run 0..0xFFFE

// The difference is taken in unsigned arithmetic, so the tick counter may wrap: now 5 and then
// 0xFFFFFFFB give 10.
uint32_t Elapsed(uint32_t now, uint32_t then) { return static_cast<uint32_t>(now - then); }

}  // namespace

// Bits 48..63 hold the owner key's low 16 bits, bits 16..47 the stream key with the owner's top
// byte OR'd into its bits 24..31, and bits 0..15 the sequence. Owner 0x12345678, stream 9 and
// sequence 5 give 0x5678120000090005.
uint64_t CRUDPProcessor::MakeId(uint32_t owner_key, uint32_t stream_key, uint16_t sequence) {
  const uint64_t stream = (static_cast<uint64_t>(stream_key) | (static_cast<uint64_t>(owner_key >> 24) << 24)) << 16;
  return (static_cast<uint64_t>(owner_key & 0xFFFF) << 48) | (stream & 0x0000FFFFFFFF0000ull) | sequence;
}

// The request counter starts from the clock, so lost-list request ids are unlikely to repeat those
// sent before a restart.
CRUDPProcessor::CRUDPProcessor(ZVRUDPLink* link, std::function<uint32_t()> tick)
    : link_(link), tick_(tick ? std::move(tick) : std::function<uint32_t()>(&ZVGetTickCount_C)) {
  request_counter_ = static_cast<int32_t>(Now());
}

CRUDPProcessor::~CRUDPProcessor() { Stop(); }

// slow_every is a divisor in WorkerPass and NextWaitLocked, so it is kept at 1 or above.
void CRUDPProcessor::SetTimings(const ZVRUDPTimings& timings) {
  std::scoped_lock lock(lock_);
  timings_ = timings;
  if (timings_.slow_every < 1) timings_.slow_every = 1;
}

void CRUDPProcessor::SetClock(std::function<uint32_t()> tick) {
  std::scoped_lock lock(lock_);
  tick_ = tick ? std::move(tick) : std::function<uint32_t()>(&ZVGetTickCount_C);
}

void CRUDPProcessor::ClearLocked() {
  sent_.clear();
  missing_.clear();
  streams_.clear();
  peers_.clear();
  recent_requests_.clear();
}

// Only modes 1 and 2 are accepted, and 0 is returned otherwise. Stop runs first, so the old worker
// and all peer, stream and list state are gone before the new settings apply. With run_worker
// false no thread is started, but running_ is still set, so Send and OnMessage accept work.
int32_t CRUDPProcessor::Start(int32_t mode, int32_t spare, int32_t hold_ms, int32_t max_resends, bool run_worker) {
  if (mode != 1 && mode != 2) return 0;
  Stop();
  {
    std::scoped_lock lock(lock_);
    mode_ = mode;
    spare_ = spare;
    hold_ms_ = hold_ms;
    max_resends_ = max_resends;
    pass_ = 0;
  }
  wake_.Reset();
  running_ = true;
  if (!run_worker) return 1;
  if (!ZVStartThread(&worker_, [this](std::stop_token stop) { WorkerLoop(stop); })) {
    ZVLog_Printf(0, "CRUDPProcessor worker not started");
    running_ = false;
    return 0;
  }
  return 1;
}

// running_ is cleared before the thread is stopped, so new sends and incoming datagrams are
// refused while it winds down. The lists are cleared only after the worker is joined.
void CRUDPProcessor::Stop() {
  running_ = false;
  ZVStopThread(&worker_);
  std::scoped_lock lock(lock_);
  ClearLocked();
}

void CRUDPProcessor::WorkerLoop(std::stop_token stop) {
  // The stop request also sets the wake event, so a wait with no timeout returns and the loop can
  // exit.
  std::stop_callback wake(stop, [this] { wake_.Set(); });
  while (running_ && !stop.stop_requested()) {
    WorkerPass();
    uint32_t wait = 0;
    {
      std::scoped_lock lock(lock_);
      wait = NextWaitLocked(Now());
    }
    // The pass period is reliable delivery's clock while anything is in
    // flight: resends, lost lists, receipts and probes fall due by time,
    // not by an event.  A quiet processor rests (see NextWaitLocked).
    (void)wake_.Wait(wait);
    std::scoped_lock lock(lock_);
    resting_ = false;
  }
}

// Returns how long the worker may sleep. While anything is in flight, a peer is unmeasured, has
// receipts or asks waiting, or was heard from within one slow period, the wait is one pass. With
// no peers and no streams the wait has no end, until WakeFromRestLocked sets the event.
uint32_t CRUDPProcessor::NextWaitLocked(uint32_t now) {
  const uint32_t pass_ms = timings_.pass_ms;
  const uint32_t every = static_cast<uint32_t>(std::max(timings_.slow_every, 1));
  // A peer heard from within one house-keeping period may still be sending.
  const uint32_t quiet_ms = pass_ms * every;
  if (!sent_.empty() || !missing_.empty()) return pass_ms;
  for (const auto& [key, peer] : peers_) {
    if (!peer.measured || !peer.to_ack.empty() || !peer.ask.empty() || Elapsed(now, peer.last_io) < quiet_ms) {
      return pass_ms;
    }
  }
  if (peers_.empty() && streams_.empty()) {
    resting_ = true;
    return kZVWaitForever;
  }
  // Only the house-keeping of the slow pass is left: sleep until it is due.
  // The passes slept over are counted, so it keeps its cadence in time.
  const uint32_t skipped = (every - pass_ % every) % every;
  if (skipped == 0) return pass_ms;
  pass_ += skipped;
  resting_ = true;
  return pass_ms * skipped;
}

// Called whenever work arrives, so a worker sleeping through skipped passes or with no timeout
// runs at once. Nothing happens when it is not resting.
void CRUDPProcessor::WakeFromRestLocked() {
  if (!resting_) return;
  resting_ = false;
  (void)wake_.Set();
}

CRUDPProcessor::Peer* CRUDPProcessor::FindPeerLocked(uint32_t address, uint16_t port) {
  auto it = peers_.find(PeerKey(address, port));
  return it != peers_.end() ? &it->second : nullptr;
}

// A new peer starts from the initial round-trip guess, with every timestamp set to now, so its
// idle, loss and probe timers count from its first appearance.
CRUDPProcessor::Peer& CRUDPProcessor::PeerLocked(uint32_t address, uint16_t port, uint32_t now) {
  WakeFromRestLocked();
  auto [it, made] = peers_.try_emplace(PeerKey(address, port));
  Peer& peer = it->second;
  if (made) {
    peer.address = address;
    peer.port = port;
    peer.rtt = kInitialRtt;
    peer.last_answer = now;
    peer.last_loss_update = now;
    peer.last_active = now;
    peer.last_io = now;
  }
  return peer;
}

// Runs at most once per loss period; its counters are zeroed each time, so each figure covers one
// period. For example, sent 100, resent 10 and receipts 4 give up_loss 10*100/110 = 9 and
// up_residual 6*100/110 = 5. Received 200, lost 20 and recovered 15 give down_loss 9 and
// down_residual 2.
void CRUDPProcessor::UpdateLossLocked(Peer& peer, uint32_t now) {
  if (Elapsed(now, peer.last_loss_update) < kLossPeriodMs) return;
  const int64_t up_total = static_cast<int64_t>(peer.sent) + peer.resent;
  if (peer.sent >= kMinPeriodPackets && up_total > 0) {
    peer.up_loss = static_cast<int32_t>(static_cast<int64_t>(peer.resent) * 100 / up_total);
    peer.up_residual = static_cast<int32_t>(
        std::max<int64_t>(0, (static_cast<int64_t>(peer.resent) - peer.receipts) * 100 / up_total));
  } else {
    peer.up_loss = 0;
    peer.up_residual = 0;
  }
  const int64_t down_total = static_cast<int64_t>(peer.received) + peer.lost;
  if (peer.received >= kMinPeriodPackets && down_total > 0) {
    peer.down_loss = static_cast<int32_t>(std::max<int64_t>(0, static_cast<int64_t>(peer.lost) * 100 / down_total));
    peer.down_residual = static_cast<int32_t>(
        std::max<int64_t>(0, (static_cast<int64_t>(peer.lost) - peer.recovered) * 100 / down_total));
  } else {
    peer.down_loss = 0;
    peer.down_residual = 0;
  }
  peer.received = peer.lost = peer.recovered = 0;
  peer.sent = peer.resent = peer.receipts = 0;
  peer.last_loss_update = now;
}

bool CRUDPProcessor::BadPathLocked(const Peer& peer, bool up) const {
  return peer.rtt > kBadRtt || (up ? peer.up_loss : peer.down_loss) > kBadLoss;
}

CRUDPProcessor::Outgoing CRUDPProcessor::Copy(const uint8_t* bytes, size_t n, uint32_t address, uint16_t port) {
  return {std::make_shared<const std::vector<uint8_t>>(bytes, bytes + n), address, port};
}

// The kept message is shared, so a copy is made before its type byte becomes 'M', marking the
// datagram as a retransmission for the receiver.
CRUDPProcessor::Outgoing CRUDPProcessor::Resend(const SentEntry& entry, uint32_t address, uint16_t port) {
  auto copy = std::make_shared<std::vector<uint8_t>>(*entry.message);
  (*copy)[1] = kResent;
  return {std::move(copy), address, port};
}

// Called with no lock held, so the link's send never runs under the processor's lock.
void CRUDPProcessor::SendAll(const Outbox& out) {
  for (const Outgoing& o : out) {
    link_->RUDPSendDatagram(o.bytes->data(), static_cast<int32_t>(o.bytes->size()), o.address, o.port);
  }
}

// A fixed window of recently seen ids per peer: the list keeps the arrival order for eviction and
// the set answers lookups. Once the window is full, each new id pushes out the oldest.
void CRUDPProcessor::RememberLocked(Peer& peer, uint64_t id) {
  peer.recent.push_back(id);
  peer.recent_set.insert(id);
  if (peer.recent.size() > static_cast<size_t>(kRecentIds)) {
    peer.recent_set.erase(peer.recent.front());
    peer.recent.pop_front();
  }
}

// Returns 0 when there are no destinations, -1 on bad input or when stopped. Otherwise mode 2
// returns 0 if any datagram went out, and mode 1 returns the destination count; both return -1
// when none went out.
int32_t CRUDPProcessor::Send(const uint8_t* data, int32_t length, const CZOvaLLArray_C& addresses,
                             const CZOvaDWordArray_C& ports, uint16_t* sequence, uint32_t owner_key,
                             uint32_t stream_key, int32_t burst) {
  const int32_t destinations = addresses.GetSize();
  if (destinations == 0) return 0;
  if (ports.GetSize() != destinations || data == nullptr || length <= 0 || !running_) return -1;
  if (sequence == nullptr) {
    ZVLog_Printf(0, "CRUDPProcessor Send: no sequence counter");
    return -1;
  }
  // The one copy of the payload: every kept entry and every send use it.
  auto built = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(kDataHeader) + static_cast<size_t>(length));
  std::memcpy(built->data() + kDataHeader, data, static_cast<size_t>(length));
  std::vector<Destination> targets;
  targets.reserve(static_cast<size_t>(destinations));
  for (int32_t i = 0; i < destinations; ++i) {
    targets.push_back({static_cast<uint32_t>(addresses.GetAt(i)), static_cast<uint16_t>(ports.GetAt(i))});
  }
  int32_t mode = 0;
  {
    std::scoped_lock lock(lock_);
    mode = mode_;
    const uint16_t number = *sequence;
    *sequence = number >= 0xFFFE ? 0 : static_cast<uint16_t>(number + 1);
    const uint64_t id = MakeId(owner_key, stream_key, number);
    ZVByteWriter header(built->data(), static_cast<size_t>(kDataHeader));
    header.PutU8(kLetter);
    header.PutU8(kData);
    header.PutU8(static_cast<uint8_t>(mode));
    header.PutU64(id);
    const std::shared_ptr<const std::vector<uint8_t>> message = built;
    // Kept before it goes out, so a receipt can never come first.
    const uint32_t now = Now();
    WakeFromRestLocked();
    // Mode 2 keeps one entry per destination, all under the same id, so each receiver's receipt
    // settles only its own copy and resends are timed per peer.
    if (mode == 2) {
      for (const Destination& d : targets) {
        Peer& peer = PeerLocked(d.address, d.port, now);
        SentEntry entry;
        entry.message = message;
        entry.destinations.push_back(d);
        entry.sent_time = now;
        entry.last_send = now;
        sent_.emplace(id, std::move(entry));
        peer.last_io = now;
        peer.last_active = now;
        ++peer.sent;
        UpdateLossLocked(peer, now);
      }
    } else {
      // Mode 1 keeps one entry for all destinations. Receipts settle only single-destination
      // entries, so this one leaves only by age or by its resend count, and meanwhile serves lost
      // lists from any of its destinations.
      SentEntry entry;
      entry.message = message;
      entry.destinations = targets;
      entry.sent_time = now;
      entry.last_send = now;
      sent_.emplace(id, std::move(entry));
    }
  }
  // Out of the lock: the receive thread and the worker go on meanwhile.
  const int32_t total = static_cast<int32_t>(built->size());
  bool any = false;
  for (size_t i = 0; i < targets.size(); ++i) {
    any = link_->RUDPSendDatagram(built->data(), total, targets[i].address, targets[i].port) || any;
    const size_t count = i + 1;
    // In mode 2, with burst set, the sender sleeps 1 ms after every burst-th datagram: with burst
    // 4, after the 4th, 8th and so on.
    if (mode == 2 && burst > 0 && count > 1 && count % static_cast<size_t>(burst) == 0) ZVSleep_C(1);
  }
  if (mode == 2) return any ? 0 : -1;
  return any ? destinations : -1;
}

void CRUDPProcessor::OnMessage(const uint8_t* bytes, int32_t length, uint32_t address, uint16_t port) {
  if (bytes == nullptr || length < 1 || !running_) return;
  switch (bytes[0]) {
    case kData:
    case kResent: {
      bool deliver = false;
      {
        std::scoped_lock lock(lock_);
        OnDataLocked(bytes, length, address, port, &deliver);
      }
      // After the lock: the frame handling calls the owner back.
      if (deliver) link_->RUDPDeliver(bytes + kDataHeader - 1, length - (kDataHeader - 1), address, port);
      return;
    }
    case kLostList:
      OnLostList(bytes, length, address, port);
      return;
    case kReceiptList:
      OnReceiptList(bytes, length, address, port);
      return;
    case kRoundTrip:
      OnRoundTrip(bytes, length, address, port);
      return;
    default:  // the statistics message and unknown types
      return;
  }
}

// Sets *deliver only for an id not seen recently. Receipt queuing and gap detection happen here as
// well, all under the caller's lock.
void CRUDPProcessor::OnDataLocked(const uint8_t* bytes, int32_t length, uint32_t address, uint16_t port,
                                  bool* deliver) {
  // bytes: type, mode, id, payload.
  if (length < kDataHeader - 1) {
    ZVLog_Printf(0, "CRUDPProcessor: data message of %d bytes from %s dropped", length + 1, ZVInetNtoa_C(address));
    return;
  }
  const bool retransmission = bytes[0] == kResent;
  const uint8_t sender_mode = bytes[1];
  const uint64_t id = ZVByteReader(bytes + 2, 8).GetU64();
  const uint32_t now = Now();
  Peer& peer = PeerLocked(address, port, now);
  if (!RecentLocked(peer, id)) {
    RememberLocked(peer, id);
    peer.last_active = now;
    peer.last_io = now;
    ++peer.received;
    UpdateLossLocked(peer, now);
    *deliver = true;
  }
  // A repeat is receipted again: if the first receipt was lost, the sender would otherwise keep
  // resending. Past kMaxPendingReceipts, the oldest waiting receipt is dropped.
  if (sender_mode == 2) {
    peer.to_ack.push_back(id);
    if (peer.to_ack.size() > kMaxPendingReceipts) peer.to_ack.pop_front();
    return;
  }
  if (sender_mode != 1) return;
  // An id that was asked for has come. A retransmission counts as recovered; an original that
  // arrives late undoes the loss it was counted as.
  auto missing = missing_.find(id);
  if (missing != missing_.end()) {
    const bool counted = missing->second.counted;
    missing_.erase(missing);
    if (retransmission) {
      ++peer.recovered;
    } else if (counted && peer.lost > 0) {
      --peer.lost;  // it was late, not lost
    }
    return;
  }
  if (retransmission) return;
  // Gap detection on the datagram's stream.
  const uint64_t stream_key = id >> 16;
  const uint16_t sequence = static_cast<uint16_t>(id & 0xFFFF);
  auto [it, made] = streams_.try_emplace(stream_key);
  StreamRecord& stream = it->second;
  if (made) stream.last_sequence = sequence;
  // The distance is taken within the cycle. Last 0xFFFD and now 2 give -65531 + 65535 = 4, so
  // three ids are checked: 1, 0 and 0xFFFE.
  int32_t delta = static_cast<int32_t>(sequence) - static_cast<int32_t>(stream.last_sequence);
  if (delta < 0) delta += kSequenceCycle;
  stream.last_sequence = sequence;
  stream.last_id = id;
  stream.last_time = now;
  // A jump past kMaxGap is treated as a restart of the stream, not a loss: the distance becomes 0,
  // look_back becomes -1 and nothing is checked. A distance of 1 also checks nothing.
  if (delta > kMaxGap) delta = 0;
  const int32_t look_back = std::min(delta, kGapLookBack) - 1;
  uint16_t below = sequence;
  for (int32_t i = 0; i < look_back; ++i) {
    // Counting down within the cycle 0..0xFFFE: below 0 comes 0xFFFE.
    below = below == 0 ? static_cast<uint16_t>(kSequenceCycle - 1) : static_cast<uint16_t>(below - 1);
    const uint64_t gap_id = (id & ~0xFFFFull) | below;
    if (RecentLocked(peer, gap_id)) continue;
    if (missing_.count(gap_id) != 0) continue;
    // Gaps count toward the peer's loss only once it has received more than the look-back window,
    // so losses at start-up stay out of the figures.
    const bool counted = peer.received > kGapLookBack;
    AddMissingLocked(gap_id, now, address, port, counted);
    if (counted) ++peer.lost;
  }
}

// When the table is full, its first entry goes to make room. Zero requests mean the next lost-list
// pass asks for the new entry at once.
void CRUDPProcessor::AddMissingLocked(uint64_t id, uint32_t now, uint32_t address, uint16_t port, bool counted) {
  if (missing_.size() >= static_cast<size_t>(kMaxMissing)) missing_.erase(missing_.begin());
  MissingEntry entry;
  entry.first_missing = now;
  entry.last_request = 0;
  entry.requests = 0;
  entry.counted = counted;
  entry.address = address;
  entry.port = port;
  missing_.emplace(id, entry);
}

// The header is the type, a 4-byte request id and a 4-byte count. Both checks come before any id
// is read, so a count larger than the bytes received reads nothing.
void CRUDPProcessor::OnLostList(const uint8_t* bytes, int32_t length, uint32_t address, uint16_t port) {
  // bytes: 'L', request id, count, ids.
  if (length < 9) {
    std::printf("AskReq Data Error\n");
    return;
  }
  ZVByteReader r(bytes + 1, static_cast<size_t>(length) - 1);
  const uint32_t request = r.GetU32();
  const uint32_t count = r.GetU32();
  // The whole message must hold every id it announces.
  if (9 + 8 * static_cast<uint64_t>(count) > static_cast<uint64_t>(length)) {
    std::printf("AskReq Data Error\n");
    return;
  }
  Outbox out;
  {
    std::scoped_lock lock(lock_);
    const bool seen = std::any_of(recent_requests_.begin(), recent_requests_.end(), [&](const Request& seen_request) {
      return seen_request.id == request && seen_request.address == address && seen_request.port == port;
    });
    // Each lost list is sent twice; the request id, address and port of the recent ones let the
    // second copy go unanswered.
    if (seen) return;
    recent_requests_.push_back({request, address, port});
    if (recent_requests_.size() > static_cast<size_t>(kRecentRequests)) recent_requests_.pop_front();
    // Each id is resent at most once per request, from the first kept entry that the asker is a
    // destination of. That entry's resend count goes up, and spends the same budget as the
    // sender's own resends.
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t id = r.GetU64();
      auto [first, last] = sent_.equal_range(id);
      for (auto it = first; it != last; ++it) {
        SentEntry& entry = it->second;
        // Only to a destination of its own: a stranger asking gets nothing.
        const bool own = std::any_of(entry.destinations.begin(), entry.destinations.end(),
                                     [&](const Destination& d) { return d.address == address && d.port == port; });
        if (!own) continue;
        ++entry.resends;
        out.push_back(Resend(entry, address, port));
        break;
      }
    }
  }
  SendAll(out);
}

// Each id erases at most one entry: the single-destination entry sent to this address and port.
void CRUDPProcessor::OnReceiptList(const uint8_t* bytes, int32_t length, uint32_t address, uint16_t port) {
  // bytes: 'R', count, ids.
  if (length < 5) return;
  ZVByteReader r(bytes + 1, static_cast<size_t>(length) - 1);
  const uint32_t count = r.GetU32();
  if (5 + 8 * static_cast<uint64_t>(count) > static_cast<uint64_t>(length)) {
    ZVLog_Printf(0, "CRUDPProcessor: receipt list of %u ids in %d bytes from %s dropped", count, length + 1,
                 ZVInetNtoa_C(address));
    return;
  }
  std::scoped_lock lock(lock_);
  Peer* peer = FindPeerLocked(address, port);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t id = r.GetU64();
    auto [first, last] = sent_.equal_range(id);
    for (auto it = first; it != last; ++it) {
      const SentEntry& entry = it->second;
      // A receipt settles only the copy that went to its sender.
      if (entry.destinations.size() != 1 || entry.destinations[0].address != address ||
          entry.destinations[0].port != port) {
        continue;
      }
      // Receipts for entries that were resent are counted, and lower up_residual in the next loss
      // update.
      if (peer != nullptr && entry.resends > 0) ++peer->receipts;
      sent_.erase(it);
      break;
    }
  }
}

// A probe is answered at once without taking the lock. An answer is used only when this peer has a
// probe outstanding.
void CRUDPProcessor::OnRoundTrip(const uint8_t* bytes, int32_t length, uint32_t address, uint16_t port) {
  if (length < 2) return;
  if (bytes[1] == kProbe) {
    const uint8_t answer[3] = {kLetter, kRoundTrip, kAnswer};
    link_->RUDPSendDatagram(answer, sizeof(answer), address, port);
    return;
  }
  if (bytes[1] != kAnswer) return;
  std::scoped_lock lock(lock_);
  Peer* peer = FindPeerLocked(address, port);
  // An answer nobody asked for says nothing about the path.
  if (peer == nullptr || !peer->probed) return;
  const uint32_t now = Now();
  peer->last_answer = now;
  peer->probed = false;
  peer->measured = true;
  const int64_t measured = Elapsed(now, peer->last_probe);
  ZVLog_Printf(0, "CRUDPProcessor detect nSRTime:%d", static_cast<int32_t>(std::min<int64_t>(measured, INT32_MAX)));
  // The measured time is clamped to 10..1000 ms: a 4 ms answer sets rtt to 10. The hold time is
  // raised to at least twice the round trip and never lowered here.
  peer->rtt = static_cast<int32_t>(std::clamp<int64_t>(measured, 10, 1000));
  hold_ms_ = std::max(hold_ms_, 2 * peer->rtt);
}

void CRUDPProcessor::SendLostListLocked(Peer& peer, Outbox* out) {
  const size_t count = peer.ask.size();
  auto message = std::make_shared<std::vector<uint8_t>>(10 + 8 * count);
  // The high 16 bits take the clock's low bits and the low 16 bits take the counter, so two lists
  // sent in one tick still differ.
  const uint32_t request = (Now() << 16) | (static_cast<uint32_t>(request_counter_++) & 0xFFFF);
  ZVByteWriter w(message->data(), message->size());
  w.PutU8(kLetter);
  w.PutU8(kLostList);
  w.PutU32(request);
  w.PutU32(static_cast<uint32_t>(count));
  for (const uint64_t id : peer.ask) w.PutU64(id);
  std::printf("*************pDUser->arrLostID.GetSize () :%d\n", static_cast<int>(count));
  // Twice instead of an acknowledgement; the receiver skips the second copy.
  for (int copy = 0; copy < 2; ++copy) out->push_back({message, peer.address, peer.port});
  peer.ask.clear();
}

void CRUDPProcessor::SendReceiptsLocked(Peer& peer, Outbox* out) {
  // Every id waiting goes, in lists of at most 50: with one list a pass, a
  // sender above 5000 datagrams a second would see most of its datagrams
  // unacknowledged in time and resend them.
  while (!peer.to_ack.empty()) {
    // Each list holds the type, a 4-byte count and 8 bytes per id. With 120 waiting and a bound of
    // 50, three lists go: 50, 50 and 20, each sent twice.
    const size_t count = std::min(peer.to_ack.size(), static_cast<size_t>(kMaxReceiptIds));
    auto message = std::make_shared<std::vector<uint8_t>>(6 + 8 * count);
    ZVByteWriter w(message->data(), message->size());
    w.PutU8(kLetter);
    w.PutU8(kReceiptList);
    w.PutU32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) w.PutU64(peer.to_ack[i]);
    for (int copy = 0; copy < 2; ++copy) out->push_back({message, peer.address, peer.port});
    peer.to_ack.erase(peer.to_ack.begin(), peer.to_ack.begin() + static_cast<std::ptrdiff_t>(count));
  }
}

// One worker pass. Peer upkeep and lost lists are built under the lock and sent, then the sent
// list is walked in slices, then receipts and statistics are built under the lock and sent. Each
// Outbox goes out with no lock held.
void CRUDPProcessor::WorkerPass() {
  Outbox out;
  uint32_t now = 0;
  bool slow = false;
  {
    std::scoped_lock lock(lock_);
    now = Now();
    const uint32_t pass = pass_++;
    // Every slow_every-th pass is slow, counting from pass 0, which carries idle removal,
    // quiet-path probes and statistics.
    slow = pass % static_cast<uint32_t>(timings_.slow_every) == 0;
    const uint8_t probe_bytes[3] = {kLetter, kRoundTrip, kProbe};
    auto probe = [&](Peer& peer) {
      out.push_back(Copy(probe_bytes, sizeof(probe_bytes), peer.address, peer.port));
      peer.last_probe = now;
      peer.probed = true;
    };

    // 1. A new peer is probed at once (its starting figure is a guess);
    // every slow pass, idle peers go, quiet paths are probed, idle streams
    // go.
    for (auto it = peers_.begin(); it != peers_.end();) {
      Peer& peer = it->second;
      if (slow && Elapsed(now, peer.last_active) >= kIdlePeerMs) {
        it = peers_.erase(it);
        continue;
      }
      const uint32_t since_probe = Elapsed(now, peer.last_probe);
      const bool may_probe = !peer.probed || since_probe > timings_.probe_min_gap_ms;
      if (!peer.measured) {
        // Until the first answer, a lost probe or answer is made up for
        // soon: the resend timing waits on it.
        if (!peer.probed || since_probe > std::min(timings_.probe_min_gap_ms, kUnmeasuredProbeGapMs)) probe(peer);
      } else if (slow && Elapsed(now, peer.last_answer) >= timings_.answer_max_age_ms && may_probe) {
        probe(peer);
      }
      ++it;
    }
    if (slow) {
      for (auto it = streams_.begin(); it != streams_.end();) {
        it = Elapsed(now, it->second.last_time) >= kIdleStreamMs ? streams_.erase(it) : std::next(it);
      }
    }

    // 2. Lost lists.
    if (pass % 2 == 0 && lost_lists_on_) {
      for (auto it = missing_.begin(); it != missing_.end();) {
        MissingEntry& entry = it->second;
        Peer* peer = FindPeerLocked(entry.address, entry.port);
        if (peer == nullptr) {
          it = missing_.erase(it);
          continue;
        }
        const uint32_t since_request = Elapsed(now, entry.last_request);
        // An entry asked for twice gets no third request: it leaves once twice the round trip has
        // passed since the last request.
        if (entry.requests >= 2) {
          it = since_request > 2 * static_cast<uint32_t>(peer->rtt) ? missing_.erase(it) : std::next(it);
          continue;
        }
        // An entry older than the hold time is given up on, whether or not it was asked for.
        if (Elapsed(now, entry.first_missing) > static_cast<uint32_t>(std::max(hold_ms_, 0))) {
          it = missing_.erase(it);
          continue;
        }
        // Repeat requests wait for the round trip clamped to 30..50 ms: rtt 20 waits 30, and rtt
        // 80 waits 50.
        const uint32_t gap = static_cast<uint32_t>(std::min(std::max(peer->rtt, 30), 50));
        // A new entry is asked for at once; a repeated one after the gap.
        const bool due = entry.requests == 0 || since_request > gap;
        if (due && UsableLocked(*peer) && std::find(peer->ask.begin(), peer->ask.end(), it->first) == peer->ask.end()) {
          entry.last_request = now;
          ++entry.requests;
          peer->ask.push_back(it->first);
          if (peer->ask.size() > static_cast<size_t>(kMaxAsk)) peer->ask.erase(peer->ask.begin());
        }
        ++it;
      }
      for (auto& [key, peer] : peers_) {
        UpdateLossLocked(peer, now);
        // Lost lists go only to a peer whose incoming loss is within kBadLoss; the asks of other
        // peers stay queued.
        const bool usable = UsableLocked(peer) && peer.down_loss <= kBadLoss;
        if (usable && !peer.ask.empty()) SendLostListLocked(peer, &out);
      }
    }
  }
  SendAll(out);
  out.clear();

  // 3 and 4. Resends due (mode 2), spent entries out.
  SentListPassUnlocked(now);

  {
    std::scoped_lock lock(lock_);
    // Receipts.
    for (auto& [key, peer] : peers_) {
      if (!peer.to_ack.empty()) SendReceiptsLocked(peer, &out);
    }
    // 5. Statistics to busy peers.
    if (slow) {
      for (auto& [key, peer] : peers_) {
        // Statistics go only to peers active in the last kStatisticsActiveMs that have received
        // more than 60 datagrams this loss period. Each carries three 4-byte counts after 'U' 'X'.
        if (Elapsed(now, peer.last_active) >= kStatisticsActiveMs || peer.received <= 60) continue;
        uint8_t message[14];
        ZVByteWriter w(message, sizeof(message));
        w.PutU8(kLetter);
        w.PutU8(kStatistics);
        w.PutU32(static_cast<uint32_t>(peer.received));
        w.PutU32(static_cast<uint32_t>(peer.lost));
        w.PutU32(static_cast<uint32_t>(peer.recovered));
        out.push_back(Copy(message, sizeof(message), peer.address, peer.port));
      }
    }
  }
  SendAll(out);
}

// Walks the whole sent list: due resends in mode 2, then removal of entries past the hold time or
// out of resends. The lock is released between slices to send what was built.
void CRUDPProcessor::SentListPassUnlocked(uint32_t now) {
  // A slice of entries per hold of the lock, so senders and the receive
  // thread are never kept out for the whole list.
  constexpr int kSlice = 256;
  Outbox out;
  uint64_t resume = 0;
  bool started = false;
  int64_t resent = 0;
  for (;;) {
    bool done = false;
    {
      std::scoped_lock lock(lock_);
      auto it = started ? sent_.upper_bound(resume) : sent_.begin();
      started = true;
      const bool resend_on = resend_on_ && mode_ == 2;
      for (int n = 0; it != sent_.end(); ++n) {
        // Slices end between ids, so the next one starts after the last.
        if (n >= kSlice && it->first != resume) break;
        resume = it->first;
        SentEntry& entry = it->second;
        if (resend_on && entry.destinations.size() == 1) {
          Peer* peer = FindPeerLocked(entry.destinations[0].address, entry.destinations[0].port);
          if (peer != nullptr) {
            // The wait is the round trip plus at most 50 ms: rtt 30 waits 60 ms, rtt 200 waits 250
            // ms.
            const uint32_t wait = static_cast<uint32_t>(peer->rtt + std::min(peer->rtt, 50));
            if (Elapsed(now, entry.last_send) > wait && entry.resends < max_resends_) {
              // A resend is spent and its time stamped even when the path is not usable, so such a
              // peer's entries run out of resends without being sent again. The peer's resent
              // count rises once per entry.
              if (UsableLocked(*peer)) out.push_back(Resend(entry, peer->address, peer->port));
              ++entry.resends;
              entry.last_send = now;
              ++resent;
              last_resend_rtt_ = peer->rtt;
              last_resend_id_ = static_cast<uint32_t>(it->first);
              if (entry.resends == 1) ++peer->resent;
            }
          }
        }
        const bool old = Elapsed(now, entry.sent_time) > static_cast<uint32_t>(std::max(hold_ms_, 0));
        // An entry leaves in the same pass its last resend is spent.
        it = (old || entry.resends >= max_resends_) ? sent_.erase(it) : std::next(it);
      }
      done = it == sent_.end();
    }
    SendAll(out);
    out.clear();
    if (done) break;
  }
  // One console line a second at most: a burst of resends printed one
  // line each would cost more than the resends.
  std::string line;
  {
    std::scoped_lock lock(lock_);
    resends_unreported_ += resent;
    // Resends are summed and printed as one line at most once every kResendSummaryMs. The line
    // shows the last resend's round trip and the low 32 bits of its id.
    if (resends_unreported_ > 0 && (!summary_stamped_ || Elapsed(now, last_summary_) >= kResendSummaryMs)) {
      char text[160];
      std::snprintf(text, sizeof(text), " ++++++++  RUDP Send lost Pack SRTime[%d] ID[%u] (%lld resent)\n",
                    last_resend_rtt_, last_resend_id_, static_cast<long long>(resends_unreported_));
      line = text;
      resends_unreported_ = 0;
      last_summary_ = now;
      summary_stamped_ = true;
    }
  }
  if (!line.empty()) std::fputs(line.c_str(), stdout);
}

// Unknown peers report 0. A bad path reports kBadLoss whatever was measured; otherwise the
// residual loss, the share not recovered, is reported.
int32_t CRUDPProcessor::GetRUDPLoss(uint32_t address, uint16_t port, bool up) {
  std::scoped_lock lock(lock_);
  const Peer* peer = FindPeerLocked(address, port);
  if (peer == nullptr) return 0;
  if (BadPathLocked(*peer, up)) return kBadLoss;
  return std::max(0, up ? peer->up_residual : peer->down_residual);
}

// Only the upward figure is raised to kBadLoss, and only when it measured 0 on a bad path; the
// downward figure is returned as measured.
int32_t CRUDPProcessor::GetRawLoss(uint32_t address, uint16_t port, bool up) {
  std::scoped_lock lock(lock_);
  const Peer* peer = FindPeerLocked(address, port);
  if (peer == nullptr) return 0;
  int32_t loss = up ? peer->up_loss : peer->down_loss;
  if (up && loss == 0 && BadPathLocked(*peer, true)) loss = kBadLoss;
  return std::max(0, loss);
}

// The share of loss that was recovered: up_loss 9 with up_residual 5 gives 4.
int32_t CRUDPProcessor::GetRecoverRate(uint32_t address, uint16_t port, bool up) {
  std::scoped_lock lock(lock_);
  const Peer* peer = FindPeerLocked(address, port);
  if (peer == nullptr) return 0;
  const int32_t rate = up ? peer->up_loss - peer->up_residual : peer->down_loss - peer->down_residual;
  return std::max(0, rate);
}
