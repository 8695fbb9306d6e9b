// The UDP and multicast socket component: datagrams to one address, to a
// list of addresses or to an IP multicast group, optionally through a SOCKS5
// relay and optionally with reliable delivery.  The socket manager makes it
// by type 3 and serves its receiving from a UDP select group; sending runs on
// the caller's thread.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "av_com/comHelper/CZOvaDWordArray_C.h"
#include "av_com/comHelper/CZOvaLLArray_C.h"
#include "av_com/comHelper/ZVComBase.h"

class IZVSocketManagerInterface;
class IZVUDPSocketInterface;

// Each complete payload with the address it came from.  Runs on the group's
// receive thread under its group lock.
using ZVUDPReceiveCallback = void (*)(const uint8_t* data, int32_t length, int32_t socket_type,
                                      const sockaddr_in* sender, void* user);
// Every packer frame before it is unpacked (single: 1 single frame, 0
// fragment).  Non-zero for a single frame means the callee consumed it and it
// is not unpacked; the result is ignored for fragments.
using ZVUDPRawFrameCallback = int32_t (*)(const uint8_t* frame, int32_t length, int32_t socket_type,
                                          const sockaddr_in* sender, int32_t single, void* user);
// A probe answered by this socket acting as the server (its manager's sender
// id is 0): the prober's tag and id and its address as seen here (network
// byte order).
using ZVUDPConnectCallback = void (*)(int32_t tag, int32_t id, uint32_t address, uint16_t port, void* user,
                                      IZVUDPSocketInterface* socket);

// The owner's record of a peer, six 8-byte slots; each value sits in the low
// bytes of its slot.  Addresses and ports are network-order values.
struct ZVUDPPeerInfo {
  int64_t id;   // 0 for the server
  int64_t tag;  // chosen by the owner, carried in probes
  uint64_t address;
  uint64_t port;
  uint64_t alt_address;  // the peer's address inside its own network
  uint64_t alt_port;
};
static_assert(sizeof(ZVUDPPeerInfo) == 48);

// Reliable delivery modes of StartRUDP.
enum ZVRUDPMode : int32_t { kZVRUDPLostLists = 1, kZVRUDPReceipts = 2 };

class IZVUDPSocketInterface : public IZVComObject {
 public:
  virtual void SetSocketManager(IZVSocketManagerInterface* manager) = 0;
  // Stops reliable delivery, closes, frees everything and the object.
  virtual void Destroy() = 0;
  virtual void SetManaged(int32_t flag) = 0;
  // The local address Open binds to and the multicast interface.
  virtual void SetBindIP(const char* text) = 0;
  virtual int32_t IsOpen() = 0;
  virtual int32_t GetType() = 0;
  // The first IPv4 address of an interface that is up and not loopback, 0
  // when there is none.
  virtual uint32_t GetLocalIP() = 0;
  // Network order.
  virtual uint16_t GetLocalPort() = 0;
  // Always 0: a datagram socket has no remote end.
  virtual uint32_t GetRemoteIP() = 0;
  virtual uint16_t GetRemotePort() = 0;
  // Bytes of frames received; payload bytes that went out.
  virtual int64_t GetRecvBytes() = 0;
  virtual int64_t GetSentBytes() = 0;
  // Modes 1 and 2; spare is stored and never read.  1 when the worker runs.
  virtual int32_t StartRUDP(int32_t mode, int32_t spare, int32_t hold_ms, int32_t max_resends) = 0;
  // port and proxy_port in network order, 0 for any local port.  Proxy type
  // 0 direct, 1 SOCKS5 (proxy_host dotted); any other type opens a socket
  // that sends nothing.  1 or 0.
  virtual int32_t Open(ZVUDPReceiveCallback receive, void* user, ZVUDPConnectCallback connect, uint16_t port,
                       ZVUDPRawFrameCallback raw_frame, int32_t proxy_type, const char* proxy_host, uint16_t proxy_port,
                       const char* proxy_user, const char* proxy_password) = 0;
  virtual int32_t Close() = 0;
  virtual int32_t AddPeer(const ZVUDPPeerInfo* peer) = 0;
  virtual int32_t RemovePeer(int32_t id) = 0;
  // Probes the server (id 0) and waits up to 500 ms for its answer: 1 when it
  // answered.  Other ids answer 1 at once on a direct or SOCKS5 socket.
  virtual int32_t ConnectPeer(int32_t id) = 0;
  // Every send returns -1 when the socket is closed or not one datagram went
  // out.  SendTo and SendToEx return the length; the list sends return what
  // the reliable path gives (mode 1: the number of destinations, mode 2: 0),
  // else the number of destinations unpacked and 0 packed.  repeat below 1
  // counts as 1; pace in kbit/s (0 unpaced).
  virtual int32_t SendTo(uint32_t address, uint16_t port, const uint8_t* data, int32_t length, int32_t repeat,
                         uint8_t pack, int32_t pace_kbps, uint8_t split) = 0;
  virtual int32_t SendToList(const CZOvaLLArray_C* addresses, const CZOvaDWordArray_C* ports, const uint8_t* data,
                             int32_t length, int32_t repeat, uint8_t pack, int32_t pace_kbps, uint8_t split,
                             uint8_t burst, int32_t burst_divisor) = 0;
  // Reliable delivery applies when it was started and owner_key is not 0;
  // the caller's sequence counter (one per stream) then numbers the
  // datagrams and is advanced.
  virtual int32_t SendToEx(uint32_t address, uint16_t port, const uint8_t* data, int32_t length, int32_t repeat,
                           uint16_t* sequence, uint32_t owner_key, uint32_t stream_key, uint8_t pack, int32_t pace_kbps,
                           uint8_t split) = 0;
  virtual int32_t SendToListEx(const CZOvaLLArray_C* addresses, const CZOvaDWordArray_C* ports, const uint8_t* data,
                               int32_t length, int32_t repeat, uint16_t* sequence, uint32_t owner_key,
                               uint32_t stream_key, uint8_t pack, int32_t pace_kbps, uint8_t split, uint8_t burst,
                               int32_t burst_divisor) = 0;
  // The number of pieces sent between two 1 ms pauses, less one: clamped to
  // 0..5, a negative value meaning no pauses.
  virtual void SetRUDPWindow(int32_t n) = 0;
  // Joins the group (dotted text) on port (network order); 1 or 0.
  virtual int32_t OpenMulticast(ZVUDPReceiveCallback receive, ZVUDPRawFrameCallback raw_frame, void* user,
                                const char* group, uint16_t port, int32_t spare, int32_t ttl, uint8_t join) = 0;
  // To the group on port (0: the local port).  Unpacked: the length; packed:
  // the bytes sent; -1 when nothing went out.
  virtual int32_t SendMulticast(uint16_t port, const uint8_t* data, int32_t length, int32_t repeat, uint8_t pack,
                                uint8_t split) = 0;
  virtual void SetFlag(int32_t value) = 0;
  // Loss figures of the reliable path to a peer, in percent (0 without
  // reliable delivery or for an unknown peer); up: 1 for the sending
  // direction.
  virtual int32_t GetRUDPLoss(uint32_t address, uint16_t port, uint8_t up) = 0;
  virtual int32_t GetRawLoss(uint32_t address, uint16_t port, uint8_t up) = 0;
  virtual int32_t GetRecoverRate(uint32_t address, uint16_t port, uint8_t up) = 0;

 protected:
  ~IZVUDPSocketInterface() = default;
};
