#include "av_com/protocol/ZVBaseProtocol.h"

#include <netinet/in.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/protocol/ZVSessionPacket.h"

namespace {

constexpr uint32_t kTags[kZVReceiveQueueCount] = {kZVWorkerTagTcp, kZVWorkerTagUdp, kZVWorkerTagQueue3};

constexpr int kTcpQueue = 0;

size_t RecordBytes(const ZVDataBuffer* record) { return static_cast<size_t>(record->size > 0 ? record->size : 0); }

ZVDataBuffer* TakeFirst(ZVBaseProtocol* dispatcher, int index) {
  ZVReceiveQueue& queue = dispatcher->queues[index];
  std::scoped_lock lock(queue.lock);
  if (index == kTcpQueue) return queue.lanes.Take();
  if (queue.records.empty()) return nullptr;
  ZVDataBuffer* record = queue.records.front();
  queue.records.pop_front();
  queue.bytes -= std::min(queue.bytes, RecordBytes(record));
  return record;
}

// The running worker's stop token, for its handlers; null elsewhere.
thread_local const std::stop_token* t_worker_stop = nullptr;

void WorkerMain(std::stop_token st, ZVBaseProtocol* dispatcher, int index) {
  ZVReceiveQueue& queue = dispatcher->queues[index];
  t_worker_stop = &st;
  std::stop_callback wake(st, [&queue] { queue.signal.Set(); });
  while (!st.stop_requested()) {
    ZVDataBuffer* record = TakeFirst(dispatcher, index);
    if (record == nullptr) {
      // The queue is looked at again after every wake-up, and the counting
      // signal is never reset: a packet queued between the look and the
      // wait has left a count behind, so it is never stranded.  Every packet
      // queued and the stop set it: no time-out is needed.
      (void)queue.signal.Wait(kZVWaitForever);
      continue;
    }
    if (dispatcher->handler != nullptr) dispatcher->handler(dispatcher->protocol, record, queue.tag);
    ZVDataBuffer_Destroy(record);
  }
  t_worker_stop = nullptr;
}

bool StartWorkers(ZVBaseProtocol* dispatcher) {
  bool all = true;
  for (int i = 0; i < kZVReceiveQueueCount; ++i) {
    if (!ZVStartThread(&dispatcher->queues[i].thread,
                       [dispatcher, i](std::stop_token st) { WorkerMain(st, dispatcher, i); })) {
      ZVLog_Printf(0, "ZVBaseProtocol: receive worker %d not started", i + 1);
      all = false;
    }
  }
  return all;
}

void StopWorkers(ZVBaseProtocol* dispatcher) {
  // All are asked first, so they wind down together.
  for (ZVReceiveQueue& queue : dispatcher->queues) queue.thread.request_stop();
  // Joined without limit: a handler still running may use the queues and
  // the protocol object, so nothing is freed until it has returned.
  for (ZVReceiveQueue& queue : dispatcher->queues) ZVStopThread(&queue.thread);
}

void DropQueued(ZVBaseProtocol* dispatcher) {
  for (ZVReceiveQueue& queue : dispatcher->queues) {
    std::deque<ZVDataBuffer*> dropped;
    std::vector<ZVDataBuffer*> lanes;
    {
      std::scoped_lock lock(queue.lock);
      dropped.swap(queue.records);
      queue.bytes = 0;
      lanes = queue.lanes.TakeAll();
    }
    for (ZVDataBuffer* record : dropped) ZVDataBuffer_Destroy(record);
    for (ZVDataBuffer* record : lanes) ZVDataBuffer_Destroy(record);
  }
}

bool OnWorkerThread(ZVBaseProtocol* dispatcher) {
  for (const ZVReceiveQueue& queue : dispatcher->queues) {
    if (queue.thread.joinable() && queue.thread.get_id() == std::this_thread::get_id()) return true;
  }
  return false;
}

const char* LaneText(ZVLane lane) {
  switch (lane) {
    case ZVLane::kAnswer:
      return "answers";
    case ZVLane::kNotice:
      return "close notices";
    case ZVLane::kCommand:
      return "session commands";
    case ZVLane::kMember:
      return "in-room data";
    case ZVLane::kChat:
      return "chat lines";
  }
  return "?";
}

// One line for the first and then one per 10000 of each kind, so a flood
// cannot also flood the log.  Drops of a full fair lane name the member who
// held the most, whose packets they were.
void LogTcpVerdict(const ZVReceiveLanes::Pushed& pushed) {
  const uint64_t evicted = pushed.evicted.size();
  if (pushed.verdict == ZVReceiveLanes::Verdict::kFolded) {
    if (pushed.count % 10000 != 1) return;
    ZVLog_Printf(0, "ZVBaseProtocol: session commands past the fold mark; %llu folded into a newer equal one so far",
                 static_cast<unsigned long long>(pushed.count));
    return;
  }
  // The count passed a multiple of 10000 (or reached 1) with this push.
  const uint64_t before = pushed.count - evicted - (pushed.verdict == ZVReceiveLanes::Verdict::kDropped ? 1 : 0);
  if (pushed.count == 0 || (before != 0 && (before - 1) / 10000 == (pushed.count - 1) / 10000)) return;
  const uint32_t source =
      pushed.verdict == ZVReceiveLanes::Verdict::kDropped ? pushed.what.source : pushed.evicted_source;
  ZVLog_Printf(0,
               "ZVBaseProtocol: %s (the last from user[%u], who holds the most) past their budget in the TCP queue; "
               "%llu dropped so far",
               LaneText(pushed.what.lane), source, static_cast<unsigned long long>(pushed.count));
}

// The TCP queue: the record goes to its lane or over a budget; the socket
// reads on either way.
void EnqueueTcp(ZVBaseProtocol* dispatcher, ZVDataBuffer* record) {
  ZVReceiveQueue& queue = dispatcher->queues[kTcpQueue];
  ZVReceiveLanes::Pushed pushed;
  {
    std::scoped_lock lock(queue.lock);
    if (!dispatcher->closed) {
      pushed = queue.lanes.Push(record);
      if (pushed.verdict != ZVReceiveLanes::Verdict::kDropped) record = nullptr;
    }
  }
  ZVDataBuffer_Destroy(pushed.replaced);
  for (ZVDataBuffer* evicted : pushed.evicted) ZVDataBuffer_Destroy(evicted);
  const uint64_t dropped = pushed.evicted.size() + (pushed.verdict == ZVReceiveLanes::Verdict::kDropped ? 1 : 0);
  if (dropped != 0) queue.dropped.fetch_add(dropped);
  if (dropped != 0 || pushed.verdict == ZVReceiveLanes::Verdict::kFolded) LogTcpVerdict(pushed);
  if (record != nullptr) {
    ZVDataBuffer_Destroy(record);
    return;
  }
  queue.signal.Set();
}

// Queues 2 and 3: past the bound a datagram is dropped.
void Enqueue(ZVBaseProtocol* dispatcher, int index, ZVDataBuffer* record) {
  ZVReceiveQueue& queue = dispatcher->queues[index];
  const size_t size = RecordBytes(record);
  bool over = false;
  {
    std::scoped_lock lock(queue.lock);
    // Datagrams may be lost on the way anyway: past the bound they are.
    over = queue.records.size() >= kZVUdpQueueMaxRecords || queue.bytes + size > kZVUdpQueueMaxBytes;
    if (!dispatcher->closed && !over) {
      queue.records.push_back(record);
      queue.bytes += size;
      record = nullptr;
    }
  }
  if (record != nullptr) {
    ZVDataBuffer_Destroy(record);
    if (over) {
      // One line for the first drop and then one per 10000, so a flood
      // cannot also flood the log.
      const uint64_t dropped = queue.dropped.fetch_add(1) + 1;
      if (dropped % 10000 == 1) {
        ZVLog_Printf(0, "ZVBaseProtocol: %s full, %llu %s dropped so far", index == 1 ? "datagram queue" : "queue 3",
                     static_cast<unsigned long long>(dropped), index == 1 ? "datagrams" : "packets");
      }
    }
    return;
  }
  queue.signal.Set();
}

ZVDataBuffer* MakeRecord(const uint8_t* data, int32_t size, int32_t socket_kind, void* source) {
  if (size > 0 && static_cast<uint32_t>(size) > kZVMaxSessionPacket) {
    // Too long for any session packet: not worth a copy, the entry would
    // drop it anyway.
    ZVLog_Printf(0, "ZVBaseProtocol_OnReceive: packet of %d bytes dropped", size);
    return nullptr;
  }
  ZVDataBuffer* record = ZVDataBuffer_Create();
  if (record == nullptr) return nullptr;
  if (ZVDataBuffer_SetData(record, data, size) == 0) {
    ZVLog_Printf(0, "ZVBaseProtocol_OnReceive: no memory for %d bytes", size);
    ZVDataBuffer_Destroy(record);
    return nullptr;
  }
  record->socket_kind = socket_kind;
  return record;
}

}  // namespace

