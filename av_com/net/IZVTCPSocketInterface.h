// The TCP socket component: one framed TCP connection, served by the threads
// of a TCP select group of the socket manager.
#pragma once

#include <cstdint>

#include "av_com/comHelper/ZVComBase.h"

class IZVSocketManagerInterface;
class IZVTCPSocketInterface;

// Each complete payload; data null and length 0 report that the connection
// is gone.  Runs on the group's receive thread under its locks.
using ZVTCPReceiveCallback = void (*)(const uint8_t* data, int32_t length, int32_t socket_type,
                                      IZVTCPSocketInterface* socket, void* user);
// Every verified packer frame before it is unpacked (single: 1 single frame,
// 0 fragment); the result is ignored.
using ZVTCPRawFrameCallback = int32_t (*)(const uint8_t* frame, int32_t length, int32_t socket_type,
                                          IZVTCPSocketInterface* socket, int32_t single, void* user);

// Proxy types of Connect.
enum ZVProxyType : int32_t { kZVProxyNone = 0, kZVProxySocks5 = 1, kZVProxyHttp = 2 };

class IZVTCPSocketInterface : public IZVComObject {
 public:
  virtual void SetSocketManager(IZVSocketManagerInterface* manager) = 0;
  // Close, then free everything and the object.
  virtual void Destroy() = 0;
  virtual void SetManaged(int32_t flag) = 0;
  // Stored; connections still bind to any local address.
  virtual void SetBindIP(const char* text) = 0;
  virtual int32_t IsConnected() = 0;
  virtual int32_t GetType() = 0;
  // Addresses and ports in network byte order.
  virtual uint32_t GetLocalIP() = 0;
  virtual uint16_t GetLocalPort() = 0;
  virtual uint32_t GetRemoteIP() = 0;
  virtual uint16_t GetRemotePort() = 0;
  virtual int64_t GetRecvBytes() = 0;
  virtual int64_t GetSentBytes() = 0;
  // 1 connected, 0 failed.  port in network order.
  virtual int32_t Connect(ZVTCPReceiveCallback receive, void* user, const char* host, uint16_t port,
                          int32_t timeout_seconds, ZVTCPRawFrameCallback raw_frame, int32_t proxy_type,
                          const char* proxy_host, uint16_t proxy_port, const char* proxy_user,
                          const char* proxy_password, uint8_t http_tunnel) = 0;
  // Takes over an accepted descriptor; 1.
  virtual int32_t Attach(ZVTCPReceiveCallback receive, void* user, int32_t descriptor, uint32_t remote_ip,
                         uint16_t remote_port, ZVTCPRawFrameCallback raw_frame, IZVComObject* listen_socket) = 0;
  virtual int32_t Close() = 0;
  // 1 when the queue drained, 0 when it gave up after about 100 ms.
  virtual int32_t CloseWhenSent() = 0;
  // length, or -1 when nothing was queued.
  virtual int32_t SendData(const uint8_t* data, int32_t length, uint8_t pack, int32_t pace_kbps, int32_t importance,
                           uint8_t split) = 0;
  virtual int32_t GetSendQueueCount() = 0;
  virtual void SetMaxSendQueue(int32_t count) = 0;
  virtual void UpdateActiveTime() = 0;
  virtual uint32_t GetActiveTime() = 0;
  // Percent of refused sends over the last 3 s; 0 while not connected.
  virtual int32_t GetDropRate() = 0;

 protected:
  ~IZVTCPSocketInterface() = default;
};
