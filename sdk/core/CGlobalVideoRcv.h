// Remote video binding: which received stream goes to which remote video
// (decoder and display, CZVVideoDecAndDisplay.h).  The core keeps the list
// of streams this client asked for (the video user list), takes each
// packet of the video channels (2 and 80) from its own data dispatch,
// drops streams nobody asked for or wider than the receive width limit,
// binds a wanted stream to its remote video, or to a free one, and decodes
// the packet.  It unbinds when viewing stops, a stream ends, a user leaves
// or the meeting stops.
//
// The facade (IZVSDKFacade) is asked only for what the core cannot do: to
// make one more remote view when none is free and the application allows
// it (IsCanRcvNewVideo, CreateRVideoView), and to tell the application that
// a stream started or stopped on a view (OnStartRcvVideo, OnStopRcvVideo).
// Without a facade the record binds nothing: the data dispatch then hands
// video packets to its tutor forward like every other channel.
//
// A stream that ends is unbound on the main thread, from a message (2013)
// raised earlier on an engine thread, while the receive workers may
// already have seen the stream start again (a member who stops and starts
// his camera, a mould switched off and on).  So every entry of the list
// carries the generation it was taken in with (a number given anew each
// time, never twice), and whoever raises an end notes the list's
// generation mark of that moment (CGlobal_NoteEndRcvVideo); the end, when
// applied, takes the oldest note of its stream (ends of one stream are
// applied in the order raised) and leaves a stream that the list took in
// again since, with a newer generation, bound.
//
// Threads: packets arrive on the session's receive workers, several at a
// time; the list changes on the receive workers, the status threads and the
// main thread.  The list has a lock of its own; finding a remote video for
// a new stream and binding it are one step under the bind lock, so two
// workers never bind one free remote video.  Neither lock is held while
// the facade is called, so the facade may wait for the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "av_com/comHelper/ZVKeyedHash.h"
#include "av_com/comHelper/ZVMutex.h"

struct CGlobal;

// The list's wildcard channel: every channel of the user.
inline constexpr int32_t kCGlobalAnyVideoChannel = -1;
// Bit 16 of an ended stream's channel: its low byte names a mould that was
// removed, and every stream of that mould in the combined stream ends.
inline constexpr uint32_t kCGlobalEndRcvMouldFlag = 0x10000;
inline constexpr int32_t kCGlobalMouldStreams = 3;

// Generations run on in 31 bits, compared as serial numbers (a newer one
// is less than half the range ahead), so their wrap after two thousand
// million streams changes nothing.
inline constexpr uint32_t kCGlobalVideoGenerationMask = 0x7FFFFFFF;

// One entry of the video user list.
struct CGlobalVideoUser {
  uint64_t key = 0;  // channel << 32 | user
  uint32_t generation = 0;
};

// The record's share of the binding (CGlobal::video_rcv).
struct CGlobalVideoRcvState {
  ZVMutex users_lock;
  std::vector<CGlobalVideoUser> users ZV_GUARDED_BY(users_lock);  // in list order
  uint32_t generation ZV_GUARDED_BY(users_lock) = 0;              // the newest one given
  // Marks of ends raised and not yet applied, by stream (channel << 32 |
  // user), oldest first.  A member names the channels of his stops.
  std::unordered_map<uint64_t, std::deque<uint32_t>, ZVKeyedHasher> end_marks ZV_GUARDED_BY(users_lock);
  ZVMutex bind_lock;
  std::atomic<uint8_t> combine_stream{0};
};

// ---- The video user list (any thread) ----

