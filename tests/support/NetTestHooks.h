// Test-only access to the network library's internals: the reliable-UDP
// processor's peers and lists, the packer's sequence and reassembly tick,
// what the socket manager holds and its keep-alive period, the listen
// socket's idle reaper, and the UDP socket's counters.  Production code
// never includes this file.  Any test thread; the setters before the part
// concerned runs (or, for the keep-alive period and the idle reaper, at any
// time: they wake what waits).
#pragma once

#include <cstdint>
#include <mutex>

#include "av_com/net/CRUDPProcessor.h"
#include "av_com/net/CZVListenSocket_C.h"
#include "av_com/net/CZVSocketManager_C.h"
#include "av_com/net/CZVSocketPacker_C.h"
#include "av_com/net/CZVUDPSocket_C.h"

struct NetTestHooks {
  // Reliable UDP: a peer's round trip (-1 for an unknown peer), the hold
  // time, the lengths of the missing and sent lists.
  static int32_t Rtt(CRUDPProcessor& rudp, uint32_t address, uint16_t port) {
    std::scoped_lock lock(rudp.lock_);
    const CRUDPProcessor::Peer* peer = rudp.FindPeerLocked(address, port);
    return peer != nullptr ? peer->rtt : -1;
  }
  static bool HasPeer(CRUDPProcessor& rudp, uint32_t address, uint16_t port) {
    std::scoped_lock lock(rudp.lock_);
    return rudp.FindPeerLocked(address, port) != nullptr;
  }
  static int32_t HoldTime(CRUDPProcessor& rudp) {
    std::scoped_lock lock(rudp.lock_);
    return rudp.hold_ms_;
  }
  static int32_t MissingCount(CRUDPProcessor& rudp) {
    std::scoped_lock lock(rudp.lock_);
    return static_cast<int32_t>(rudp.missing_.size());
  }
  static int32_t SentCount(CRUDPProcessor& rudp) {
    std::scoped_lock lock(rudp.lock_);
    return static_cast<int32_t>(rudp.sent_.size());
  }

  // Packer: the stored sequence (the next packet uses the one after it)
  // and the tick source of the reassembly time-out.
  static void SetSequence(CZVSocketPacker_C& packer, int32_t sequence) {
    std::scoped_lock lock(packer.lock_);
    packer.sequence_ = sequence;
  }
  static int32_t Sequence(CZVSocketPacker_C& packer) {
    std::scoped_lock lock(packer.lock_);
    return packer.sequence_;
  }
  static void SetTickSource(CZVSocketPacker_C& packer, CZVSocketPacker_C::TickFn tick) { packer.tick_ = tick; }

  // Socket manager: the keep-alive period as a number of waits of wait_ms
  // each (production: 102 waits of 100 ms), and what the manager holds.
  static void SetKeepAlivePeriod(CZVSocketManager_C& manager, int waits, uint32_t wait_ms) {
    manager.SetKeepAlivePeriod(waits, wait_ms);
  }
  static int TCPGroupCount(CZVSocketManager_C& manager) {
    std::scoped_lock lock(manager.lock_);
    return static_cast<int>(manager.tcp_groups_.size());
  }
  static int UDPGroupCount(CZVSocketManager_C& manager) {
    std::scoped_lock lock(manager.lock_);
    return static_cast<int>(manager.udp_groups_.size());
  }
  static bool IsListed(CZVSocketManager_C& manager, const ZVSocketGroupMember* socket) {
    auto* member = const_cast<ZVSocketGroupMember*>(socket);
    std::scoped_lock lock(manager.lock_);
    return manager.tcp_list_.count(member) != 0 || manager.udp_list_.count(member) != 0 ||
           manager.listen_list_.count(member) != 0;
  }
  static int PendingReleaseCount(CZVSocketManager_C& manager) {
    std::scoped_lock lock(manager.release_lock_);
    return static_cast<int>(manager.pending_release_.size());
  }

  // Listen socket: the floor the idle value is raised to (production 10000,
  // that is 100 s), a wake-up that makes the reaper look at once, and the
  // number of looks it has finished.
  static void SetIdleFloor(CZVListenSocket_C& listen, int32_t floor) { listen.idle_floor_ = floor; }
  static void WakeIdleReaper(CZVListenSocket_C& listen) { listen.idle_event_.Set(); }
  static int32_t IdlePasses(const CZVListenSocket_C& listen) { return listen.idle_passes_; }

  // UDP socket: the burst size, the public address and port learnt from the
  // server, the connected peers, the reliable-UDP processor (null before
  // StartRUDP), the 1 ms pauses of the list sends, and the datagrams that
  // went out and that were read and handled.
  static int32_t BurstSize(const CZVUDPSocket_C& udp) { return udp.burst_; }
  static uint32_t PublicAddress(const CZVUDPSocket_C& udp) { return udp.public_address_; }
  static uint16_t PublicPort(const CZVUDPSocket_C& udp) { return udp.public_port_; }
  static int32_t ConnectedCount(CZVUDPSocket_C& udp) {
    std::scoped_lock lock(udp.peer_lock_);
    return static_cast<int32_t>(udp.connected_.size());
  }
  static CRUDPProcessor* Processor(CZVUDPSocket_C& udp) { return udp.rudp_.get(); }
  static int64_t Pauses(const CZVUDPSocket_C& udp) { return udp.pauses_; }
  static int64_t DatagramsOut(const CZVUDPSocket_C& udp) { return udp.datagrams_out_; }
  static int64_t DatagramsIn(const CZVUDPSocket_C& udp) { return udp.datagrams_in_; }
};
