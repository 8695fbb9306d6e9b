// The network transports the facade may switch: video (the own user
// record's and the parameter block's), audio and screen, each for sending
// and receiving.  Kind 0 all, 1 video, 2 audio, 3 screen.  A changed
// receive transport is told to the room server.
//
// Threads: the facade's thread; values are written under the session lock.
#pragma once

#include <cstdint>

struct CGlobal;

void CGlobal_SetNetSendProtocol(CGlobal* global, int32_t kind, int32_t value);
void CGlobal_SetNetRcvProtocol(CGlobal* global, int32_t kind, int32_t value);
// Kind 0 or 1 the video value, 2 audio, 3 screen; any other kind -1.
[[nodiscard]] int32_t CGlobal_GetNetSendProtocol(CGlobal* global, int32_t kind);
[[nodiscard]] int32_t CGlobal_GetNetRcvProtocol(CGlobal* global, int32_t kind);
