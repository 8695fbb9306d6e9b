// The listen socket component: accepts TCP connections on a port, hands each
// to an accepted TCP socket served by the socket manager's groups, keeps the
// list of its connections and sends to one or several of them.
#pragma once

#include <cstdint>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/ZVComBase.h"
#include "av_com/net/IZVTCPSocketInterface.h"

class IZVSocketManagerInterface;

// A connection was accepted, attached, given to the manager and listed.
// Runs on the accept thread.  The listen socket keeps its own reference; a
// receiver that keeps the pointer takes one of its own (AddRef).
using ZVListenAcceptCallback = void (*)(IZVTCPSocketInterface* connection, void* user);

class IZVListenSocketInterface : public IZVComObject {
 public:
  virtual void SetSocketManager(IZVSocketManagerInterface* manager) = 0;
  // Stop, then free everything and the object.
  virtual void Destroy() = 0;
  virtual void SetManaged(int32_t flag) = 0;
  // The local address to listen on, as dotted text; "0.0.0.0" at creation.
  virtual void SetBindIP(const char* text) = 0;
  virtual int32_t IsListening() = 0;
  // Always 0 (the listen type of the socket manager).
  virtual int32_t GetType() = 0;
  // 0: the socket has no single local address.
  virtual uint32_t GetLocalIP() = 0;
  // Network order.
  virtual uint16_t GetLocalPort() = 0;
  // These four are 0 for a listen socket.
  virtual uint32_t GetRemoteIP() = 0;
  virtual uint16_t GetRemotePort() = 0;
  virtual int64_t GetRecvBytes() = 0;
  virtual int64_t GetSentBytes() = 0;
  // Listens on port (network order); every accepted connection gets the
  // receive and raw-frame callbacks with user.  1, or 0 with the system's
  // error printed.
  virtual int32_t Listen(ZVTCPReceiveCallback receive, void* user, uint16_t port, ZVTCPRawFrameCallback raw_frame,
                         ZVListenAcceptCallback accept) = 0;
  // value in units of 10 ms, raised to at least 10000 (100 s): connections
  // silent for longer are released, looked at once per period.
  virtual void SetIdleTimeout(uint8_t enable, int32_t value) = 0;
  // The connection's CloseWhenSent result; 0 for a connection that is not
  // one of this socket's.
  virtual int32_t CloseConnectionWhenSent(IZVTCPSocketInterface* connection) = 0;
  virtual int32_t GetConnectionCount() = 0;
  // connections holds IZVTCPSocketInterface pointers.  Frames are made once
  // and queued on each listed connection with the admission test; one that
  // refuses a frame is taken out of the list and gets none of the later
  // frames.  length, or -1 when no frame could be made.
  virtual int32_t SendDataToList(CZOvaPtrArray_C* connections, const uint8_t* data, int32_t length, uint8_t pack,
                                 int32_t importance, uint8_t split) = 0;
  // The connection's SendData result (no pacing); 0 for a connection that
  // is not one of this socket's.
  virtual int32_t SendDataTo(IZVTCPSocketInterface* connection, const uint8_t* data, int32_t length, uint8_t pack,
                             int32_t importance, uint8_t split) = 0;

 protected:
  ~IZVListenSocketInterface() = default;
};
