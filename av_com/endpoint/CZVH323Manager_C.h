// The "H323 Call Manager" component: the call-manager interface over the
// external H.323 library "libzVH323Dll.so", with H.239 content and
// gatekeeper registration.  It holds at most one call.  The library's call
// events go through a worker thread, so the endpoint handles them on one
// thread in arrival order.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "av_com/comHelper/CZVAsyncWorker_C.h"
#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVComManagerInterface.h"
#include "av_com/endpoint/IZVCallManager.h"
#include "av_com/endpoint/ZVCallLibrary.h"
#include "av_com/endpoint/ZVCallLibraryApi.h"
#include "av_com/comHelper/ZVMutex.h"

inline constexpr const char* kZVH323LibraryName = "libzVH323Dll.so";

// Codec kinds of a video channel.
inline constexpr int32_t kZVH323CodecUnknown = 0;
inline constexpr int32_t kZVH323CodecH264 = 1;
inline constexpr int32_t kZVH323CodecH263 = 2;
inline constexpr int32_t kZVH323CodecH261 = 4;

// Video types the library knows.
inline constexpr int32_t kZVH323VideoMain = 0;
inline constexpr int32_t kZVH323VideoContent = 1;

// Kind of a codec text: 4 "H.261", else 2 "H.263", else 1 "H.264", else 0.
int32_t ZVH323CodecKind(const char* text);
// Log name of a codec kind.
const char* ZVH323CodecName(int32_t kind);

// Threads: the endpoint calls the operations from its threads; the library
// calls the callbacks from its own; every status other than 4 and 5 is
// handled on the worker thread.  Fields are guarded by one lock, never held
// while the library or a callback runs.
class CZVH323Manager_C final : public ZVComponent<CZVH323Manager_C, IZVCallManager> {
 public:
  explicit CZVH323Manager_C(ZVComManagerInterface* registry);
  ~CZVH323Manager_C();
  CZVH323Manager_C(const CZVH323Manager_C&) = delete;
  CZVH323Manager_C& operator=(const CZVH323Manager_C&) = delete;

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

  struct ChannelInfo {
    int32_t width;
    int32_t height;
    int32_t max_bitrate;
    int32_t codec_kind;
    int32_t send_width;
    int32_t send_height;
    int32_t send_codec_kind;
  };
  struct Functions {
    ZVH323CreateEndpointFn create_endpoint;
    ZVH323DestroyEndpointFn destroy_endpoint;
    ZVH323InitEndpointFn init_endpoint;
    ZVH323SetRemoteDeviceTypeFn set_remote_device_type;
    ZVH323SetBindIPFn set_bind_ip;
    ZVH323Call2Fn call2;
    ZVH323CallFn call;
    ZVH323TokenFn hang_up;
    ZVH323TokenResultFn answer_call;
    ZVH323TokenResultFn refuse;
    ZVH323AddRawDataFn add_raw_data;
    ZVH323AddRawData2Fn add_raw_data_2;
    ZVH323SetVideoCallbackFn set_video_callback;
    ZVH323SetAudioCallbackFn set_audio_callback;
    ZVH323SetStatusCallbackFn set_status_callback;
    ZVH323SetFormatFn set_video_format2;
    ZVH323SetFormatFn set_h239_video_format;
    ZVH323SetValueFn set_max_bandwidth;
    ZVH323SetValueFn enable_h263;
    ZVH323SetValueFn enable_h264;
    ZVH323SetValueFn enable_h239;
    ZVH323GetSendVideoSizeFn get_send_video_size;
    ZVH323SendUserInputFn send_user_input;
    ZVH323TokenByteFn start_h239_send;
    ZVH323TokenFn send_h239_send_indication;
    ZVH323TokenByteFn stop_h239_send;
    ZVH323TokenByteFn is_h239_sending;
    ZVH323TokenByteFn is_remote_support_h239;
    ZVH323GetRemoteMaxRxVideoSizeFn get_remote_max_rx_video_size;
    ZVH323TokenByteFn is_remote_want_key_frame;
    ZVH323GetCurVideoCodecFn get_cur_video_codec;
    ZVH323TokenFn ask_for_key_frame;
    ZVH323StartGatekeeperFn start_gatekeeper;
    ZVH323RemoveGatekeeperFn remove_gatekeeper;
  };