bool ZVBaseProtocol_WorkerStopRequested() { return t_worker_stop != nullptr && t_worker_stop->stop_requested(); }

ZVBaseProtocol* ZVBaseProtocol_Create(SZVProtocolAM* protocol, ZVBaseProtocolHandler handler,
                                      ZVBaseProtocolArrivalHook arrival) {
  auto* dispatcher = new (std::nothrow) ZVBaseProtocol;
  if (dispatcher == nullptr) return nullptr;
  dispatcher->protocol = protocol;
  dispatcher->handler = handler;
  dispatcher->arrival = arrival;
  for (int i = 0; i < kZVReceiveQueueCount; ++i) dispatcher->queues[i].tag = kTags[i];
  dispatcher->timer.store(ZVTimer_Create());
  if (dispatcher->timer.load() == nullptr) {
    ZVLog_Printf(0, "ZVBaseProtocol_Create: no timer");
    delete dispatcher;
    return nullptr;
  }
  if (!StartWorkers(dispatcher)) {
    ZVBaseProtocol_Destroy(dispatcher);
    return nullptr;
  }
  return dispatcher;
}

void ZVBaseProtocol_Restart(ZVBaseProtocol* dispatcher) {
  if (dispatcher == nullptr) return;
  if (OnWorkerThread(dispatcher)) {
    ZVLog_Printf(0, "ZVBaseProtocol_Restart: refused on a receive worker");
    return;
  }
  StopWorkers(dispatcher);
  DropQueued(dispatcher);
  StartWorkers(dispatcher);
}

