// Video receive: one remote video object (CZVVideoDecAndDisplay) per remote
// video view of the application, kept in the record's remote video array.
// Each couples a video decode handle with a display that draws into the
// view.  The facade creates an object for each remote view it makes; the
// core's binding (CGlobalVideoRcv.h) binds a free one to a (user, channel)
// when that user's video starts arriving, hands every received video
// packet in and unbinds the object when viewing stops; this module
// decodes, shows, records and asks the sender for key frames.
//
// An object's index in the array is the remote view index; its key is
// channel << 32 | user id (0 while unbound).
//
// Threads: packets arrive on the session's receive workers; decoding and drawing run on each object's decode thread;
// creation, binding, rectangles and the switches come from the main thread
// and the SDK threads.  The remote video lock guards the array and every
// object's binding: it is held by every lookup, by creation, binding,
// unbinding and the whole-array walks, so nothing looks up an object while
// it is appended or destroyed.  Sends and recording run after it is let go.
// None of these may be called on a decode thread (from a picture), since
// unbinding joins that thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "av_com/comHelper/ZVComBase.h"

struct CGlobal;
struct CZVVideoDec_C;
struct CZVVideoDisplay;
struct ZVVideoCodecParam;
class IZVAVFrameInterface_C;

// Inner command word of a key-frame request.
inline constexpr uint32_t kRVideoAskKeyFrame = 0x0221520B;
// The combined stream's user id (-16): its requests go to the server.
inline constexpr uint32_t kRVideoCombinedUser = 0xFFFFFFF0u;
// A lookup on a channel at most this tries channel + 16, then + 32.
inline constexpr int32_t kRVideoAliasMaxChannel = 15;
// The decode handle's output colour space.
inline constexpr uint32_t kRVideoOutFormat = 0x4;

struct CZVVideoDecAndDisplay {
  CGlobal* global = nullptr;
  uint32_t user_id = 0;                // guarded by the remote video lock; 0 when unbound
  int32_t channel = 0;                 // guarded by the remote video lock
  CZVVideoDec_C* decoder = nullptr;    // owned
  CZVVideoDisplay* display = nullptr;  // owned, or none
  std::atomic<uint8_t> drawing_enabled{1};
};

// ---- One object ----

// An unbound object with its decode handle (buffering delay from the
// record's VideoDecodeBuffer) and, with a render class id, its display;
// null (logged) when either cannot be made.
CZVVideoDecAndDisplay* CZVVideoDecAndDisplay_Create(CGlobal* global, const GUID* render_clsid, void* view,
                                                    int32_t window_index);
// Stops and frees the handle and the display, then the object; null ignored.
void CZVVideoDecAndDisplay_Destroy(CZVVideoDecAndDisplay* object);
// Stops decoding and closes the renderers (drawing is off meanwhile); the
// next bound stream opens them again at its own size.  Under the remote
// video lock.
void CZVVideoDecAndDisplay_Stop(CZVVideoDecAndDisplay* object);
// The decode handle's picture callback (decode thread).
void CZVVideoDecAndDisplay_OnPicture(const ZVVideoCodecParam* param, IZVAVFrameInterface_C* picture, uint32_t user_id,
                                     int32_t channel, void* user);

// ---- The record's remote video array ----

// Appends a new unbound object; its index, or -1.  The facade passes the
// renderer's class id ("iOS OpenGL Video Render") and window 0.
int32_t CGlobal_RVideoCreate(CGlobal* global, const GUID* render_clsid, void* view, int32_t window_index);
// The object bound to (user, channel); when none and the channel is at most
// 15, the one bound to channel + 16, then + 32, which *channel then names.
// -1 when none.
int32_t CGlobal_RVideoFindIndex(CGlobal* global, uint32_t user_id, int32_t* channel);
// The first object bound to the user; -1 for none or user id 0.
int32_t CGlobal_RVideoFindUser(CGlobal* global, uint32_t user_id);
bool CGlobal_RVideoGetUserFromIndex(CGlobal* global, int32_t index, uint32_t* user_id, int32_t* channel);
// The first unbound object, or -1.
int32_t CGlobal_RVideoFindFree(CGlobal* global);
bool CGlobal_RVideoIsDecoding(CGlobal* global, int32_t index);
// Binds the object and starts decoding (statistics and key-frame state
// start afresh); false without an object or when the decoder cannot start.
bool CGlobal_RVideoBindUser(CGlobal* global, int32_t index, uint32_t user_id, int32_t channel);
void CGlobal_RVideoUnbind(CGlobal* global, int32_t index);
// One video packet (from the codec byte on) for the object at index:
// decoded, a raised key-frame request sent to the bound sender, recorded
// when the meeting is.  Receive workers.
void CGlobal_RVideoOnRcvData(CGlobal* global, int32_t index, const uint8_t* packet, int32_t length);
// Window 0's rectangle of the object's display.
void CGlobal_RVideoSetDisplayRect(CGlobal* global, int32_t index, uint8_t keep_aspect, int32_t left, int32_t top,
                                  int32_t right, int32_t bottom);
// View of window 0 of the object's display (null without one).
void* CGlobal_RVideoGetView(CGlobal* global, int32_t index);
// View of a window of the object bound to (user, channel), or null.
void* CGlobal_RVideoGetFromUser(CGlobal* global, uint32_t user_id, int32_t channel, int32_t window_index);
// The key of the first object whose display shows the view; 0 when none.
uint64_t CGlobal_RVideoGetUserFromView(CGlobal* global, void* view);
// Drawing into window 0 of every object's display on (1) or off (0).
void CGlobal_RVideoEnableRender(CGlobal* global, int32_t on);
// Unbinds every object.
void CGlobal_RVideoStopAll(CGlobal* global);
// Destroys every object and empties the array (CGlobal_Destroy).
void CGlobal_RVideoDestroyAll(CGlobal* global);
// Loss percentage of the first object bound to the combined stream; 0 when
// none.
int32_t CGlobal_RVideoGetMCULoss(CGlobal* global);
// Sends a key-frame request for (user, channel): relayed to the user, or in
// the server's form for the combined stream.
void CGlobal_RVideoAskKeyFrame(CGlobal* global, uint32_t user_id, int32_t channel);
// The object at index (tests; under no lock, so only while nothing else
// changes the array).
CZVVideoDecAndDisplay* CGlobal_RVideoAt(CGlobal* global, int32_t index);
