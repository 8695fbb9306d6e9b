// The socket manager: makes every listen, TCP and UDP socket, lends them its
// packer and allocators, and runs the threads that move their data.
#pragma once

#include <cstdint>

#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVComClsids.h"

class ZVComManagerInterface;

// Socket types: what CreateSocket takes and each socket's GetType returns.
enum ZVSocketType : uint32_t {
  kZVSocketListen = 0,
  kZVSocketTCPClient = 1,
  kZVSocketTCPAccepted = 2,
  kZVSocketUDP = 3,
  kZVSocketRAW = 4,
};

class IZVSocketManagerInterface : public IZVComObject {
 public:
  // Raises the open-file limit to 65536; 1 on success.
  virtual int32_t Init() = 0;
  virtual void SetSenderID(int32_t kind, int32_t id) = 0;
  // Clamped to 300..2048, then the packer's MTU.
  virtual void SetPacketSize(int32_t size) = 0;
  virtual int32_t GetPacketSize() = 0;
  // A new socket of the type holding one reference for the caller, or null
  // for an unknown type or a failed creation.  Cast by type: 0 to
  // IZVListenSocketInterface, 1 and 2 to IZVTCPSocketInterface, 3 to
  // IZVUDPSocketInterface.
  virtual IZVComObject* CreateSocket(uint32_t type) = 0;
  // Lists the socket and puts a TCP socket (or a UDP socket when join is
  // set) in a select group; 1.
  virtual int32_t AddSocket(IZVComObject* socket, uint8_t join) = 0;
  // A TCP socket is destroyed on the manager's release thread, the others
  // at once.  0 for a null socket, else 1.
  virtual int32_t RemoveSocket(IZVComObject* socket) = 0;
  virtual int32_t GetSenderKind() = 0;
  virtual int32_t GetSenderID() = 0;

 protected:
  ~IZVSocketManagerInterface() = default;
};

ZVHRESULT CZVSocketManager_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVSocketManager_C_GetComObjInfo();
// Built-in 2 of the registry (see ZVInitComManager_C).
ZVComBuiltInProvider CZVSocketManager_C_BuiltIn();

// Create functions of the socket classes; the manager calls them directly.
ZVHRESULT CZVTCPSocket_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVTCPSocket_C_GetComObjInfo();
ZVHRESULT CZVUDPSocket_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
ZVHRESULT CZVListenSocket_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVListenSocket_C_GetComObjInfo();
