/*
 * Routes session packets. A peer session sends them through the endpoint's send_all; otherwise
 * they go on the command socket, or on the data TCP socket when it is connected and the importance
 * allows. Before each socket send there is a bounded back-off while the socket's queue is long.
 * The session state is read under the status object's session lock. The sleep used by the polled
 * waits is held in an atomic, so a test can swap it while other threads send.
 */
#include "av_com/protocol/ZVSessionSend.h"

#include <atomic>
#include <mutex>

#include "av_com/comHelper/ZVThread.h"
#include "av_com/net/CZVTCPSocket_C.h"

namespace {

void RealSleep(uint32_t ms) { ZVSleep_C(ms); }

std::atomic<ZVSessionSleepFn> g_sleep{&RealSleep};

bool Connected(IZVTCPSocketInterface* socket) { return socket != nullptr && socket->IsConnected() != 0; }

// With no status object the state counts as idle, so commands go on the command socket.
int32_t SessionState(ZVMStatus* status) {
  if (status == nullptr) return kZVLoginStateIdle;
  std::scoped_lock lock(ZVMStatus_SessionLock(status));
  return status->nState;
}

}  // namespace

// A null sleep function puts the real sleep back instead of leaving a null pointer to call.
void ZVSessionSend_SetSleepForTest(ZVSessionSleepFn sleep) { g_sleep.store(sleep != nullptr ? sleep : &RealSleep); }

int32_t SZVProtocolAM_SocketSend(IZVTCPSocketInterface* socket, const uint8_t* packet, int32_t length, uint8_t pack,
                                 int32_t rate, int32_t importance, uint8_t split) {
  if (!Connected(socket)) return 0;
  // The engine's socket can wait on its own queue, so the wait ends as soon as the queue drops to
  // the high-water mark.
  if (auto* tcp = dynamic_cast<CZVTCPSocket_C*>(socket)) {
    // Woken as soon as the send thread takes frames off the queue, not at
    // the next 10 ms step; the same 100 ms bound.
    tcp->WaitSendQueueAtMost(kZVSendQueueHighWater, kZVSendQueueWaitSteps * kZVSendQueueWaitMs);
  } else {
    // Other sockets are polled: at most 10 sleeps of 10 ms, then the packet is sent even if the
    // queue is still long.
    for (int step = 0; step < kZVSendQueueWaitSteps && socket->GetSendQueueCount() > kZVSendQueueHighWater; ++step) {
      g_sleep.load()(kZVSendQueueWaitMs);
    }
  }
  return socket->SendData(packet, length, pack, rate, importance, split);
}

void SZVProtocolAM_WaitSendDrained(IZVTCPSocketInterface* socket, uint32_t timeout_ms) {
  if (!Connected(socket)) return;
  if (auto* tcp = dynamic_cast<CZVTCPSocket_C*>(socket)) {
    (void)tcp->WaitSendQueueAtMost(0, timeout_ms);
    return;
  }
  // The timeout is counted in sleeps, not elapsed time. For example, a timeout of 25 ms sleeps at
  // waited 0, 10 and 20, so it waits up to 30 ms. The loop also stops early once the socket
  // disconnects.
  for (uint32_t waited = 0; waited < timeout_ms && Connected(socket) && socket->GetSendQueueCount() > 0;
       waited += kZVSendQueueWaitMs) {
    g_sleep.load()(kZVSendQueueWaitMs);
  }
}

int32_t SZVProtocolAM_SendCmd(const ZVSessionSendTargets& targets, const uint8_t* packet, int32_t length, uint8_t pack,
                              int32_t rate, int32_t importance, uint8_t split) {
  if (SessionState(targets.status) == kZVLoginStatePeer) {
    // In a peer session with no send_all set, nothing is sent and 0 is returned, without falling
    // back to a socket.
    if (targets.peer_send_all == nullptr) return 0;
    return targets.peer_send_all(targets.endpoint, packet, length);
  }
  return SZVProtocolAM_SocketSend(targets.m_sktCmd, packet, length, pack, rate, importance, split);
}

int32_t SZVProtocolAM_SendData(const ZVSessionSendTargets& targets, const uint8_t* packet, int32_t length, uint8_t pack,
                               int32_t rate, int32_t importance, uint8_t split) {
  // Importance kZVImportanceCommandPath keeps the packet off the data socket even while that
  // socket is connected.
  if (importance != kZVImportanceCommandPath && Connected(targets.m_sktDataTCP)) {
    return SZVProtocolAM_SocketSend(targets.m_sktDataTCP, packet, length, pack, rate, importance, split);
  }
  return SZVProtocolAM_SendCmd(targets, packet, length, pack, rate, importance, split);
}

void SZVProtocolAM_GetTCPDropRate(const ZVSessionSendTargets& targets, int32_t* rate) {
  if (rate == nullptr) return;
  if (Connected(targets.m_sktDataTCP)) {
    *rate = targets.m_sktDataTCP->GetDropRate();
  } else if (Connected(targets.m_sktCmd)) {
    *rate = targets.m_sktCmd->GetDropRate();
  } else {
    *rate = 0;
  }
}
