// Reliable delivery over a UDP socket: numbered datagrams kept for a while,
// lost lists (mode 1) or receipts (mode 2), round-trip probes and per-peer
// loss figures.  Every message is a datagram of the owning socket that starts
// with 'U' and a type letter.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <thread>
#include <unordered_set>
#include <vector>

#include "av_com/comHelper/CZOvaDWordArray_C.h"
#include "av_com/comHelper/CZOvaLLArray_C.h"
#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVKeyedHash.h"

// What the processor needs of its socket.  Addresses and ports are in
// network byte order.
class ZVRUDPLink {
 public:
  // One datagram out (through the socket's relay when it has one); false
  // when it did not go out.  Called without the processor's lock, from the
  // sending thread or the worker, possibly at the same time.
  virtual bool RUDPSendDatagram(const uint8_t* data, int32_t length, uint32_t address, uint16_t port) = 0;
  // A payload received for the first time: the socket's frame handling.
  // Called on the thread that passed the message in, without the lock.
  virtual void RUDPDeliver(const uint8_t* frame, int32_t length, uint32_t address, uint16_t port) = 0;

 protected:
  ~ZVRUDPLink() = default;
};

// The worker's periods.  Production uses the defaults; tests shorten the
// multi-second ones so a run of a few seconds sees probes and figures.
struct ZVRUDPTimings {
  uint32_t pass_ms = 10;
  // Passes between the slow steps (probes, idle peers, statistics).
  int32_t slow_every = 200;
  // A peer is probed again once its last answer is this old.
  uint32_t answer_max_age_ms = 10001;
  // ... and its last probe older than this.
  uint32_t probe_min_gap_ms = 1000;
};

class CRUDPProcessor {
 public:
  static constexpr int32_t kMaxMissing = 60;
  static constexpr int32_t kMaxAsk = 60;
  static constexpr int32_t kMaxReceiptIds = 50;
  static constexpr int32_t kRecentIds = 500;
  static constexpr int32_t kRecentRequests = 500;
  static constexpr int32_t kGapLookBack = 30;
  static constexpr int32_t kMaxGap = 100;
  static constexpr int32_t kInitialRtt = 200;
  // Ids waiting for a receipt per peer: a sender that floods faster than
  // receipts drain cannot grow the list without end.
  static constexpr size_t kMaxPendingReceipts = 4096;
  // The per-resend console line is folded into one line per this period.
  static constexpr uint32_t kResendSummaryMs = 1000;

  // tick gives the 32-bit millisecond tick (tests inject their own).
  explicit CRUDPProcessor(ZVRUDPLink* link, std::function<uint32_t()> tick = nullptr);
  ~CRUDPProcessor();
  CRUDPProcessor(const CRUDPProcessor&) = delete;
  CRUDPProcessor& operator=(const CRUDPProcessor&) = delete;

  // Modes 1 and 2 only (else 0).  Stops a running worker, empties the
  // lists, stores the settings and starts the worker (unless run_worker is
  // false: tests then call WorkerPass themselves).  1 when it runs.
  int32_t Start(int32_t mode, int32_t spare, int32_t hold_ms, int32_t max_resends, bool run_worker = true);
  // Stops and joins the worker and empties every list.  Any thread but the
  // worker's.
  void Stop();
  void SetTimings(const ZVRUDPTimings& timings);
  // Replaces the tick source (null: the engine's tick).  Every reading of
  // the tick happens under the lock, so this may be called at any time.
  void SetClock(std::function<uint32_t()> tick);
  bool Running() const { return running_; }

  // One payload (a packer frame) to every destination.  Mode 2: 0; mode 1:
  // the number of destinations; -1 when nothing went out, the lists differ
  // in size or there is no sequence counter.
  int32_t Send(const uint8_t* data, int32_t length, const CZOvaLLArray_C& addresses, const CZOvaDWordArray_C& ports,
               uint16_t* sequence, uint32_t owner_key, uint32_t stream_key, int32_t burst);
  // A received message: bytes after the 'U'.  Any length; malformed
  // messages are dropped.
  void OnMessage(const uint8_t* bytes, int32_t length, uint32_t address, uint16_t port);

  int32_t GetRUDPLoss(uint32_t address, uint16_t port, bool up);
  int32_t GetRawLoss(uint32_t address, uint16_t port, bool up);
  int32_t GetRecoverRate(uint32_t address, uint16_t port, bool up);

  // One pass of the worker.
  void WorkerPass();
  // How long the worker may sleep after a pass: the pass period while
  // anything is in flight or a peer was heard from lately, until the next
  // house-keeping pass when only that is left, for good without peers or
  // streams.  Caller holds lock_.
  uint32_t NextWaitLocked(uint32_t now);
  // A send or a datagram: a worker resting past its pass period resumes.
  // Caller holds lock_.
  void WakeFromRestLocked();

  static uint64_t MakeId(uint32_t owner_key, uint32_t stream_key, uint16_t sequence);

 private:
  friend struct NetTestHooks;

