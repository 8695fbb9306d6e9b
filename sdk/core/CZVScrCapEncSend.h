// Screen casting: the screen control CZVScrCapEncSend shares the local
// screen.  A capture component (brought by the caller, made by class
// identifier) reports changed rectangles; the control encodes each with the
// screen encoder of the frame set's codec id (the record's screen codec
// table), packs them into screen packets behind a relay head and queues
// them for its send thread, which sends them to the room server by
// reliable UDP, to a direct peer by UDP, or on a TCP connection of its own.
// Also here: the group announces of a cast, remote control and tutoring
// commands, and the remote-control input that reaches the capture
// component only from the member granted control.
//
// Threads: the CGlobal_*Screen* operations come from the facade's thread,
// the receive workers (remote-control input) and the status thread (a
// kick-out stops the cast); the record's screen lock serialises them.  The
// frame callback runs on the capture component's thread and is the only
// user of the encoders; packets leave on the control's send thread.  Stop
// joins the send thread fully before the queue goes.  The CGlobal record
// must outlive the control; CGlobal_Destroy destroys it before the
// protocol object.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "av_com/comHelper/ZVComBase.h"
#include "av_com/video/IZVScreenCapInterface_C.h"

struct CGlobal;

// Inner command words (relayed) of screen casting.
inline constexpr uint32_t kScreenDataWord = 0x2040500;           // channel 5: a screen packet
inline constexpr uint32_t kScreenGroupCastStart = 0x2340A01;     // to the group, no payload
inline constexpr uint32_t kScreenGroupCastStop = 0x2340A00;      // to the group, no payload
inline constexpr uint32_t kScreenRemoteControlWord = 0x2341600;  // OR sub-command: 1 grants, 0 withdraws
inline constexpr uint32_t kScreenRemoteTutorWord = 0x2341A00;    // OR sub-command, then one byte
// Send modes of a cast.
inline constexpr int32_t kScreenModeDirect = 0;  // the server, or a direct peer address by UDP
inline constexpr int32_t kScreenModeUser = 1;
inline constexpr int32_t kScreenModeGroup = 2;
// Room beyond the rectangles' 24-bit pixels in a packet buffer.
inline constexpr uint32_t kScreenPacketSlack = 10240;
// Regions one packet can count.
inline constexpr size_t kScreenMaxRegions = 255;
// Pause before a packet is tried again on a remade TCP connection.
inline constexpr uint32_t kScreenTcpRetryMs = 10;

struct CZVScrCapEncSend;

// ---- The CGlobal operations (any thread, see above) ----

// Destroys an existing control and makes a new one around a capture
// component of the class; 1, or 0 (logged) when the component cannot be made.
int32_t CGlobal_CreateScreenControl(CGlobal* global, const GUID& capture_clsid);
// Stops and frees the control; nothing without one.
void CGlobal_DestroyScreenControl(CGlobal* global);
// Starts (or restarts) the cast in mode 0, 1 or 2 to target (user or group
// id); b, c, d and p go to the capture component unread.  1 when it runs.
int32_t CGlobal_StartCastScreen(CGlobal* global, int32_t mode, uint32_t target, int32_t b, uint8_t c, int32_t d1,
                                int32_t d2, void* p);
// Stops a running cast (an idle control stops its capture component again
// and forgets the direct address).
void CGlobal_StopCastScreen(CGlobal* global);
// The running flag of the control (0 without one).
uint8_t CGlobal_IsCastingScreen(CGlobal* global);
// The direct peer of mode 0: IPv4 address in network order in the low 32
// bits, port in host order.
void CGlobal_ScreenSetDirectIP(CGlobal* global, uint64_t address, uint16_t port);
// Hands the five values to the capture component's re-sync.
void CGlobal_ScreenRelastStatus(CGlobal* global, uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4,
                                uint32_t value5);
// Grants (1) or withdraws (0) remote control of the own screen; granting
// while another member holds control withdraws it from him first.
void CGlobal_ScreenSendRemoteControl(CGlobal* global, uint32_t user_id, uint8_t sub_command);
void CGlobal_ScreenSendRemoteTutor(CGlobal* global, uint32_t user_id, uint8_t sub_command, uint8_t operation);
// Remote-control input (channel 21) from source_id: the first byte is the
// type, the rest its data.  Reaches the capture component only from the
// member this client granted control to and only with the type byte
// present; anything else is dropped with a log line.
void CGlobal_ScreenRcvRemoteControl(CGlobal* global, uint32_t source_id, const uint8_t* data, uint32_t length);
// The member holding remote control of the own screen (0: none).
uint32_t CGlobal_ScreenRemoteControlHolder(CGlobal* global);

// ---- Internals, open for the tests ----

// One screen packet for the rectangles: the relay head of the mode with
// kScreenDataWord, the codec id, the first bitmap's header with the shared
// area's size, its palette, the region count and each region the encoder
// of the codec id wrote.  Rectangles without an encoder, with a bad bitmap
// or with nothing encoded are left out and not counted; empty when no
// region was written.  Capture thread.
std::vector<uint8_t> CZVScrCapEncSend_MakePacket(CZVScrCapEncSend* control, int32_t codec_id,
                                                 std::span<const ZVScreenRect> rects,
                                                 std::span<const ZVScreenBitmap> bitmaps, const ZVScreenRect& area);
// The frame callback handed to the capture component.
void CZVScrCapEncSend_OnCapture(const ZVScreenCapFrameSet* frames, void* user);
// The record's control (null without one).
CZVScrCapEncSend* CGlobal_ScreenControl(CGlobal* global);
