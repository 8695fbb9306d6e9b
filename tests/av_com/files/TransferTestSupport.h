// Helpers shared by the file-transfer tests: a socket manager, a file-server
// record on loopback and reproducible file contents.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "av_com/comHelper/ZVComBase.h"
#include "av_com/net/IZVSocketManagerInterface.h"
#include "av_com/comHelper/ZVFileSrvInfo.h"

inline ZVComPtr<IZVSocketManagerInterface> MakeManager() {
  void* out = nullptr;
  CZVSocketManager_C_CreateInstance(nullptr, CLSID_ZVSocketManager, &out);
  return ZVComPtr<IZVSocketManagerInterface>::Adopt(static_cast<IZVSocketManagerInterface*>(out));
}

// Fills in the same kind of loopback record Rig builds by hand, with the port stored as given.
inline ZV_FILESRVINFO Record(uint32_t id, uint16_t port) {
  ZV_FILESRVINFO r;
  std::memset(&r, 0, sizeof(r));
  r.dwServerID = id;
  r.wPort = port;
  r.llAddress1 = inet_addr("127.0.0.1");
  return r;
}

// Deterministic: the same n and seed always give the same bytes. The seed is scrambled by a
// multiplication, then each byte is the top 8 bits of the next linear congruential step.
inline std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}
