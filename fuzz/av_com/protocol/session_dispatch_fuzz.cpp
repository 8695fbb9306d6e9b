// The client's session dispatch: packets as a receive worker hands them to
// the packet entry (commands, room commands, relayed packets, in-room data)
// from the command connection, another TCP connection, the room server's
// UDP port or a stranger, and the re-attach answer.  One protocol object
// for the whole run, logged in to a room at 127.0.0.1, its login cancelled
// so no handler starts a login thread.  Some handlers answer or probe over
// loopback: run it inside a network namespace.
//
// Records: control (1 byte), length (2 bytes), packet.  Control bits 0-1
// pick the origin, bit 2 the login state (server or peer session), bit 3
// the re-attach answer instead of the packet entry.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/net/CZVSocketManager_C.h"
#include "av_com/net/IZVSocketPackerInterface.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVLinkSupervision.h"
#include "av_com/protocol/ZVSessionHandlers.h"

namespace {

void QuietLog(const char*, size_t) {}

int OnStatus(uint32_t, void*, uint32_t, void*) { return 0; }

struct Fixture {
  Fixture() {
    ZVLog_SetConsoleHook(&QuietLog);
    const ZVComBuiltInProvider rows[] = {CZVSocketManager_C_BuiltIn(), CZVSocketPacker_C_BuiltIn()};
    registry = ZVComPtr<ZVComManagerInterface>::Adopt(ZVInitComManager_C(rows, 2));
    am = SZVProtocolAM_Create(registry.get());
    if (am == nullptr) abort();
    SZVProtocolAM_SetStatusCallback(am, &OnStatus, nullptr);
    am->cancel.store(1);
    cmd = SZVProtocolAM_NewTcp(am);
    other = SZVProtocolAM_NewTcp(am);
    SZVProtocolAM_SetTcp(am, &SZVProtocolAM::m_sktCmd, cmd);
    std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
    am->status->llServerIP = inet_addr("127.0.0.1");
    am->status->SrvDataUDPPort = htons(9);
    am->status->MyUserInfo.dwUserID = 1002;
    am->status->MyUserInfo.dwStatus = kZVUserStatusLoggedIn | kZVUserStatusInRoom;
  }
  ZVComPtr<ZVComManagerInterface> registry;
  SZVProtocolAM* am = nullptr;
  ZVComPtr<IZVTCPSocketInterface> cmd, other;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Kept for the whole run: the object's threads and sockets are costly.
  static Fixture fixture;
  SZVProtocolAM* am = fixture.am;
  while (size >= 3) {
    const uint8_t control = data[0];
    const size_t length = std::min<size_t>(static_cast<size_t>(data[1] | (data[2] << 8)), size - 3);
    // Exactly the packet's bytes, so a read past them is caught.
    const std::vector<uint8_t> packet(data + 3, data + 3 + length);
    SZVProtocolAM_SetLoginState(am, (control & 4) != 0 ? kZVLoginStatePeer : kZVLoginStateServer);
    if ((control & 8) != 0) {
      SZVProtocolAM_RcvUpdateCmdTcp(am, packet.data(), static_cast<uint32_t>(packet.size()));
    } else if (!packet.empty()) {
      ZVDataBuffer* record = ZVDataBuffer_Create();
      ZVDataBuffer_SetData(record, packet.data(), static_cast<int32_t>(packet.size()));
      uint32_t tag = kZVWorkerTagTcp;
      record->remote_address = inet_addr("127.0.0.1");
      switch (control & 3) {
        case 0:
          record->socket_kind = kZVRecordKindTcpClient;
          record->source_socket = fixture.cmd.get();
          break;
        case 1:
          record->socket_kind = kZVRecordKindTcpClient;
          record->source_socket = fixture.other.get();
          break;
        case 2:
          tag = kZVWorkerTagUdp;
          record->socket_kind = kZVRecordKindUdp;
          record->remote_port = htons(9);
          break;
        default:
          tag = kZVWorkerTagUdp;
          record->socket_kind = kZVRecordKindUdp;
          record->remote_port = htons(7);
          break;
      }
      SZVProtocolAM_OnPacket(am, record, tag);
      ZVDataBuffer_Destroy(record);
    }
    data += 3 + length;
    size -= 3 + length;
  }
  return 0;
}
