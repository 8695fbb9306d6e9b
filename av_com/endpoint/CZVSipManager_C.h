// The "Sip Call Manager" component: the call-manager interface over the
// external SIP library "libzvsip.so".  It holds at most one call, keeps its
// token and state, maps the library's events to the common call statuses and
// reports the H.239 operations as unsupported.
#pragma once

#include <cstdint>
#include <mutex>

#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVComManagerInterface.h"
#include "av_com/endpoint/IZVCallManager.h"
#include "av_com/endpoint/ZVCallLibrary.h"
#include "av_com/endpoint/ZVCallLibraryApi.h"
#include "av_com/comHelper/ZVMutex.h"

inline constexpr const char* kZVSipLibraryName = "libzvsip.so";

// Codec kinds of the remote video information.
inline constexpr int32_t kZVSipCodecH264 = 1;
inline constexpr int32_t kZVSipCodecH263 = 2;
inline constexpr int32_t kZVSipCodecH261 = 4;
inline constexpr int32_t kZVSipCodecH2631998 = 8;

// Threads: the endpoint calls the operations from its threads; the library
// calls the three callbacks from its own.  Fields are guarded by one lock,
// never held while the library or a callback runs.
class CZVSipManager_C final : public ZVComponent<CZVSipManager_C, IZVCallManager> {
 public:
  explicit CZVSipManager_C(ZVComManagerInterface* registry);
  ~CZVSipManager_C();
  CZVSipManager_C(const CZVSipManager_C&) = delete;
  CZVSipManager_C& operator=(const CZVSipManager_C&) = delete;

  void SetConnectionStatusCallback(ZVCallStatusCallback callback, void* user) override;
  void SetVideoDataCallback(ZVCallVideoCallback callback, void* user) override;
  void SetAudioDataCallback(ZVCallAudioCallback callback, void* user) override;
  void SetVerifyMediaFormatCallback(ZVCallVerifyCallback callback, void* user) override;
  bool StartManager(uint8_t flag) override;
  void StopManager() override;
  void SetMaxBandwidth(int32_t kbps) override;
  void EnableH263(int32_t flag) override;
  void EnableH264(int32_t flag) override;
  void EnableH239(int32_t flag) override;
  void SetVideoFromat(int32_t width, int32_t height, int32_t value, int32_t bandwidth, int32_t fps) override;
  void SetH239VideoFromat(int32_t width, int32_t height, int32_t value, int32_t bandwidth, int32_t fps) override;
  void SetRemoteDeviceType(int32_t type) override;
  int32_t Call(const char* destination, char* out_token, uint8_t by_address) override;
  bool HangUp(const char* token) override;
  bool HangUpCurrent() override;
  bool AcceptCall(const char* token) override;
  bool RefuseCall(const char* token) override;
  int32_t StartH239Send(const char* token) override;
  int32_t StopH239Send(const char* token) override;
  bool IsH239SendingToRemote(const char* token) override;
  bool IsRemoteSupportH239(const char* token) override;
  bool IsRcvingH239ContentFromRemote(const char* token) override;
  uint32_t TimeToDetectH239Status() override;
  bool GetRemoteMaxRxVideoSize(const char* token, int32_t* width, int32_t* height) override;
  const char* GetCurVideoCodec(const char* token) override;
  bool GetSendVideoSize(const char* token, int32_t* width, int32_t* height) override;
  bool IsRemoteCanRcvVideoData(const char* token) override;
  bool SendUserInput(const char* token, const char* tones) override;
  bool SendEncodeVideoData(const char* token, IZVAVFrameInterface_C* frame, int32_t reserved, int32_t content,
                           uint8_t* out_key_frame_request) override;
  bool SendAudioData(const char* token, IZVAVFrameInterface_C* frame) override;
  bool StartGatekeeper(const char* server, const char* number, const char* user_name, const char* password,
                       int32_t flag) override;
  void RemoveGatekeeper() override;
  bool IsRemoteWantKeyFrame(const char* token) override;
  void AskForKeyFrame(const char* token) override;
  CZVConnection* GetConnectionID(const char* token) override;

 private:
  friend struct EndpointTestHooks;

