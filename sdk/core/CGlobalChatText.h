// The bound on a received chat text.  A member may send a chat as long as
// a room packet carries (the local server relays about 4 MB); every client
// in the room would lay all of it out in its chat pane, one row, and the
// text shown is meant to be read.  So the core hands on at most
// kCGlobalChatMaxBytes of a received text, cut at a UTF-8 character
// boundary, and marks the frame (kZVChatFrameCut in IZVSDKFacade.h) so the
// window can say that the rest is not shown.  Sent chats are not bounded
// here: what the user typed is his own.
//
// Threads: pure functions, callable from any thread.
#pragma once

#include <cstddef>

// 16 KiB of UTF-8: about 8 pages of typed text, far more than a chat line,
// while laying it out in the pane stays a matter of milliseconds.
inline constexpr size_t kCGlobalChatMaxBytes = 16 * 1024;

// How many of the length bytes of text are handed on: length itself when it
// is at most limit, else the longest prefix of at most limit bytes that
// does not end inside a UTF-8 sequence (the continuation bytes of a
// character cut at the bound are left out with it).  Text that is not
// UTF-8 is cut at most 3 bytes before the bound.
[[nodiscard]] size_t CGlobal_ChatCutLength(const char* text, size_t length, size_t limit = kCGlobalChatMaxBytes);
