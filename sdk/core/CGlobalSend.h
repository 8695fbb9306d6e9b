// The SDK core's one door to the network: every packet the core sends
// (status bits, speaker and room commands, the room status word, notices to
// the server) leaves through CGlobal_Send, which hands it to the session
// protocol object's command path (SZVProtocolAM_SendCmd) or data path
// (SZVProtocolAM_SendData).  Tests put a recording sink in the protocol's
// place, so the bytes of every core operation can be checked without a
// server; the room commands and the media glue build on the same door.
//
// Threads: any thread (the facade's, the receive workers, the timer and
// dispatcher threads).  Building a packet takes the session lock only to
// read the own user id; nothing here is sent while the session lock is
// held by the caller's own code, which must copy what it needs and unlock
// first.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct CGlobal;

// Which of the protocol object's two send operations carries a packet.
enum class CGlobalSendPath : uint8_t {
  kCmd,   // SZVProtocolAM_SendCmd: the command connection
  kData,  // SZVProtocolAM_SendData: the data connection when there is one
  // SZVProtocolAM_SendToUDP to the room server's data port (address and
  // port of the status block); the options are its repeat, pack, pace and
  // split, in that order.
  kUdp,
  // The video sender's two paths, which it takes itself (CGlobal_Send does
  // not): SZVProtocolAM_SendToRUDP to the room server's data port, and
  // CGlobal_SendDataTcp.  A sink sees them so tests can check video packets.
  kVideoUdp,
  kDataTcp,
};

// The four trailing arguments of the protocol's send operations.  Room
// commands use {1, 0, 1, 1}; the status-bit and transport notices use the
// protocol's own {1, 0, 2, 1}.
struct CGlobalSendOptions {
  uint8_t pack = 1;
  int32_t rate = 0;
  int32_t importance = 1;
  uint8_t split = 1;
};
inline constexpr CGlobalSendOptions kCGlobalRoomCmdOptions{1, 0, 1, 1};
inline constexpr CGlobalSendOptions kCGlobalStatusCmdOptions{1, 0, 2, 1};

// What stands in for the protocol object in tests.  Send gets every packet
// with its path and options and returns what the protocol would.
class IZVCoreSendSink {
 public:
  virtual int32_t Send(CGlobalSendPath path, std::span<const uint8_t> packet, const CGlobalSendOptions& options) = 0;
  // What CGlobal_WaitSendDrained waits for; a sink has no queue.
  virtual void WaitDrained(uint32_t timeout_ms) { (void)timeout_ms; }

 protected:
  ~IZVCoreSendSink() = default;
};

// Sends one packet: to the sink when one is set, else through the protocol
// object.  The protocol's result (0 when nothing went out), or 0 for an
// empty packet or a record without a protocol object.
int32_t CGlobal_Send(CGlobal* global, CGlobalSendPath path, std::span<const uint8_t> packet,
                     const CGlobalSendOptions& options = kCGlobalRoomCmdOptions);

// Waits until the command connection's send queue is empty (a refused
// send then finds room), the connection is gone, or timeout_ms have passed.
void CGlobal_WaitSendDrained(CGlobal* global, uint32_t timeout_ms);

// Puts a sink in the protocol's place (null gives the protocol back).  The
// sink must outlive its use; set it before the operations under test run.
void CGlobal_SetSendSink(CGlobal* global, IZVCoreSendSink* sink);

// The own user id (first field of the own user record), under the session
// lock; 0 without a status block.
uint32_t CGlobal_OwnUserID(CGlobal* global);

// A relayed packet: the user relay header (to one user) or the group relay
// header (to a group; kZVRelayWholeRoom for the room) with the inner
// command word, then the body.  Empty when it cannot be built.
std::vector<uint8_t> CGlobal_UserRelayPacket(uint32_t own_id, uint32_t inner_word, uint32_t user_id,
                                             std::span<const uint8_t> body = {});
std::vector<uint8_t> CGlobal_GroupRelayPacket(uint32_t own_id, uint32_t inner_word, uint32_t group_id,
                                              std::span<const uint8_t> body = {});

// The two relays sent on the command path with the room-command options.
int32_t CGlobal_SendToUser(CGlobal* global, uint32_t user_id, uint32_t inner_word, std::span<const uint8_t> body = {});
int32_t CGlobal_SendToGroup(CGlobal* global, uint32_t group_id, uint32_t inner_word,
                            std::span<const uint8_t> body = {});