  struct Functions {
    ZVSipSetComInterfaceFn set_com_interface;
    ZVSipSetCallBackFn set_callback;
    ZVSipInitFn init;
    ZVSipStartFn start;
    ZVSipStopFn stop;
    ZVSipCallFn call;
    ZVSipAcceptFn accept;
    ZVSipRefuseFn refuse;
    ZVSipHangUpFn hang_up;
    ZVSipSendDtmfFn send_dtmf;
    ZVSipSendAudioDataFn send_audio;
    ZVSipAskKeyFrameFn ask_key_frame;
    ZVSipSendVideoDataFn send_video;
    ZVSipAddRegisterServerFn add_register_server;
    ZVSipRemoveRegisterServerFn remove_register_server;
    ZVSipGetRemoteSupportVideoInfoFn get_remote_video_info;
    ZVSipSetLocalSupportVideoInfoFn set_local_video_info;
    ZVSipEnableFn enable_h264;
    ZVSipEnableFn enable_h263;
    ZVSipIsRemoteAskKeyFrameFn is_remote_ask_key_frame;
    ZVSipSetProtocolTypeFn set_protocol_type;
  };

  static void OnLibraryStatus(const char* token, int32_t event, const char* number, const char* address, void* user);
  static void OnLibraryVideo(const char* token, int32_t value_a, int32_t content, const uint8_t* data, int32_t length,
                             int32_t value_b, int32_t value_c, void* user);
  static void OnLibraryAudio(const char* token, uint32_t codec_flag, const uint8_t* data, int32_t length, void* user);
  // One library event on its way to the endpoint's status callback.
  struct StatusCall {
    const char* token;
    int32_t event;
    const char* number;
    const char* address;
    char text[128];  // a text an action builds for the status it passes
  };
  // One row of the library event table: the event, its name, the
  // manager's action (false: pass nothing on) and the status passed to the
  // endpoint.
  struct EventRow {
    int32_t event;
    const char* name;
    bool (CZVSipManager_C::*action)(StatusCall& call);
    int32_t status;
  };
  // The row of a library event, or null for an event the table lacks.
  static const EventRow* FindEventRow(int32_t event);
  // The rows' actions, on the thread the library reports its events on.
  bool OnLibraryReady(StatusCall& call);
  bool PassUnchanged(StatusCall& call);
  bool OnIncomingCall(StatusCall& call);
  bool OnRemoteVideoInfo(StatusCall& call);
  bool OnCallAnswered(StatusCall& call);
  bool OnCallEnded(StatusCall& call);
  bool OnRegistrationFailed(StatusCall& call);
  bool OnRegistrationResult(StatusCall& call);
  void HandleStatus(const char* token, int32_t event, const char* number, const char* address);
  void ReadRemoteVideoInfo();
  void PassStatus(int32_t status, const char* number, const char* address, const char* token);
  Functions Fns();

  ZVComManagerInterface* registry_;
  IZVAVFrameManagerInterface_C* frame_manager_;
  std::atomic<bool> started_{false};
  std::atomic<bool> library_ready_{false};

  ZVMutex mutex_;  // guards every field below
  int32_t call_state_ ZV_GUARDED_BY(mutex_) = 0;
  CZVConnection connection_ ZV_GUARDED_BY(mutex_){};
  int32_t remote_width_ ZV_GUARDED_BY(mutex_) = 0;
  int32_t remote_height_ ZV_GUARDED_BY(mutex_) = 0;
  int32_t remote_width_copy_ ZV_GUARDED_BY(mutex_) = 0;
  int32_t remote_height_copy_ ZV_GUARDED_BY(mutex_) = 0;
  int32_t local_width_ ZV_GUARDED_BY(mutex_) = 0;
  int32_t local_height_ ZV_GUARDED_BY(mutex_) = 0;
  int32_t remote_bitrate_ ZV_GUARDED_BY(mutex_) = 0;
  int32_t codec_kind_ ZV_GUARDED_BY(mutex_) = 0;
  int32_t remote_profile_ ZV_GUARDED_BY(mutex_) = 0;
  int32_t remote_level_ ZV_GUARDED_BY(mutex_) = 0;
  char registrar_[256] ZV_GUARDED_BY(mutex_) = "";
  uint8_t registered_ ZV_GUARDED_BY(mutex_) = 0;
  ZVCallStatusCallback status_cb_ ZV_GUARDED_BY(mutex_) = nullptr;
  void* status_user_ ZV_GUARDED_BY(mutex_) = nullptr;
  ZVCallVideoCallback video_cb_ ZV_GUARDED_BY(mutex_) = nullptr;
  void* video_user_ ZV_GUARDED_BY(mutex_) = nullptr;
  ZVCallAudioCallback audio_cb_ ZV_GUARDED_BY(mutex_) = nullptr;
  void* audio_user_ ZV_GUARDED_BY(mutex_) = nullptr;
  Functions fns_ ZV_GUARDED_BY(mutex_){};
  char codec_text_[128] ZV_GUARDED_BY(mutex_) = "";

  ZVCallLibrary library_;
};

ZVHRESULT CZVSipManager_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVSipManager_C_GetComObjInfo();
