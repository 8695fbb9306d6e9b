// The peer endpoint's side of H.323 and SIP calls: it creates the two call
// managers, places calls through them, passes media to and from them and
// turns their call events into endpoint connections, status events and
// in-room data.
//
// The endpoint reaches this glue through one ZVEPCallGlue record it owns,
// and the glue reaches the endpoint only through ZVEPCallHost: the handful
// of connection-list, event and in-room data operations it needs.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVComManagerInterface.h"
#include "av_com/endpoint/IZVCallManager.h"
#include "av_com/comHelper/ZVMutex.h"

// Status events the glue raises.
inline constexpr int32_t kZVEventCallRegistration = 1020;
inline constexpr int32_t kZVEventCallContentFormat = 1021;
inline constexpr int32_t kZVEventCallMainVideoUnusable = 1022;
inline constexpr int32_t kZVEventCallConnected = 1017;

// In-room channel words (channel in bits 8-15, parameter in bits 0-7).
inline constexpr uint32_t kZVChannelVideo = 2;
inline constexpr uint32_t kZVChannelAudio = 3;
inline constexpr uint32_t kZVChannelVideoCast = 8;
inline constexpr uint32_t kZVChannelMonitorVideo = 14;
inline constexpr uint32_t kZVChannelMiniMcu = 43;
// The video channel that carries H.239 content.
inline constexpr int32_t kZVContentVideoChannel = 110;

// Largest audio frame taken from a manager.
inline constexpr int32_t kZVCallMaxAudioFrame = 10112;
// Largest picture side taken from either direction.
inline constexpr int32_t kZVCallMaxVideoSide = 4096;
// Key-frame requests from the managers reach the session at most this often.
inline constexpr uint32_t kZVCallKeyFrameGapMs = 3001;

// The parameter byte of a video packet's command word for a video channel.
uint8_t ZVVideoChannelParameter(int32_t channel);

// One H.323 or SIP call as the endpoint's connection list holds it.
struct ZVEPCallRecord {
  uint32_t peer_id = 0;  // the manager's connection number
  uint32_t address = 0;  // IPv4 in network order; 0 for a call by number
  char nickname[128] = "";
  int32_t kind = 0;  // kZVCallKindH323 or kZVCallKindSip
  char token[kZVCallTokenSize] = "";
  int32_t call_state = 0;  // 1 ringing here, 2 calling out, 3 connected
  uint8_t remote_mini_mcu = 0;
};

// What the glue needs of the endpoint.  Any thread; the endpoint guards its
// list with its own (recursive) lock, and events are raised outside it.
class ZVEPCallHost {
 public:
  virtual ZVComManagerInterface* Registry() = 0;
  virtual int32_t GetState() = 0;
  virtual void SetState(int32_t state) = 0;
  // Adds the record (a new connection of kind 5 or 6); a record with the
  // same peer id leaves the list first and is freed, with no event and no
  // hang-up.
  virtual void AddCallRecord(const ZVEPCallRecord& record) = 0;
  // A copy of the record with that peer id; false when there is none.
  virtual bool FindCallRecord(uint32_t peer_id, ZVEPCallRecord* out) = 0;
  virtual void SetCallRecordState(uint32_t peer_id, int32_t call_state) = 0;
  // Copies of the kind 5 and 6 records (only that peer's when peer_id is not
  // 0), taken under the endpoint lock.
  virtual std::vector<ZVEPCallRecord> CallRecords(uint32_t peer_id) = 0;
  // The endpoint's disconnection by id: for kind 5 and 6 it hangs up the
  // token through ZV_EP_CallManagerHangUp.
  virtual void DisconnectConnectionByID(uint32_t peer_id, int32_t reason, bool notify) = 0;
  virtual int32_t GetConnectionCount() = 0;
  // The own user record's in-room bit (0x2).
  virtual bool IsUserInServerRoom() = 0;
  // Makes this side a peer session for a call-manager call: sender id kind
  // 2 with the own HID, own user id = HID, current room type 1 with room
  // status bit 0x400.
  virtual void EnterPeerSession() = 0;
  virtual uint32_t OwnHID() = 0;
  // Event 1015 (call offered or answered).
  virtual void NotifyCall(uint32_t peer_id, int32_t code, int32_t direction, uint32_t address, const char* nickname,
                          int32_t utf8, int32_t kind) = 0;
  virtual int32_t NotifyStatus(int32_t code, const uint8_t* data, int32_t length) = 0;
  // In-room data whose first 32-bit value is the source.
  virtual void DispatchTutorData(uint32_t channel_word, const uint8_t* payload, int32_t length) = 0;
  virtual void OnTutorData(uint32_t channel_word, uint32_t source, const uint8_t* data, int32_t length) = 0;
  // A key-frame request handed to the session as if from the server.
  virtual void InjectKeyFrameRequest() = 0;
  // Millisecond tick.
  virtual uint32_t Tick() = 0;

 protected:
  ~ZVEPCallHost() = default;
};