  struct Destination {
    uint32_t address;
    uint16_t port;
  };
  // A datagram to send once the lock is released.
  struct Outgoing {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    uint32_t address;
    uint16_t port;
  };
  using Outbox = std::vector<Outgoing>;
  struct SentEntry {
    // The data message as first sent ('D'); shared by the copies kept for
    // each destination, never changed (a resend sends a copy marked 'M').
    std::shared_ptr<const std::vector<uint8_t>> message;
    // Mode 2: the one destination of this copy; mode 1: every destination.
    // A resend goes only to one of these.
    std::vector<Destination> destinations;
    uint32_t sent_time = 0;
    uint32_t last_send = 0;
    int32_t resends = 0;
  };
  struct MissingEntry {
    uint32_t first_missing = 0;
    uint32_t last_request = 0;
    int32_t requests = 0;
    // Counted as lost when it went missing (not in a period's first
    // packets), so a late arrival takes back only what was counted.
    bool counted = false;
    uint32_t address = 0;
    uint16_t port = 0;
  };
  struct StreamRecord {
    uint64_t last_id = 0;
    uint16_t last_sequence = 0;
    uint32_t last_time = 0;
  };
  struct Peer {
    uint32_t last_active = 0;
    int32_t received = 0, lost = 0, recovered = 0;
    int32_t down_residual = 0, down_loss = 0;
    int32_t sent = 0, resent = 0, receipts = 0;
    int32_t up_residual = 0, up_loss = 0;
    uint32_t last_io = 0;
    uint32_t last_loss_update = 0;
    uint32_t last_answer = 0;
    uint32_t last_probe = 0;
    bool probed = false;
    // No round-trip answer yet: the starting figure is only a guess, and
    // the path is used (resends, lost lists) until it is measured.
    bool measured = false;
    int32_t rtt = kInitialRtt;
    uint32_t address = 0;
    uint16_t port = 0;
    std::vector<uint64_t> ask;
    // The last kRecentIds ids received, in order and hashed.
    std::deque<uint64_t> recent;
    std::unordered_set<uint64_t, ZVKeyedHasher> recent_set;  // ids the peer chose
    std::deque<uint64_t> to_ack;
  };

  static uint64_t PeerKey(uint32_t address, uint16_t port) {
    return static_cast<uint64_t>(port) | (static_cast<uint64_t>(address) << 16);
  }
  uint32_t Now() const { return tick_(); }
  Peer* FindPeerLocked(uint32_t address, uint16_t port);
  Peer& PeerLocked(uint32_t address, uint16_t port, uint32_t now);
  void UpdateLossLocked(Peer& peer, uint32_t now);
  bool BadPathLocked(const Peer& peer, bool up) const;
  // Whether resends and lost lists go to the peer.
  static bool UsableLocked(const Peer& peer) { return !peer.measured || peer.rtt < kBadRttLimit; }
  static constexpr int32_t kBadRttLimit = 200;
  static bool RecentLocked(const Peer& peer, uint64_t id) { return peer.recent_set.count(id) != 0; }
  static void RememberLocked(Peer& peer, uint64_t id);
  static Outgoing Copy(const uint8_t* bytes, size_t n, uint32_t address, uint16_t port);
  static Outgoing Resend(const SentEntry& entry, uint32_t address, uint16_t port);
  void SendAll(const Outbox& out);
  // The sent list in slices, the lock taken per slice: resends due and
  // entries spent.  Worker thread.
  void SentListPassUnlocked(uint32_t now);
  void ClearLocked();

  void OnDataLocked(const uint8_t* bytes, int32_t length, uint32_t address, uint16_t port, bool* deliver);
  void OnLostList(const uint8_t* bytes, int32_t length, uint32_t address, uint16_t port);
  void OnReceiptList(const uint8_t* bytes, int32_t length, uint32_t address, uint16_t port);
  void OnRoundTrip(const uint8_t* bytes, int32_t length, uint32_t address, uint16_t port);
  void AddMissingLocked(uint64_t id, uint32_t now, uint32_t address, uint16_t port, bool counted);
  void SendLostListLocked(Peer& peer, Outbox* out);
  void SendReceiptsLocked(Peer& peer, Outbox* out);

  void WorkerLoop(std::stop_token stop);

  ZVRUDPLink* link_;  // the owning socket; outlives the processor's worker
  std::function<uint32_t()> tick_;
  ZVRUDPTimings timings_;

  CZVLocker_C lock_;
  int32_t mode_ = kModeNone;
  std::multimap<uint64_t, SentEntry> sent_;
  std::map<uint64_t, MissingEntry> missing_;
  std::map<uint64_t, StreamRecord> streams_;
  std::map<uint64_t, Peer> peers_;
  struct Request {
    uint32_t id;
    uint32_t address;
    uint16_t port;
  };
  // Request ids of lost lists already answered, with who sent them: a list
  // from one peer never stands in for another's.
  std::deque<Request> recent_requests_;
  bool resend_on_ = true;
  bool lost_lists_on_ = true;
  int32_t spare_ = 5;
  int32_t hold_ms_ = 1000;
  int32_t max_resends_ = 3;
  int32_t request_counter_ = 0;
  uint32_t pass_ = 0;
  bool resting_ = false;  // the worker sleeps past its pass period
  // Resends since the last summary line, and the last one's figures.
  int64_t resends_unreported_ = 0;
  int32_t last_resend_rtt_ = 0;
  uint32_t last_resend_id_ = 0;
  uint32_t last_summary_ = 0;
  bool summary_stamped_ = false;

  static constexpr int32_t kModeNone = 0;

  CZVEvent_C wake_;
  std::atomic<bool> running_{false};
  std::jthread worker_;  // last: stopped before the members it uses go
};
