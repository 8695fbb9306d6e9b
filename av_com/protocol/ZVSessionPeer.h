// The peer endpoint as the session protocol object sees it.  The endpoint
// lives in a library above the session; whoever creates the session hands
// SZVProtocolAM_Create a factory for it, and from then on the session
// reaches the endpoint only through this interface (the endpoint calls the
// session's own functions directly, never the other way round).
//
// Threads: the session calls in from its receive workers (incoming calls,
// JSON envelopes, closed connections), the protocol timer (link check), the
// login threads (hang-up at logout) and the SDK's threads (sends).  The
// session owns the object and destroys it after its receive workers and
// timer have stopped.
#pragma once

#include <cstdint>
#include <memory>

struct SZVProtocolAM;
struct ZVPacketOrigin;
class IZVTCPSocketInterface;

class IZVSessionPeer {
 public:
  virtual ~IZVSessionPeer() = default;
  // Hangs up every call (logout, leaving a peer session).
  virtual void HangupAll() = 0;
  // The 5 s link check while in a peer session.
  virtual void DetectLink() = 0;
  // A session packet on every peer connection: its length when every send
  // succeeded, else 0.
  virtual int32_t SendToAll(const uint8_t* packet, int32_t length) = 0;
  virtual int32_t ConnectionCount() = 0;
  // Whether a datagram's sender is a listed peer (in-room data over UDP in a
  // peer session).
  virtual bool IsPeerAddress(uint32_t address, uint16_t port) = 0;
  // A TCP connection (identity only) of the session closed in a peer session.
  virtual void OnSocketClosed(IZVTCPSocketInterface* connection) = 0;
  // A master-login packet offering a call (payload after the command word;
  // utf8 1 for 0x8D), from the TCP connection with this identity.
  virtual void OnRcvCall(const uint8_t* payload, int32_t length, const void* connection, uint8_t utf8) = 0;
  // A JSON envelope (the bytes after the carrier's length field).
  virtual void OnRcvJsonEnvelope(const char* envelope, int32_t length, const ZVPacketOrigin& origin) = 0;
};

// Makes the endpoint of a session being created; null leaves the session
// without one (it then refuses peer calls and peer sends).
using ZVSessionPeerFactory = std::unique_ptr<IZVSessionPeer> (*)(SZVProtocolAM* am);
