// Room status word bits as enumerators.
#pragma once

#include <cstdint>

enum RoomBits : uint32_t {
  kRoomStartClass = 0x2,
  kRoomBanP2P = 0x10000000,
};
