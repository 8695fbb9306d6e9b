// The file-server record: where a file server listens, as the session's
// login and room answers name it and as the file-transfer modules connect
// to it.  It sits below both so that neither reaches into the other.
#pragma once

#include <cstddef>
#include <cstdint>

// A file server.  Addresses are in network order; ports in host order once
// the callers of the wire reader have swapped them.
struct ZV_FILESRVINFO {
  uint32_t dwServerID;
  uint64_t llAddress1;
  uint16_t wPort;
  uint64_t llAddress2;
  uint64_t llAddress3;
  uint64_t llAddress4;
  uint16_t wValue;
  char szAddress[128];
  uint16_t wPort2;
  char szNames[64];
};

static_assert(sizeof(ZV_FILESRVINFO) == 248);
static_assert(offsetof(ZV_FILESRVINFO, llAddress1) == 8);
static_assert(offsetof(ZV_FILESRVINFO, wPort) == 16);
static_assert(offsetof(ZV_FILESRVINFO, llAddress2) == 24);
static_assert(offsetof(ZV_FILESRVINFO, llAddress4) == 40);
static_assert(offsetof(ZV_FILESRVINFO, wValue) == 48);
static_assert(offsetof(ZV_FILESRVINFO, szAddress) == 50);
static_assert(offsetof(ZV_FILESRVINFO, wPort2) == 178);
static_assert(offsetof(ZV_FILESRVINFO, szNames) == 180);

// A zero-filled record; Free accepts null.
ZV_FILESRVINFO* ZV_FILESRVINFO_New();
void ZV_FILESRVINFO_Free(ZV_FILESRVINFO* server);