// True when an entry holds the user on that channel or on the wildcard;
// with the wildcard, when any entry holds the user.
bool CGlobal_FindVideoUser(CGlobal* global, uint32_t user_id, int32_t channel);
// Appends (user, channel) unless already found.
void CGlobal_AddVideoUser(CGlobal* global, uint32_t user_id, int32_t channel);
// The wildcard removes every entry of the user; another channel the last
// equal entry.  Returns the list's generation mark after the removal, for
// the end of the stream that follows (CGlobal_EndRcvVideo).
uint32_t CGlobal_DelVideoUser(CGlobal* global, uint32_t user_id, int32_t channel);
// The newest generation given, for an end raised without a removal.
uint32_t CGlobal_VideoGenerationMark(CGlobal* global);
// An end of (user, channel) is raised with the list's mark of that moment;
// CGlobal_EndRcvVideo of the same stream takes it.  The marks of ends that
// never arrive go with the list (CGlobal_RemoveAllVideoUser), and a stream
// keeps its newest kCGlobalVideoEndMarks.
inline constexpr size_t kCGlobalVideoEndMarks = 32;
void CGlobal_NoteEndRcvVideo(CGlobal* global, uint32_t user_id, uint32_t channel, uint32_t mark);
void CGlobal_RemoveAllVideoUser(CGlobal* global);
// The entries as channel << 32 | user, in list order (tests, logs).
std::vector<uint64_t> CGlobal_VideoUsers(CGlobal* global);

// ---- Receiving (receive workers) ----

// A packet of a wanted stream that passed the receive gate: its video
// channel and the payload after the combined stream's header (a view into
// the packet).
struct CGlobalVideoPayload {
  int32_t channel = 0;
  std::span<const uint8_t> payload;
};

// One packet of video channel 2 or 80 from the data dispatch: the receive
// gate, then CGlobal_OnRcvVideoData with what passed.
void CGlobal_OnRcvVideoPacket(CGlobal* global, uint32_t source_id, uint16_t sub_command, const uint8_t* data,
                              uint32_t length);
// The receive gate: the channel from the combined stream's header or the
// sub-command, the wanted-stream test, then the width test, which refuses a
// too-wide stream at its sender.  nullopt when the packet goes no further;
// short packets are dropped with one log line.
std::optional<CGlobalVideoPayload> CGlobal_RcvVideoGate(CGlobal* global, uint32_t source_id, uint16_t sub_command,
                                                        const uint8_t* data, uint32_t length);
// 0 when the payload may be received, else its width (signed 16-bit at byte
// 1) above the record's receive width limit; nullopt when a limit is set
// and the payload is too short to hold the width.
std::optional<uint16_t> CGlobal_IsCanRcvVideoCheckSize(CGlobal* global, std::span<const uint8_t> payload);
// A wanted stream's payload: bound to its remote video (or a free one, or
// one more the facade makes), then decoded.  Nothing for length 0.
void CGlobal_OnRcvVideoData(CGlobal* global, const uint8_t* data, uint32_t length, uint32_t source_id, int32_t channel);

// ---- Viewing (main thread, and the status threads) ----

// Starts (the stream joins the list and the sender is asked) or stops
// (leaves the list, its remote video is unbound, the facade told with the
// index or -1, and the sender asked to stop) receiving a stream.
void CGlobal_ViewUserVideo(CGlobal* global, uint32_t user_id, int32_t channel, bool view);
// Stops every stream bound to a user other than 0, as CGlobal_ViewUserVideo.
void CGlobal_StopViewAllUserVideo(CGlobal* global);
// A stream ended (the list was already updated): its remote video is
// unbound and the facade told.  A channel with kCGlobalEndRcvMouldFlag ends
// the combined stream's streams of that mould.  With a note of the end
// (CGlobal_NoteEndRcvVideo), a stream the list took in again since it was
// raised is left bound, with one log line; without one, every stream
// named is unbound.
void CGlobal_EndRcvVideo(CGlobal* global, uint32_t user_id, uint32_t channel);
// A user left: every remote video bound to him is unbound, the facade told
// for each.
void CGlobal_StopUserRVideo(CGlobal* global, uint32_t user_id);
// The meeting stops: the list is emptied and every remote video unbound.
void CGlobal_StopAllRVideo(CGlobal* global);

// In a room that sends one combined stream, the combined stream always
// shows on remote video 0 and every other stream on 1.  The session layer
// keeps no such flag of the room yet; the room's answer (and tests) set it.
// Any thread.
void CGlobal_SetRoomCombineStream(CGlobal* global, bool on);
bool CGlobal_IsRoomCombineStream(CGlobal* global);

// Number of remote videos in the record's array.  Any thread.
int32_t CGlobal_RVideoCount(CGlobal* global);
