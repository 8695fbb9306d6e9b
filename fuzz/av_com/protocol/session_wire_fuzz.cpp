// Feeds arbitrary bytes to the session's record readers and the packet
// classifier.  The first byte picks the reader and its options; the rest is
// the wire input, copied into a buffer of exactly its size so that any read
// past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "av_com/protocol/ZVSessionPacket.h"

namespace {

void QuietLog(const char*, size_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZVLog_SetConsoleHook(&QuietLog);
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const std::vector<uint8_t> wire(data + 1, data + size);
  const int width = (selector & 0x10) != 0 ? kZVNameWidthUTF8 : kZVNameWidthLocal;
  const bool utf8 = (selector & 0x20) != 0;
  switch (selector & 0x07) {
    case 0: {
      // A list of user records, read one after another as the list answer does.
      const bool fixed = (selector & 0x40) != 0;
      size_t position = 0;
      for (int n = 0; n < 64; ++n) {
        ZV_USERINFO user{};
        const size_t before = position;
        if (!SZVProtocolAM_ReadUserRecord(wire.data(), wire.size(), &position, &user, width, fixed, utf8)) break;
        if (position <= before || position > wire.size()) abort();
        if (user.szUserName[127] != 0 || user.szNickName[127] != 0) abort();
      }
      break;
    }
    case 1: {
      ZV_SROOM room{};
      const int taken = SZVProtocolAM_ReadRoomRecord(&room, wire.data(), wire.size(), width, utf8);
      if (taken < 0 || static_cast<size_t>(taken) > wire.size()) abort();
      if (room.szRoomName[width - 1] != 0 || room.szRoomNote[255] != 0) abort();
      break;
    }
    case 2: {
      ZV_MASTERINFO master{};
      SZVProtocolAM_ReadMasterRecord(&master, wire.data(), wire.size());
      if (master.szName[31] != 0 || master.szAddress[31] != 0) abort();
      break;
    }
    case 3: {
      ZV_FILESRVINFO server{};
      if (SZVProtocolAM_ReadFileSrvRecord(&server, wire.data(), wire.size()) != 0) {
        uint8_t back[kZVFileSrvWireSize];
        if (SZVProtocolAM_WriteFileSrvRecord(back, sizeof back, &server) != static_cast<int>(kZVFileSrvWireSize)) {
          abort();
        }
      }
      break;
    }
    default: {
      const ZVSessionPacketView v = ZVSessionPacket_Classify(wire.data(), wire.size());
      if (v.route != ZVPacketRoute::kDrop) {
        if (v.payload < wire.data() || v.payload + v.payload_length != wire.data() + wire.size()) abort();
      }
      break;
    }
  }
  return 0;
}
