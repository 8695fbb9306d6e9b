// The interface shared by the H.323 and the SIP call managers: thin adapters
// over external call libraries that the peer endpoint drives to hold calls
// with conference-room systems.
#pragma once

#include <cstdint>

#include "av_com/comHelper/ZVComBase.h"

class IZVAVFrameInterface_C;
class IZVCallManager;

// Kinds of a call, as the endpoint's connection records carry them.
inline constexpr int32_t kZVCallKindH323 = 5;
inline constexpr int32_t kZVCallKindSip = 6;

// A call token is a text of up to 127 characters.
inline constexpr int32_t kZVCallTokenSize = 128;

// Call statuses a manager passes to its status callback.
inline constexpr int32_t kZVCallEstablished = 0;
inline constexpr int32_t kZVCallIncoming = 1;
inline constexpr int32_t kZVCallEndedRemote = 2;
inline constexpr int32_t kZVCallEndedRefused = 3;
inline constexpr int32_t kZVCallManagerWorking = 4;
inline constexpr int32_t kZVCallManagerNotWorking = 5;
inline constexpr int32_t kZVCallEndedFailed = 6;
inline constexpr int32_t kZVCallEndedCleared = 7;
inline constexpr int32_t kZVCallEndedOther = 8;
inline constexpr int32_t kZVCallProgress = 100;
inline constexpr int32_t kZVCallLibraryLog = 200;
inline constexpr int32_t kZVCallH239SendAnswer = 201;
inline constexpr int32_t kZVCallH239RemoteStart = 202;
inline constexpr int32_t kZVCallH239RemoteStop = 203;
inline constexpr int32_t kZVCallContentChannelClosed = 204;
inline constexpr int32_t kZVCallVideoSendChannelOpen = 205;
inline constexpr int32_t kZVCallGatekeeperDiscovery = 300;
inline constexpr int32_t kZVCallRegistration = 301;

// Connection status values of the H.323 manager's record.
inline constexpr int32_t kZVH323ConEstablished = 0;
inline constexpr int32_t kZVH323ConIncoming = 1;
inline constexpr int32_t kZVH323ConEnded = 4;
inline constexpr int32_t kZVH323ConCalling = 100;
inline constexpr int32_t kZVH323ConHungUp = 255;
// Connection status values of the SIP manager's record.
inline constexpr int32_t kZVSipConIncoming = 1;
inline constexpr int32_t kZVSipConCalling = 2;
inline constexpr int32_t kZVSipConEstablished = 3;
inline constexpr int32_t kZVSipConEnded = 4;

// A manager's record of its one call.  Its address, cut to 32 bits, is the
// connection number the endpoint uses as the call's peer id.  Texts are
// always terminated.
struct CZVConnection {
  char token[kZVCallTokenSize];
  int32_t status;
  // The SIP manager keeps the caller's number here, the H.323 manager the
  // remote host name.
  char remote_number[128];
  char remote_address[130];
  // The text before '@' of an incoming caller, written by the endpoint.
  char remote_name[128];
};

// What a manager hands along with a media frame.  The token points at a
// terminated copy that lives only during the callback.
struct ZVCallMediaRecord {
  void* user;
  const char* token;
  int32_t content;
};

// Status callback: (manager, library handle or null, status, text 1, text 2,
// token, kind, user).  Texts are terminated and never null.
using ZVCallStatusCallback = void (*)(IZVCallManager* manager, void* library, int32_t status, const char* text1,
                                      const char* text2, const char* token, int32_t kind, void* user);
// Received video: a video packet (codec byte, 16-bit width, 16-bit height,
// frame type, coded data) of length bytes, and three values of the library.
// The user is record->user.
using ZVCallVideoCallback = void (*)(IZVCallManager* manager, int32_t value, const uint8_t* data, int32_t length,
                                     int32_t v1, int32_t v2, int32_t v3, int32_t kind, const ZVCallMediaRecord* record);