void ZVBaseProtocol_Stop(ZVBaseProtocol* dispatcher) {
  if (dispatcher == nullptr) return;
  if (OnWorkerThread(dispatcher)) {
    ZVLog_Printf(0, "ZVBaseProtocol_Stop: refused on a receive worker");
    return;
  }
  // Workers first: a handler may start or stop timers, so the timer must
  // outlive every handler.
  StopWorkers(dispatcher);
  if (ZVTimer* timer = dispatcher->timer.exchange(nullptr)) ZVTimer_Destroy(timer);
}

// Takes every queue's lock in turn, a set of locks the analysis cannot
// name, so it is left out of the check.
void ZVBaseProtocol_Destroy(ZVBaseProtocol* dispatcher) ZV_NO_THREAD_SAFETY_ANALYSIS {
  if (dispatcher == nullptr) return;
  ZVBaseProtocol_Stop(dispatcher);
  for (ZVReceiveQueue& queue : dispatcher->queues) queue.lock.Lock();
  dispatcher->closed = true;
  for (ZVReceiveQueue& queue : dispatcher->queues) queue.lock.Unlock();
  DropQueued(dispatcher);
  delete dispatcher;
}

void ZVBaseProtocol_OnReceive(const uint8_t* data, int32_t size, int32_t socket_kind, void* source, void* user) {
  auto* dispatcher = static_cast<ZVBaseProtocol*>(user);
  if (dispatcher == nullptr) return;
  ZVDataBuffer* record = MakeRecord(data, size, socket_kind, source);
  if (record == nullptr) return;
  record->source_socket = source;
  if (socket_kind == kZVRecordKindTcpClient || socket_kind == kZVRecordKindTcpAccepted) {
    // Called on the socket's own thread, so the socket is alive here.
    if (auto* socket = static_cast<IZVTCPSocketInterface*>(source)) {
      record->remote_address = socket->GetRemoteIP();
      record->remote_port = socket->GetRemotePort();
    }
    if (dispatcher->arrival != nullptr) {
      dispatcher->arrival(dispatcher->protocol, data, static_cast<size_t>(size), source);
    }
    EnqueueTcp(dispatcher, record);
    return;
  }
  // Datagram sockets hand in the sender's address instead of themselves.
  if (const auto* sender = static_cast<const sockaddr_in*>(source)) {
    record->remote_address = sender->sin_addr.s_addr;
    record->remote_port = sender->sin_port;
  }
  record->source_socket = nullptr;
  Enqueue(dispatcher, 1, record);
}

