// The raw socket component: receives whole IPv4 packets of one protocol and
// hands each to a callback on a thread of its own.  It sends nothing.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVComManagerInterface.h"

// Each received packet (IP header included) with its sender; data null and
// length 0 report that reception has ended.  Runs on the receive thread.
using ZVRAWReceiveCallback = void (*)(const uint8_t* data, int32_t length, int32_t socket_type, const sockaddr_in* from,
                                      void* user);

// Kinds of Open: 1 TCP, 2 and 3 UDP.
inline constexpr int32_t kZVRAWSocketType = 4;

class IZVRAWSocketInterface : public IZVComObject {
 public:
  virtual void SetBindIP(const char* text) = 0;
  // 1 when the receive thread started, else 0.  Needs the privilege to open
  // raw sockets.
  virtual int32_t Open(ZVRAWReceiveCallback callback, void* user, int32_t kind) = 0;
  // Ends reception; 1.
  virtual int32_t Close() = 0;

 protected:
  ~IZVRAWSocketInterface() = default;
};

// The protocol a kind of Open asks for: 1 -> 6 (TCP), 2 and 3 -> 17 (UDP),
// anything else 0.
int32_t ZVRAWSocket_ProtocolOfKind(int32_t kind);

ZVHRESULT CZVRAWSocket_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVRAWSocket_C_GetComObjInfo();
