// The test-only control function both stand-in call libraries export beside
// the real surface, so tests can play the far side: how it answers, calls
// coming in, events and what the library was given.
#pragma once

#include <cstdint>

// op names an action or a question; a, b and n are its arguments; texts are
// written to out (out_size bytes, always terminated).  Returns the number
// asked for, or 1 for done and 0 for an unknown op.
//
// Both libraries:
//   "answer" n      how the far side answers a placed call (see each library)
//   "delay" n       milliseconds before the far side answers (default 20)
//   "incoming" a b  a call comes in from number/host a, address b; out = token
//   "wantkey" n     the far side asks for a key frame (1) or not (0)
//   "codec" a       codec text the far side reports
//   "count" a       a counter: "dtmf", "audio", "video", "hangup", "accept",
//                   "refuse", "keyframe", "register", "unregister", "calls",
//                   "indication"
//   "text" a        out = a recorded text: "dtmf", "register", "call",
//                   "local", "enable", "format", "h239format", "bandwidth"
//   "token"         out = the current call's token
// SIP only:
//   "event" n       raise library event n for the current call
//   "register" n    event raised after a registration (default 16)
// H.323 only:
//   "status" n a b  raise status n with texts a and b for the current call
//   "h239answer" n  answer to an H.239 send request (default 1)
//   "h239support" n whether the far side supports H.239 (default 1)
//   "gkresult" a    text 1 of the registration status 301 (default "1")
typedef int32_t (*ZvStandInControlFn)(const char* op, const char* a, const char* b, int32_t n, char* out,
                                      int32_t out_size);
