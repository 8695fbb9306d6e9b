// Feeds arbitrary bytes to the parsers of the servers' login answers and to
// the room user list.  The first byte picks the parser and its options; the
// rest is the payload, copied into a buffer of exactly its size so that any
// read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVRoomUserList.h"

namespace {

void QuietLog(const char*, size_t) {}

class NullHost final : public ZVUserListHost {
 public:
  int32_t SendUserListCmd(const uint8_t*, int32_t length) override { return length; }
  void StartTimer(uint32_t, uint32_t) override {}
  void StopTimer(uint32_t) override {}
  int NotifyStatus(uint32_t, void*, uint32_t) override { return 0; }
  void PostStatus(uint32_t, const void*, uint32_t) override {}
  uint32_t Tick() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZVLog_SetConsoleHook(&QuietLog);
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const std::vector<uint8_t> wire(data + 1, data + size);
  const int width = (selector & 0x10) != 0 ? 128 : 32;
  switch (selector & 0x07) {
    case 0: {
      ZVMasterAck ack;
      if (ZVLogin_ParseMasterAckHead(wire.data(), wire.size(), &ack)) {
        if (ZVLogin_ParseMasterAckBody(wire.data(), wire.size(), width, false, &ack)) {
          if (ack.file_servers.size() > 255 || ack.update_address[255] != 0 || ack.dbcall_address[255] != 0) abort();
        }
        if (ZVLogin_ParseMasterAckUpgrade(wire.data(), wire.size(), &ack) && ack.upgrade_text.size() > 1024) abort();
      }
      break;
    }
    case 1: {
      std::vector<ZV_SROOM*> rooms;
      ZVLogin_ParseRoomList(wire.data(), wire.size(), width, false, &rooms);
      for (ZV_SROOM* room : rooms) ZV_SROOM_Free(room);
      break;
    }
    case 2: {
      ZVRoomAssignment a;
      ZVLogin_ParseRoomAssignment(wire.data(), wire.size(), &a);
      ZVLogin_ParseRedirect(wire.data(), wire.size(), &a);
      ZVRoomLoginAck ack;
      ZVLogin_ParseRoomLoginAck(wire.data(), wire.size(), &ack);
      break;
    }
    default: {
      // The user list: an answer, a user login and the two logouts on one
      // session's blocks.
      ZVMParam* param = ZVMParam_Create();
      ZVMStatus* status = ZVMStatus_Create();
      param->ServerUTF8 = width == 128 ? 1 : 0;
      param->bMatchByName = (selector & 0x20) != 0 ? 1 : 0;
      NullHost host;
      const uint8_t d = static_cast<uint8_t>(selector >> 6);
      ZVUserList_OnAnswer(host, status, param, d == 0 ? 3 : d, wire.data(), wire.size());
      ZVUserList_OnUserLogin(host, status, param, wire.data(), wire.size());
      ZVUserList_OnLogout(host, status, wire.data(), wire.size());
      ZVUserList_OnMultiLogout(host, status, wire.data(), wire.size());
      ZVUserList_AskBatch(host, status, param, true);
      ZVMStatus_Destroy(status);
      ZVMParam_Destroy(param);
      break;
    }
  }
  return 0;
}