// Received audio of the given PCM format flag.  The user is record->user.
using ZVCallAudioCallback = void (*)(IZVCallManager* manager, int32_t value, const uint8_t* data, int32_t length,
                                     uint32_t codec_flag, int32_t kind, const ZVCallMediaRecord* record);
// Asked whether a media format may be used: 1 yes.
using ZVCallVerifyCallback = int32_t (*)(IZVCallManager* manager, int32_t kind, const char* format, void* user);

// Slot order is fixed; one test pins it.  Threads: the endpoint calls from
// its own threads; callbacks arrive on the manager's or the library's
// threads and never while the manager holds its own lock.
class IZVCallManager : public IZVComObject {
 public:
  virtual void SetConnectionStatusCallback(ZVCallStatusCallback callback, void* user) = 0;
  virtual void SetVideoDataCallback(ZVCallVideoCallback callback, void* user) = 0;
  virtual void SetAudioDataCallback(ZVCallAudioCallback callback, void* user) = 0;
  virtual void SetVerifyMediaFormatCallback(ZVCallVerifyCallback callback, void* user) = 0;
  // True when the library was loaded and started.
  virtual bool StartManager(uint8_t flag) = 0;
  // Stops and unloads the library; no callback arrives after it returns.
  virtual void StopManager() = 0;
  virtual void SetMaxBandwidth(int32_t kbps) = 0;
  virtual void EnableH263(int32_t flag) = 0;
  virtual void EnableH264(int32_t flag) = 0;
  virtual void EnableH239(int32_t flag) = 0;
  virtual void SetVideoFromat(int32_t width, int32_t height, int32_t value, int32_t bandwidth, int32_t fps) = 0;
  virtual void SetH239VideoFromat(int32_t width, int32_t height, int32_t value, int32_t bandwidth, int32_t fps) = 0;
  virtual void SetRemoteDeviceType(int32_t type) = 0;
  // 0 placed (token written to out_token, 128 bytes, when given), -1 failed.
  virtual int32_t Call(const char* destination, char* out_token, uint8_t by_address) = 0;
  virtual bool HangUp(const char* token) = 0;
  virtual bool HangUpCurrent() = 0;
  virtual bool AcceptCall(const char* token) = 0;
  virtual bool RefuseCall(const char* token) = 0;
  virtual int32_t StartH239Send(const char* token) = 0;
  virtual int32_t StopH239Send(const char* token) = 0;
  virtual bool IsH239SendingToRemote(const char* token) = 0;
  virtual bool IsRemoteSupportH239(const char* token) = 0;
  virtual bool IsRcvingH239ContentFromRemote(const char* token) = 0;
  virtual uint32_t TimeToDetectH239Status() = 0;
  virtual bool GetRemoteMaxRxVideoSize(const char* token, int32_t* width, int32_t* height) = 0;
  // A text owned by the manager, valid until the next call of this
  // operation, or null.
  virtual const char* GetCurVideoCodec(const char* token) = 0;
  virtual bool GetSendVideoSize(const char* token, int32_t* width, int32_t* height) = 0;
  virtual bool IsRemoteCanRcvVideoData(const char* token) = 0;
  // One DTMF tone per character.
  virtual bool SendUserInput(const char* token, const char* tones) = 0;
  virtual bool SendEncodeVideoData(const char* token, IZVAVFrameInterface_C* frame, int32_t reserved, int32_t content,
                                   uint8_t* out_key_frame_request) = 0;
  virtual bool SendAudioData(const char* token, IZVAVFrameInterface_C* frame) = 0;
  virtual bool StartGatekeeper(const char* server, const char* number, const char* user_name, const char* password,
                               int32_t flag) = 0;
  virtual void RemoveGatekeeper() = 0;
  virtual bool IsRemoteWantKeyFrame(const char* token) = 0;
  virtual void AskForKeyFrame(const char* token) = 0;
  virtual CZVConnection* GetConnectionID(const char* token) = 0;

 protected:
  ~IZVCallManager() = default;
};

// The connection number of a manager's record: its address cut to 32 bits.
inline uint32_t ZVCallConnectionNumber(const CZVConnection* connection) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(connection));
}
