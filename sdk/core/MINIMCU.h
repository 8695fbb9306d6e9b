// The mini-MCU: lets a client act as a small conference unit for direct
// peer calls.  It starts the peer endpoint's listening, keeps the connected
// peers (its members), lays out the own video and the members' videos on a
// fixed canvas, tells the members the layout (method 59) and asks each for
// a video of its region's size, relays audio between the peers and, in MCU
// mode, passes the members' tutor packets of channel 43 on.  The refresh
// loop and the composition of the canvas exist as state only: nothing
// starts or feeds them.
//
// Threads: CreateMINIMCU and DestroyMINIMCU run on the SDK's thread, with
// the protocol object alive; the member events come from whoever follows
// the endpoint's connection events (the status thread), the canvas setter
// from the SDK's thread, the audio relay from the audio threads and the
// channel-43 handler from the session's receive workers.  The member list
// and the region list each have a lock; status events and sends run after
// the lists are copied, with no lock of the mini-MCU held.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "av_com/comHelper/ZVMutex.h"

struct CGlobal;
struct SZVProtocolAM;
struct ZV_EP_CONTEXT;

inline constexpr int32_t kMiniMCUCanvasWidth = 1920;
inline constexpr int32_t kMiniMCUCanvasHeight = 1080;
inline constexpr int32_t kMiniMCUFrameRate = 30;
inline constexpr int kMiniMCURegionSlots = 16;
// Layouts exist for one to four regions: the connection limits (3 members
// in MCU mode, 1 otherwise) never need more.
inline constexpr int kMiniMCUMaxRegions = 4;
inline constexpr int32_t kMiniMCUMaxAudioBlock = 2040;
// The in-room handler's owner id (its channel is kCGlobalChannelOtherMode).
inline constexpr int32_t kMiniMCUTutorOwner = 100;
// Words of what the mini-MCU sends.
inline constexpr uint32_t kMiniMCUAudioWord = 0x02140300;      // OR the flags (channel 3)
inline constexpr uint32_t kMiniMCUChannel43Word = 0x02142B00;  // direct head of a passed-on channel-43 packet
inline constexpr uint32_t kMiniMCUAskVideoWord = 0x02340E01;   // channel 14, parameter 1
// Status events it raises.
inline constexpr uint32_t kMiniMCUEventFloat = 28;
inline constexpr uint32_t kMiniMCUEventLayout = 1019;
// Method of the layout message.
inline constexpr int32_t kMiniMCULayoutMethod = 59;
// Source id of the own-video notice handed to the session's handlers.
inline constexpr uint32_t kMiniMCUMonitorSource = 0xFFFFFFF0u;

struct MINIMCURect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

struct MINIMCURegionEntry {
  uint32_t user_id;
  int32_t region;
  MINIMCURect rect;
  uint32_t last_request;  // tick of the last video ask
};

struct MINIMCU {
  uint8_t mcu = 0;  // 1: relay between up to three members
  CGlobal* global = nullptr;
  ZV_EP_CONTEXT* endpoint = nullptr;
  SZVProtocolAM* protocol = nullptr;
  uint32_t own_id = 0;  // the parameter block's HID

  ZVMutex member_lock;
  std::vector<uint32_t> members ZV_GUARDED_BY(member_lock);  // ascending

  ZVMutex layout_lock;
  MINIMCURect regions[kMiniMCURegionSlots] ZV_GUARDED_BY(layout_lock) = {};
  int32_t canvas_width ZV_GUARDED_BY(layout_lock) = kMiniMCUCanvasWidth;
  int32_t canvas_height ZV_GUARDED_BY(layout_lock) = kMiniMCUCanvasHeight;
  int32_t frame_rate ZV_GUARDED_BY(layout_lock) = kMiniMCUFrameRate;
  std::vector<uint8_t> canvas ZV_GUARDED_BY(layout_lock);  // planar 4:2:0
  void* canvas_user[2] ZV_GUARDED_BY(layout_lock) = {};
  std::vector<MINIMCURegionEntry> region_list ZV_GUARDED_BY(layout_lock);  // ascending by user id

  // The refresh loop's state; no path of this client starts the loop.
  std::atomic<uint8_t> running{0};
  // Set by MINIMCU_Detach: the handler is gone and the endpoint is no more
  // the mini-MCU's to touch.  SDK's thread only.
  bool detached = false;
};

// ---- Life (SDK's thread) ----

// Zeroed record on the session's endpoint; with mcu set the endpoint
// becomes a mini-MCU with room for three peers.  Starts the endpoint's
// listening and registers the channel-43 handler.  Null without an
// endpoint.
MINIMCU* CreateMINIMCU(CGlobal* global, SZVProtocolAM* protocol, uint8_t mcu);
// Unregisters the handler and gives the endpoint back its single call,
// while the protocol object is alive; a second call does nothing.
void MINIMCU_Detach(MINIMCU* mcu);
// Detaches (unless done already) and frees the record.  No receive worker
// may be inside the handler: detach first and free once the protocol
// object's workers have stopped, as CGlobal_Destroy does.  Null is ignored.
void DestroyMINIMCU(MINIMCU* mcu);

// ---- Members and layout ----

void MINIMCU_OnConnectionEstablished(MINIMCU* mcu, uint32_t member_id, uint8_t member_is_mcu);
void MINIMCU_OnConnectionHangup(MINIMCU* mcu, uint32_t member_id);
// MCU mode only: a new canvas (the canvas picture is made again).
void MINIMCU_SetCanvas(MINIMCU* mcu, int32_t width, int32_t height, int32_t frame_rate, void* user1, void* user2);
// The re-layout: event 28, regions, region list, video asks, event 1019
// and, in MCU mode, method 59 to every peer.
void MINIMCU_OnConnectionChanged(MINIMCU* mcu);

// ---- Media ----

// Relays one encoded audio block of source_id (0: the own user) to every
// peer but the source; in plain mode only the own audio.  A block over
// 2040 bytes is dropped with a log line.
void MINIMCU_RelayAudio(MINIMCU* mcu, const uint8_t* block, int32_t length, uint8_t flags, uint32_t source_id);
// The channel-43 handler (receive workers): in MCU mode a member's packet
// whose first byte is 0x22 and whose 32-bit value at byte 6 is 500 goes to
// every other member behind the direct head of kMiniMCUChannel43Word.
int MINIMCU_OnTutorData(uint32_t source_id, uint32_t channel_word, const uint8_t* data, uint32_t length, void* socket,
                        void* user);

// ---- The region maths and the layout bytes (pure) ----

// The regions of count (1 to 4) on a canvas; false (logged) for any other
// count.
bool MINIMCU_ComputeRegions(int count, int32_t width, int32_t height, MINIMCURect* out);
// Canvas width and height, the entry count, then per entry the user id, a
// zero byte and the rectangle as four 16-bit values.
std::vector<uint8_t> MINIMCU_LayoutBytes(int32_t width, int32_t height, const std::vector<MINIMCURegionEntry>& list);

// ---- The SDK core's side ----

// Hands an audio block to the record's mini-MCU (nothing without one).
void CGlobal_MiniMCURelayAudio(CGlobal* global, const uint8_t* packet, int32_t length, uint8_t flags,
                               uint32_t source_id);
// CGlobal_Destroy's two steps: detach the record's mini-MCU before the
// protocol object goes, free it after its workers have stopped.
void CGlobal_DetachMiniMCU(CGlobal* global);
void CGlobal_DestroyMiniMCU(CGlobal* global);
