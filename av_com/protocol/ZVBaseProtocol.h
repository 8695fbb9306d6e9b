// The session's receive dispatcher: every packet a socket of the session
// receives is copied into a ZVDataBuffer and queued here, and worker threads
// hand the queued packets to the session's packet entry.  Socket threads
// therefore never run session logic.  The dispatcher also owns the
// protocol timer.
//
//   queue 1: TCP packets and TCP close notices (socket kinds 1 and 2), tag 1
//   queue 2: UDP and multicast packets, tag 3
//   queue 3: ZVBaseProtocol_PutQueue3, tag 0xFFFF
//
// Every queue is bounded and the sockets are always read: datagrams past
// the bound are dropped, and the TCP queue keeps its packets in lanes with
// budgets (ZVReceiveLanes.h), which take the session's answers first and
// drop or fold what other members send past their share, counted.
//
// A record's source_socket is kept for identity only (which connection did
// this come from).  The socket may be released by its owner before the
// record is handled, so nothing may call through the pointer unless it holds
// a reference of its own to the same socket.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <thread>

#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVDataBuffer.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/comHelper/ZVTimer.h"
#include "av_com/net/IZVTCPSocketInterface.h"
#include "av_com/protocol/ZVReceiveLanes.h"

struct SZVProtocolAM;

inline constexpr uint32_t kZVWorkerTagTcp = 1;
inline constexpr uint32_t kZVWorkerTagUdp = 3;
inline constexpr uint32_t kZVWorkerTagQueue3 = 0xFFFF;
inline constexpr int kZVReceiveQueueCount = 3;

// Socket kinds of a record (the socket types of the socket manager).
inline constexpr int32_t kZVRecordKindTcpClient = 1;
inline constexpr int32_t kZVRecordKindTcpAccepted = 2;
inline constexpr int32_t kZVRecordKindUdp = 3;
// Datagrams of the joined multicast group (queue 2 as well).
inline constexpr int32_t kZVRecordKindMulticast = 5;
// Datagrams the data socket opened from the room server's seal (the
// socket's kZVUDPSocketTypeSealed): the room server sent them.
inline constexpr int32_t kZVRecordKindUdpSealed = 6;

// The datagram queue is bounded: a flood of datagrams (junk or not) is
// dropped and counted once the queue holds this many records or bytes, so
// it cannot grow the process.  Queue 3 has the same bound.
inline constexpr size_t kZVUdpQueueMaxRecords = 4096;
inline constexpr size_t kZVUdpQueueMaxBytes = 16u << 20;
// Runs on a worker thread; the record is freed by the worker afterwards.
using ZVBaseProtocolHandler = void (*)(SZVProtocolAM* protocol, ZVDataBuffer* record, uint32_t worker_tag);
// Runs on the TCP socket's own thread as a packet arrives, before it is
// queued, whatever the queue then does with it: for what must be seen even
// while the workers are behind (the server's link detection).  It must
// only look and note, never wait.
using ZVBaseProtocolArrivalHook = void (*)(SZVProtocolAM* protocol, const uint8_t* data, size_t size,
                                           const void* socket);

struct ZVReceiveQueue {
  // The queue's worker; its stop callback sets signal.  Started and stopped
  // by the dispatcher's owner only.
  std::jthread thread;
  CZVEvent_C signal;
  // Queues 2 and 3.
  std::deque<ZVDataBuffer*> records ZV_GUARDED_BY(lock);
  size_t bytes ZV_GUARDED_BY(lock) = 0;  // data bytes of records
  // Queue 1.
  ZVReceiveLanes lanes ZV_GUARDED_BY(lock);
  std::atomic<uint64_t> dropped{0};  // records refused at the queue's bounds
  CZVLocker_C lock;
  uint32_t tag = 0;
};

