/*
 * Allocates and frees file-server records through plain functions.
 */
#include "av_com/comHelper/ZVFileSrvInfo.h"

#include <new>

// The empty parentheses zero every field; nothrow gives null when memory runs out.
ZV_FILESRVINFO* ZV_FILESRVINFO_New() { return new (std::nothrow) ZV_FILESRVINFO(); }
void ZV_FILESRVINFO_Free(ZV_FILESRVINFO* server) { delete server; }