// The glue's state inside the endpoint.  Manager fields and the key-frame
// tick are guarded by mutex; nothing calls out while holding it.
struct ZVEPCallGlue {
  ZVEPCallHost* host = nullptr;
  ZVMutex mutex;
  // Held while a call is placed and recorded: a far side that answers before
  // the record exists would otherwise find no call and be hung up.  Status
  // handling takes it once before it looks.  Recursive: a library may report
  // on the placing thread itself.
  std::recursive_mutex placing;
  ZVComPtr<IZVCallManager> h323 ZV_GUARDED_BY(mutex);
  ZVComPtr<IZVCallManager> sip ZV_GUARDED_BY(mutex);
  char call_token[kZVCallTokenSize] = "";
  uint32_t key_frame_tick ZV_GUARDED_BY(mutex) = 0;
  // Which create function makes each kind; tests may put fakes here.
  ZVComCreateFn create_h323 = nullptr;
  ZVComCreateFn create_sip = nullptr;
};

ZVEPCallGlue* ZV_EP_CreateCallGlue(ZVEPCallHost* host);
// Stops and releases both managers, then frees the record.
void ZV_EP_DestroyCallGlue(ZVEPCallGlue* glue);

bool ZV_EP_CreateCallManager(ZVEPCallGlue* glue, int32_t kind);
bool ZV_EP_CreateH323Manager(ZVEPCallGlue* glue);
bool ZV_EP_CreateSipManager(ZVEPCallGlue* glue);
void ZV_EP_StopCallManager(ZVEPCallGlue* glue, int32_t kind);
// The manager of a kind (5 H.323, anything else SIP), or empty.
ZVComPtr<IZVCallManager> ZV_EP_GetCallManager(ZVEPCallGlue* glue, int32_t kind);

bool ZV_EP_H323StartGatekeeper(ZVEPCallGlue* glue, const char* server, const char* number, const char* user_name,
                               const char* password, int32_t flag);
bool ZV_EP_SipStartGatekeeper(ZVEPCallGlue* glue, const char* server, const char* number, const char* user_name,
                              const char* password, int32_t flag);
void ZV_EP_H323RemoveGatekeeper(ZVEPCallGlue* glue);
void ZV_EP_SipRemoveGatekeeper(ZVEPCallGlue* glue);

// The manager's Call result as a signed byte (0 or 31 placed); 0 without a
// manager of that kind.
int8_t ZV_EP_CallH323SIP(ZVEPCallGlue* glue, const char* destination, int32_t kind);
int8_t ZV_EP_CallH323(ZVEPCallGlue* glue, const char* destination);
int8_t ZV_EP_CallSip(ZVEPCallGlue* glue, const char* destination);
void AddH323AsZVConnection(ZVEPCallGlue* glue, uint32_t number, const char* name, const char* token, uint32_t address,
                           int32_t kind, int32_t state);

void ZV_EP_SetMaxBandwidth(ZVEPCallGlue* glue, int32_t value);
void ZV_EP_SetH323SipVideoFromat(ZVEPCallGlue* glue, int32_t width, int32_t height, int32_t value, int32_t bandwidth,
                                 int32_t fps);
void ZV_EP_SetH323SipH239VideoFromat(ZVEPCallGlue* glue, int32_t width, int32_t height, int32_t value,
                                     int32_t bandwidth, int32_t fps);

// The H.323 manager when a kind-5 record exists, else the SIP manager when
// a kind-6 record exists, else empty; the record's token goes to out_token
// (128 bytes, empty when none).
ZVComPtr<IZVCallManager> ZV_EP_GetCallManagerInCall(ZVEPCallGlue* glue, char* out_token);
int32_t ZV_EP_StartH239Send(ZVEPCallGlue* glue);
int32_t ZV_EP_StopH239Send(ZVEPCallGlue* glue);
int32_t ZV_EP_SendUserInput(ZVEPCallGlue* glue, const char* tones);
bool ZV_EP_AskForKeyFrame(ZVEPCallGlue* glue);

// Media from the session to the calls: one record (peer_id) or all (0).
// Video packets: command word, 32-bit source, codec byte, 16-bit width at 9,
// 16-bit height at 11, coded picture from 13.  Audio packets: command word,
// 32-bit source, format index in the high nibble of byte 8, count n at 9,
// 16-bit frame length L at 10, n frames from 12.
void ZV_EP_SendMediaToCallManager(ZVEPCallGlue* glue, uint32_t peer_id, const uint8_t* packet, int32_t length,
                                  bool video);

// The endpoint's hang-up and answer of a kind 5 or 6 record's call.
bool ZV_EP_CallManagerHangUp(ZVEPCallGlue* glue, int32_t kind, const char* token);
bool ZV_EP_CallManagerAnswer(ZVEPCallGlue* glue, int32_t kind, const char* token, bool accept);

// The callbacks given to the managers (user = the glue).
void ZV_EP_OnConnectionStatusCB(IZVCallManager* manager, void* library, int32_t status, const char* text1,
                                const char* text2, const char* token, int32_t kind, void* user);
void ZV_EP_OnCallVideoData(IZVCallManager* manager, int32_t value, const uint8_t* data, int32_t length, int32_t v1,
                           int32_t v2, int32_t v3, int32_t kind, const ZVCallMediaRecord* record);
void ZV_EP_OnCallAudioData(IZVCallManager* manager, int32_t value, const uint8_t* data, int32_t length,
                           uint32_t codec_flag, int32_t kind, const ZVCallMediaRecord* record);
int32_t ZV_EP_OnVerifyMediaFormat(IZVCallManager* manager, int32_t kind, const char* format, void* user);