struct ZVBaseProtocol {
  // Null once the timer is destroyed.
  std::atomic<ZVTimer*> timer{nullptr};
  SZVProtocolAM* protocol = nullptr;
  ZVReceiveQueue queues[kZVReceiveQueueCount];
  ZVBaseProtocolHandler handler = nullptr;
  ZVBaseProtocolArrivalHook arrival = nullptr;  // may be null
  // Set (under every queue lock) once the dispatcher is being freed: late
  // receive callbacks then keep nothing.
  bool closed = false;
};

// Creates the timer, the queues and their locks, and starts the three
// workers.  Null when memory or a thread could not be had (logged).
ZVBaseProtocol* ZVBaseProtocol_Create(SZVProtocolAM* protocol, ZVBaseProtocolHandler handler,
                                      ZVBaseProtocolArrivalHook arrival = nullptr);

// Stops and fully joins the workers, drops every queued packet, and starts
// the workers again.  Not from a worker of this dispatcher (refused, logged).
void ZVBaseProtocol_Restart(ZVBaseProtocol* dispatcher);

// Stops and joins the workers, then destroys the timer; queued packets stay
// until ZVBaseProtocol_Destroy.  Idempotent.  Not from a worker or a timer
// callback of this dispatcher.
void ZVBaseProtocol_Stop(ZVBaseProtocol* dispatcher);

// ZVBaseProtocol_Stop, then frees every queued packet and the dispatcher.
// Every socket that was given the receive entry must have been released
// before, so no receive callback can still come in.
void ZVBaseProtocol_Destroy(ZVBaseProtocol* dispatcher);

// The receive entry: a copy of the packet goes to queue 1 (kinds 1 and 2;
// source is the IZVTCPSocketInterface) or queue 2 (other kinds; source is
// the sender's sockaddr_in).  size <= 0 queues a record without data (a TCP
// connection's close notice).  Any socket thread.
void ZVBaseProtocol_OnReceive(const uint8_t* data, int32_t size, int32_t socket_kind, void* source, void* dispatcher);
// The same with the TCP socket's receive callback signature.
void ZVBaseProtocol_OnTcpReceive(const uint8_t* data, int32_t length, int32_t socket_type,
                                 IZVTCPSocketInterface* socket, void* dispatcher);
// The same with the UDP socket's receive callback signature (queue 2).
void ZVBaseProtocol_OnUdpReceive(const uint8_t* data, int32_t length, int32_t socket_type, const sockaddr_in* sender,
                                 void* dispatcher);
// The same for the multicast socket: its records carry kZVRecordKindMulticast.
void ZVBaseProtocol_OnMulticastReceive(const uint8_t* data, int32_t length, int32_t socket_type,
                                       const sockaddr_in* sender, void* dispatcher);
// The same for queue 3 (no callers in this system).
void ZVBaseProtocol_PutQueue3(const uint8_t* data, int32_t size, int32_t socket_kind, void* source, void* dispatcher);

// Whether the calling thread is a receive worker of some dispatcher that
// has been asked to stop (ZVBaseProtocol_Stop, _Restart, _Destroy wait for
// it): a handler that loops over a long packet ends early.  False on every
// other thread.
bool ZVBaseProtocol_WorkerStopRequested();

// The protocol timer, or null once stopped.
ZVTimer* ZVBaseProtocol_Timer(ZVBaseProtocol* dispatcher);

// For tests: the worker thread of a queue (0-based) and the number of
// records waiting in it.
std::thread::id ZVBaseProtocol_WorkerThread(ZVBaseProtocol* dispatcher, int queue);
size_t ZVBaseProtocol_QueuedCount(ZVBaseProtocol* dispatcher, int queue);
// Records a queue refused at its bounds since the dispatcher was made.
uint64_t ZVBaseProtocol_DroppedCount(ZVBaseProtocol* dispatcher, int queue);
// The TCP queue's packets of a lane dropped past their budget, and its
// session commands folded, since the dispatcher was made.
uint64_t ZVBaseProtocol_TcpLaneDropped(ZVBaseProtocol* dispatcher, ZVLane lane);
uint64_t ZVBaseProtocol_TcpFolded(ZVBaseProtocol* dispatcher);
