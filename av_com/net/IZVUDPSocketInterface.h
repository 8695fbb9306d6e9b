// The UDP and multicast socket component.  The socket manager makes it by
// type 3 and serves it from a UDP select group; its operations after the
// common six follow from the UDP socket's own module.
#pragma once

#include <cstdint>

#include "av_com/comHelper/ZVComBase.h"

class IZVSocketManagerInterface;

class IZVUDPSocketInterface : public IZVComObject {
 public:
  virtual void SetSocketManager(IZVSocketManagerInterface* manager) = 0;
  virtual void Destroy() = 0;
  virtual void SetManaged(int32_t flag) = 0;
  virtual void SetBindIP(const char* text) = 0;
  virtual int32_t IsOpen() = 0;
  virtual int32_t GetType() = 0;

 protected:
  ~IZVUDPSocketInterface() = default;
};
