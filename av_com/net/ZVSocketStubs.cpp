// Socket classes whose modules are not in the library yet: creating one
// fails cleanly (no object), so CreateSocket returns null for them.
#include "av_com/net/IZVSocketManagerInterface.h"

ZVHRESULT CZVUDPSocket_C_CreateInstance(ZVComManagerInterface*, const GUID&, void** out) {
  if (out != nullptr) *out = nullptr;
  return kZV_NOT_REGISTERED;
}
