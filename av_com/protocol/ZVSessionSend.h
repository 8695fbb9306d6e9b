// The session's TCP send operations: which connection carries a packet, and
// the short back-off when a connection's send queue runs long.
//
// They hold no lock of their own (each TCP socket serialises its queue) and
// are called from the login threads, the receive workers, the timer thread
// and the SDK's threads alike.
#pragma once

#include <cstdint>

#include "av_com/net/IZVTCPSocketInterface.h"
#include "av_com/protocol/ZVMStatus.h"

// A send waits while the socket holds more than this many packets, at most
// kZVSendQueueWaitSteps x kZVSendQueueWaitMs, and then sends anyway: a slow
// link delays a command by at most 100 ms instead of losing it.  The wait on
// the engine's TCP socket ends as soon as its queue is short enough; other
// implementations are polled in steps of kZVSendQueueWaitMs.
inline constexpr int32_t kZVSendQueueHighWater = 20;
inline constexpr uint32_t kZVSendQueueWaitMs = 10;
inline constexpr int kZVSendQueueWaitSteps = 10;

// Importance that keeps a data-path packet on the command connection.
inline constexpr int32_t kZVImportanceCommandPath = 4;

// The back-off sleep of the polled wait; tests put in one that only counts
// (through ProtocolTestHooks.h).
using ZVSessionSleepFn = void (*)(uint32_t ms);

// What the send operations use of the protocol object.  The peer endpoint's
// send_all sends a packet on every peer connection and returns its result.
struct ZVSessionSendTargets {
  IZVTCPSocketInterface* m_sktCmd = nullptr;
  IZVTCPSocketInterface* m_sktDataTCP = nullptr;
  ZVMStatus* status = nullptr;
  int32_t (*peer_send_all)(void* endpoint, const uint8_t* packet, int32_t length) = nullptr;
  void* endpoint = nullptr;
};

// 0 when the socket is absent or not connected; otherwise the socket's
// SendData result after the back-off above.
int32_t SZVProtocolAM_SocketSend(IZVTCPSocketInterface* socket, const uint8_t* packet, int32_t length, uint8_t pack,
                                 int32_t rate, int32_t importance, uint8_t split);

// Waits until the socket's send queue is empty, it is no longer connected,
// or timeout_ms have passed.
void SZVProtocolAM_WaitSendDrained(IZVTCPSocketInterface* socket, uint32_t timeout_ms);

// In a peer session (state 2) to every peer connection; otherwise on the
// command connection.
int32_t SZVProtocolAM_SendCmd(const ZVSessionSendTargets& targets, const uint8_t* packet, int32_t length, uint8_t pack,
                              int32_t rate, int32_t importance, uint8_t split);

// On the data TCP connection while it is connected and the importance is not
// kZVImportanceCommandPath; otherwise as SZVProtocolAM_SendCmd.
int32_t SZVProtocolAM_SendData(const ZVSessionSendTargets& targets, const uint8_t* packet, int32_t length, uint8_t pack,
                               int32_t rate, int32_t importance, uint8_t split);

// The send drop rate in percent of the data TCP connection when connected,
// else of the command connection when connected, else 0.
void SZVProtocolAM_GetTCPDropRate(const ZVSessionSendTargets& targets, int32_t* rate);