  static void OnLibraryStatus(int32_t value, int32_t status, const char* text1, const char* text2, const char* token,
                              void* user);
  static void OnLibraryVideo(int32_t value, const uint8_t* data, int32_t length, int32_t codec_id, int32_t width,
                             int32_t height, const ZVCallMediaRecord* record);
  static void OnLibraryAudio(int32_t value, const uint8_t* data, int32_t length, uint32_t codec_flag,
                             const ZVCallMediaRecord* record);
  static void OnWorkerItem(void* item, void* user);
  // One library status on its way to the endpoint's status callback.
  struct StatusCall {
    int32_t value;
    int32_t status;
    char t1[256];  // the first text, bounded; an action may replace it
    const char* text2;
    const char* token;
    bool has_callback;  // an endpoint was listening when the status came
  };
  // One row of the status table: the status, its name and the manager's
  // action (false: pass nothing on).
  struct StatusRow {
    int32_t status;
    const char* name;
    bool (CZVH323Manager_C::*action)(StatusCall& call);
  };
  // The row of a status, or null for a status the table lacks.
  static const StatusRow* FindStatusRow(int32_t status);
  // The rows' actions, on the status worker's thread.
  bool OnCallEstablished(StatusCall& call);
  bool OnIncomingCall(StatusCall& call);
  bool OnCallEnded(StatusCall& call);
  bool OnManagerWorking(StatusCall& call);
  bool OnManagerNotWorking(StatusCall& call);
  bool OnLibraryLog(StatusCall& call);
  bool OnH239SendAnswer(StatusCall& call);
  bool OnH239RemoteStart(StatusCall& call);
  bool OnH239RemoteStop(StatusCall& call);
  bool OnContentChannelClosed(StatusCall& call);
  bool OnVideoSendChannelOpen(StatusCall& call);
  bool OnGatekeeperDiscovery(StatusCall& call);
  bool OnRegistration(StatusCall& call);
  void OnConnectionStatusCB(int32_t value, int32_t status, const char* text1, const char* text2, const char* token);
  void PassStatus(int32_t status, const char* text1, const char* text2, const char* token);
  void ReadChannelInfo(int32_t video_type);
  void ClearContentSendChannel();
  Functions Fns();
  void* Endpoint();
  uint32_t Now() const { return tick_.load()(); }

  ZVComManagerInterface* registry_;
  IZVAVFrameManagerInterface_C* frame_manager_;
  const int32_t kind_ = kZVCallKindH323;
  std::atomic<bool> working_{false};
  std::atomic<bool> library_up_{false};
  std::atomic<uint32_t (*)()> tick_;

  ZVMutex mutex_;  // guards every field below
  int32_t call_state_ ZV_GUARDED_BY(mutex_) = 0;
  CZVConnection connection_ ZV_GUARDED_BY(mutex_){};
  uint8_t sending_to_remote_ ZV_GUARDED_BY(mutex_) = 0;
  uint8_t receiving_content_ ZV_GUARDED_BY(mutex_) = 0;
  uint8_t request_pending_ ZV_GUARDED_BY(mutex_) = 0;
  uint32_t request_tick_ ZV_GUARDED_BY(mutex_) = 0;
  uint32_t last_indication_tick_ ZV_GUARDED_BY(mutex_) = 0;
  char log_buffer_[2][1024] ZV_GUARDED_BY(mutex_) = {};
  ChannelInfo main_ ZV_GUARDED_BY(mutex_){};
  ChannelInfo content_ ZV_GUARDED_BY(mutex_){};
  uint32_t main_open_tick_ ZV_GUARDED_BY(mutex_) = 0;
  ZVCallStatusCallback status_cb_ ZV_GUARDED_BY(mutex_) = nullptr;
  void* status_user_ ZV_GUARDED_BY(mutex_) = nullptr;
  ZVCallVideoCallback video_cb_ ZV_GUARDED_BY(mutex_) = nullptr;
  void* video_user_ ZV_GUARDED_BY(mutex_) = nullptr;
  ZVCallAudioCallback audio_cb_ ZV_GUARDED_BY(mutex_) = nullptr;
  void* audio_user_ ZV_GUARDED_BY(mutex_) = nullptr;
  ZVCallVerifyCallback verify_cb_ ZV_GUARDED_BY(mutex_) = nullptr;
  void* verify_user_ ZV_GUARDED_BY(mutex_) = nullptr;
  void* endpoint_ ZV_GUARDED_BY(mutex_) = nullptr;
  Functions fns_ ZV_GUARDED_BY(mutex_){};
  char codec_text_[128] ZV_GUARDED_BY(mutex_) = "";

  CZVAsyncWorker_C* worker_ = nullptr;
  ZVCallLibrary library_;
};

ZVHRESULT CZVH323Manager_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVH323Manager_C_GetComObjInfo();