void ZVBaseProtocol_OnTcpReceive(const uint8_t* data, int32_t length, int32_t socket_type,
                                 IZVTCPSocketInterface* socket, void* dispatcher) {
  ZVBaseProtocol_OnReceive(data, length, socket_type, socket, dispatcher);
}

void ZVBaseProtocol_OnUdpReceive(const uint8_t* data, int32_t length, int32_t socket_type, const sockaddr_in* sender,
                                 void* dispatcher) {
  ZVBaseProtocol_OnReceive(data, length, socket_type, const_cast<sockaddr_in*>(sender), dispatcher);
}

void ZVBaseProtocol_OnMulticastReceive(const uint8_t* data, int32_t length, int32_t socket_type,
                                       const sockaddr_in* sender, void* dispatcher) {
  ZVBaseProtocol_OnReceive(data, length, kZVRecordKindMulticast, const_cast<sockaddr_in*>(sender), dispatcher);
}

void ZVBaseProtocol_PutQueue3(const uint8_t* data, int32_t size, int32_t socket_kind, void* source, void* user) {
  auto* dispatcher = static_cast<ZVBaseProtocol*>(user);
  if (dispatcher == nullptr) return;
  ZVDataBuffer* record = MakeRecord(data, size, socket_kind, source);
  if (record == nullptr) return;
  record->source_socket = source;
  Enqueue(dispatcher, 2, record);
}

ZVTimer* ZVBaseProtocol_Timer(ZVBaseProtocol* dispatcher) {
  return dispatcher != nullptr ? dispatcher->timer.load() : nullptr;
}

std::thread::id ZVBaseProtocol_WorkerThread(ZVBaseProtocol* dispatcher, int queue) {
  if (dispatcher == nullptr || queue < 0 || queue >= kZVReceiveQueueCount) return {};
  return dispatcher->queues[queue].thread.get_id();
}

uint64_t ZVBaseProtocol_DroppedCount(ZVBaseProtocol* dispatcher, int queue) {
  if (dispatcher == nullptr || queue < 0 || queue >= kZVReceiveQueueCount) return 0;
  return dispatcher->queues[queue].dropped.load();
}

uint64_t ZVBaseProtocol_TcpLaneDropped(ZVBaseProtocol* dispatcher, ZVLane lane) {
  if (dispatcher == nullptr) return 0;
  std::scoped_lock lock(dispatcher->queues[kTcpQueue].lock);
  return dispatcher->queues[kTcpQueue].lanes.Dropped(lane);
}

uint64_t ZVBaseProtocol_TcpFolded(ZVBaseProtocol* dispatcher) {
  if (dispatcher == nullptr) return 0;
  std::scoped_lock lock(dispatcher->queues[kTcpQueue].lock);
  return dispatcher->queues[kTcpQueue].lanes.Folded();
}

size_t ZVBaseProtocol_QueuedCount(ZVBaseProtocol* dispatcher, int queue) {
  if (dispatcher == nullptr || queue < 0 || queue >= kZVReceiveQueueCount) return 0;
  std::scoped_lock lock(dispatcher->queues[queue].lock);
  if (queue == kTcpQueue) return dispatcher->queues[queue].lanes.Count();
  return dispatcher->queues[queue].records.size();
}
