// The SDK core's session record, CGlobal, and its lifecycle: creation with
// the configuration files, the registration of the program's own
// components, the codec tables, the two forwards to the facade and the
// destruction with the configuration write-back.
//
// Threads: CGlobal_Create, CGlobal_RegisterStaticComponents,
// CGlobal_InitCodecTables, the setters and CGlobal_Destroy run on the thread
// that initialises the SDK (the main thread), the setters before the session
// starts.  After creation the record is shared by the main thread, the
// dispatcher thread, the protocol object's threads, the bandwidth control's
// thread and the media threads: fields those threads change are atomics or
// sit behind one of the record's locks, each declared beside what it
// guards: eight of its own (message posting, the web API table, the
// receivers, the data TCP sockets and their making, the screen cast, the
// video status queue, the remote videos) and those of its login and audio
// parts.  The session's parameter and status blocks are guarded by the
// session lock (ZVMStatus_SessionLock), which every reader and writer here
// takes.  The fields behind a lock name it (ZV_GUARDED_BY), which clang
// checks.
// Several records may live in one process; each owns its own objects.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/CZOvaPtrList_C.h"
#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/CZVMsgDispatcher_C.h"
#include "av_com/comHelper/ZVMutex.h"
#include "av_com/comHelper/ZVThreadAnnotations.h"
#include "av_com/comHelper/ZV_SMART_NET_BW_CTRL.h"
#include "sdk/core/CAudControl.h"
#include "sdk/core/CGlobalBoardErasures.h"
#include "sdk/core/CGlobalBoardStrokes.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/IZVSDKFacade.h"

// The session's and the document services' types stay behind the core:
// only their pointers are named here.
struct SZVProtocolAM;
struct ZVMParam;
struct ZVMStatus;
class ZVMtDownloadFile;
// The download manager's done callback (ZVMtDownloadFile.h).
using ZVDownloadDoneCallback = void (*)(const char* local_path, void* user, uint32_t type, const char* text);
class IZVAVFrameManagerInterface_C;
struct CGlobalHttpState;
struct CGlobalDirectoryState;
struct CGlobalVideoRcvState;
class CGlobalChatDelivery;
class CGlobalChatSeen;
class IZVSecretStore;
class IZVTCPSocketInterface;
class CZVFileUpload;
class CZVEWBData_C;
class CZVCRecord_C;
struct CZVScreenDec_C;
class IZVCoreSendSink;

inline constexpr size_t kCGlobalPathSize = 256;
inline constexpr int kCGlobalWebApiMax = 4;
inline constexpr size_t kCGlobalWebApiSize = 1024;
inline constexpr int kCGlobalAudioCodecCount = 5;
inline constexpr int kCGlobalCodecClsidCount = 11;

// tagSIZE of the video configuration.
struct tagSIZE {
  int32_t cx;
  int32_t cy;
};

// Settings of the local video channel 0 (aclient.dat [Format], each key with
// the channel number 0: VideoWidth0 ...).
struct SVIDCONFIG {
  tagSIZE size;                // VideoWidth%d, VideoHeight%d
  int32_t compression_style;   // VideoCompressionStyle%d
  int32_t quality;             // VideoQuality%d
  int32_t key_frame_interval;  // KeyFrameNum%d
  int32_t frame_rate;          // VideoFPS%d
  int32_t encode_mode;         // nEncMode%d
  int32_t bandwidth;           // VideoBandWidth%d
  uint8_t reserved1;
  uint8_t denoise;             // Denoise%d
  uint8_t deinterlace;         // DeInterlace%d
  char device_name[128];       // VideoName%d
  int32_t font_size;           // FontSize%d
  uint32_t font_color;         // FontColor%d
  char pan_protocol_name[64];  // PanProtocolName%d
  char serial_port_name[32];   // COMName%d
  int32_t reserved2;
  char pan_preset_name[32];  // PanPrevPosName%d, first part
  uint8_t ban_view;          // BanView%d
  uint8_t preview;           // Preview%d
  int32_t device_index;      // DeviceIndex%d
  int32_t video_input;       // VidInput%d
  int32_t channel;           // Channel%d
  uint8_t reserved3;
};

// One selectable voice codec.
struct AUDIO_CODEC_INDEX {
  int32_t index;
  int32_t codec_id;  // voice codec id
  uint32_t pcm_flag;
  char name[32];
  GUID clsid;
  int32_t bitrate;
};

// A video-status notice that waits in the record's queue for its user.
struct CGlobalVideoStatusNotice {
  uint32_t user_id;
  uint32_t dwVidCapStatus;
  uint32_t nMainVidCap;
  uint32_t nCapCount;
  uint32_t tick;  // arrival
};

// A gatekeeper of the directory; the three values come from its status.
struct CGlobalGatekeeper {
  int32_t id;
  char name[32];
  int32_t online;
  uint64_t value64;
  uint32_t value32;
};

// The chat receiver, made on the first chat packet.
struct CGlobalHtmlRcv {
  void (*callback)(I_ChatFrame* frame, void* user);
  void* user;
  ZVComManagerInterface* registry;
  I_ChatFrame frame;
};

// Status forward: the protocol's status callback plus the core's own answer.
using CGlobalStatusForward = int (*)(uint32_t code, void* data, uint32_t length, void* user, int32_t answer);
// Tutor forward: in-room data with channel and sub-command apart.
using CGlobalTutorForward = int (*)(uint32_t source_id, uint32_t channel, uint32_t sub_command, const uint8_t* data,
                                    uint32_t length, void* socket, void* user);
// Record hook (operation 0 is-recording, 1 write data, 2 add file).
using CGlobalRecordHook = int32_t (*)(int32_t operation, uint32_t tag, int32_t value2, const uint8_t* data,
                                      int32_t length, int32_t value3, int32_t value4, void* user);
// Upload result hook: result, local path, remote name, file type, display
// name, file size, user.
using CGlobalUploadHook = void (*)(int32_t result, const char* local_path, const char* remote_name, uint32_t type,
                                   const char* display_name, uint32_t size, void* user);

// The tutor forward's pseudo-channel for the core's own notices, and the
// notice that the directory's group lists were cleared.
inline constexpr uint32_t kCGlobalEventTutorNotice = 0xFFFE;
inline constexpr uint32_t kCGlobalNoticeGroupsCleared = 3;

// The room's modes and room-wide rights, in the order the room status word
// maps them.  Written by the facade's and the workers' threads.
struct CGlobalRoomFlags {
  std::atomic<uint8_t> AdminMode{0};
  std::atomic<uint8_t> SpeakFreeMode{0};
  std::atomic<uint8_t> GroupDiscussMode{0};
  std::atomic<uint8_t> VoiceStimulated{0};
  std::atomic<uint8_t> StartClass{0};
  std::atomic<uint8_t> status_bit_0x80{0};
  std::atomic<uint8_t> BanText{0};
  std::atomic<uint8_t> AllowRecord{0};
  std::atomic<uint8_t> AllowWB{0};
  std::atomic<uint8_t> BanP2P{0};
  std::atomic<uint8_t> BanSendFile{0};
  std::atomic<uint8_t> BanHandup{0};
  std::atomic<uint8_t> StuRcvTxt{0};
};

// The web API's signing settings of ZVSDKConfig.dat [Keys]: kept for the
// facade's web API client, never logged, wiped with the record.
struct CGlobalWebSignKeys {
  char prefix[16];  // WebSignPrefix, 11 characters
  char key[32];     // WebSignKey, 20 characters
};

struct CGlobal {
  IZVSDKFacade* facade = nullptr;                         // set by the facade after creation
  SZVProtocolAM* protocol = nullptr;                      // owned
  CZVMsgDispatcher_C* dispatcher = nullptr;               // owned; reach it through CGlobal_PostMessage
  ZVMParam* param = nullptr;                              // the protocol's parameter block
  ZVMStatus* status = nullptr;                            // the protocol's status block
  ZVComManagerInterface* registry = nullptr;              // one reference
  IZVAVFrameManagerInterface_C* frame_manager = nullptr;  // one reference
  ZVMtDownloadFile* downloader = nullptr;                 // owned
  CZVFileUpload* uploader = nullptr;                      // owned
  // The protocol's socket manager releases them.
  IZVTCPSocketInterface* data_tcp[2] ZV_GUARDED_BY(data_tcp_lock) = {};
  CZVEWBData_C* ewb_receiver ZV_GUARDED_BY(receiver_lock) = nullptr;       // owned, made on first use
  CZVScreenDec_C* screen_receiver ZV_GUARDED_BY(receiver_lock) = nullptr;  // owned, made on first use
  CGlobalHtmlRcv* html_receiver ZV_GUARDED_BY(receiver_lock) = nullptr;    // owned, made on first use
  CZVCRecord_C* recorder ZV_GUARDED_BY(receiver_lock) = nullptr;           // owned, made on first use
  CGlobalRecordHook record_hook ZV_GUARDED_BY(receiver_lock) = nullptr;
  void* record_hook_user ZV_GUARDED_BY(receiver_lock) = nullptr;
  CGlobalStatusForward status_forward = nullptr;
  void* status_forward_user = nullptr;
  CGlobalTutorForward tutor_forward = nullptr;
  void* tutor_forward_user = nullptr;
  std::atomic<uint8_t> alive{0};                   // 1 from creation until destruction begins
  char work_dir[kCGlobalPathSize] = {};            // ends with "/"
  char client_config_path[kCGlobalPathSize] = {};  // aclient.dat
  char net_config_path[kCGlobalPathSize] = {};     // netcfg.dat
  char skin_path[kCGlobalPathSize] = {};           // skin.dat
  char temp_dir[kCGlobalPathSize] = {};            // downloaded documents
  int32_t RcvVideoMaxSizeWidth = 0;                // receive size limit, 0 none
  float ui_scale_x = 1.0f;
  float ui_scale_y = 1.0f;
  char web_api[kCGlobalWebApiMax][kCGlobalWebApiSize] ZV_GUARDED_BY(web_api_lock) = {};
  int32_t web_api_count ZV_GUARDED_BY(web_api_lock) = 0;
  int32_t web_api_index ZV_GUARDED_BY(web_api_lock) = 0;
  const char* web_api_current ZV_GUARDED_BY(web_api_lock) = nullptr;
  uint8_t db_call_tested = 0;
  char* db_call_address = nullptr;  // owned (malloc)
  std::atomic<uint32_t> traffic_stamp{0};
  std::atomic<int32_t> traffic[4] = {};         // [1]: bytes sent by the screen and audio senders
  CZOvaPtrArray_C* video_enc_codecs = nullptr;  // owned, ZVCodecListEntry items (owned)
  CZOvaPtrArray_C* video_dec_codecs = nullptr;
  CZOvaPtrArray_C* audio_codecs = nullptr;
  CZOvaPtrArray_C* screen_codecs = nullptr;
  CZOvaPtrList_C* video_status_queue ZV_PT_GUARDED_BY(video_status_lock) = nullptr;  // owned
  CZVLocker_C* video_status_lock = nullptr;                                          // owned
  int32_t AEC = 0, NOC = 0, AGC = 0, DSV = 0;                                        // AudioEff
  int32_t play_device = 0;                                                           // WavePlayDevice
  int32_t record_device = 0;                                                         // WaveRecordDevice
  int32_t VocCap = 0;
  int32_t VocCmpMode = 0;  // 0..4 into audio_codec
  AUDIO_CODEC_INDEX audio_codec[kCGlobalAudioCodecCount] = {};
  SVIDCONFIG video_config = {};
  int32_t VideoDriver = 0;        // never negative
  uint32_t video_dev_status = 0;  // VideoDevStatus | 1 << VideoDriver
  uint8_t VerifyMSK = 0;
  uint8_t CompatibleMobileSystem = 0;
  int32_t RcvVideoMaxCount = 0;
  int32_t ImageCompressionStyle = 0, ImageQuality = 0, ImageFPS = 0;
  uint8_t SendScrBlockByBlock = 0;
  int32_t ScrKeySec = 0;
  uint8_t ScrCapLayered = 0, ImgCmpRate = 0;
  int32_t ImgRecmpQ = 0;
  uint8_t reserved_byte = 0;
  int32_t ScrBandWidth = 0;
  CGlobalRoomFlags room;
  CAudControl aud;
  int32_t VolumeTimes = 0;
  std::atomic<int16_t> audio_timer_level{0};
  std::atomic<uint32_t> audio_timer_source{0};
  std::atomic<int16_t> audio_timer_source_level{0};
  void* screen_cast ZV_GUARDED_BY(screen_lock) = nullptr;                        // CZVScrCapEncSend
  int32_t remote_control_value ZV_GUARDED_BY(screen_lock) = 0;                   // holder of remote control
  CZOvaPtrArray_C* local_capture_channels = nullptr;                             // owned
  CZOvaPtrArray_C* remote_videos ZV_PT_GUARDED_BY(remote_video_lock) = nullptr;  // owned
  void* remote_video_callbacks[2][2] = {};
  int32_t remote_video_value = 0;
  CZVLocker_C* remote_video_lock = nullptr;  // owned
  int32_t FileSendSpeed = 0;
  uint8_t DistributeByMulti = 0;
  CGlobalUploadHook upload_hook = nullptr;
  void* upload_hook_user = nullptr;
  GUID codec_clsid[kCGlobalCodecClsidCount] = {};  // [8] enc 3, [9] enc 0x10003, [10] dec 3
  std::atomic<int32_t> reconnecting{0};
  // Set when a reconnection has entered the room again; the room's
  // initialisation then gives the kept whiteboard back (CGlobalBoardReturn.h).
  std::atomic<bool> board_give_back{false};
  // While the board is being given back: what a member undoes or clears
  // meanwhile could be restored by another member's give-back
  // (CGlobal_EWB_CanReachRoom).
  std::atomic<bool> board_giving_back{false};
  // The room link was found down (the re-attach runs) and has not come
  // back nor been replaced by a new room entry.
  std::atomic<bool> link_down{false};
  // The user's strokes, for an undo of a whole drag.
  CGlobalBoardStrokes board_strokes;
  // The user's undos and clears that a lost link may have swallowed.
  CGlobalBoardErasures board_erasures;
  int32_t video_receive_mode = 0;
  uint8_t no_extra_ports = 0;
  int32_t H264Complex = 0, H264Profile = 0, H264Level = 0;
  int32_t H264DenoiseLevel720 = 0, H264DenoiseLevel1280 = 0, H264DenoiseLevel1920 = 0;
  int32_t VideoDecodeBuffer = 0, DisplayAsyncWidth = 0;
  CZOvaPtrArray_C* gatekeepers = nullptr;  // owned
  uint8_t usevpn = 0;
  char vpn_server[32] = {};
  int32_t vpn_port = 0;
  char vpn_user[128] = {};
  char vpn_password[128] = {};  // never logged, kept in the secret store
  std::atomic<uint32_t> last_voice_receive{0};
  std::atomic<uint32_t> last_voice_send{0};
  char* update_info = nullptr;  // owned (malloc)
  std::atomic<uint8_t> room_initialised{0};
  uint8_t web_proxy_on ZV_GUARDED_BY(web_api_lock) = 0;
  char web_proxy_host[256] ZV_GUARDED_BY(web_api_lock) = {};
  int32_t web_proxy_port ZV_GUARDED_BY(web_api_lock) = 0;
  char web_proxy_user[256] ZV_GUARDED_BY(web_api_lock) = {};
  char web_proxy_password[256] ZV_GUARDED_BY(web_api_lock) = {};
  void* mini_mcu = nullptr;                 // MINIMCU; nothing in this client creates it
  CZOvaPtrArray_C* groups = nullptr;        // owned, ZV_GROUPINFO items (owned)
  CZOvaPtrArray_C* user_groups = nullptr;   // owned, ZV_USERGROUP items (owned)
  ZV_SMART_NET_BW_CTRL* bw_ctrl = nullptr;  // owned
  std::atomic<uint8_t> upload_loss_query{0};
  std::atomic<uint8_t> download_loss_query{0};

  // ---- Beyond the session record's own fields ----
  CGlobalWebSignKeys web_sign = {};
  // Where remembered passwords live: the caller's store, or own_secrets.
  IZVSecretStore* secrets = nullptr;
  std::unique_ptr<IZVSecretStore> own_secrets;
  // The renderer's registration row, handed in by the facade's platform part.
  ZVComBuiltInProvider renderer = {};
  bool has_renderer = false;
  // Loss questions the bandwidth control has asked (a figure for logs and
  // tests: it shows the control's thread at work).
  std::atomic<uint32_t> bw_loss_queries{0};
  // Taken by CGlobal_PostMessage and by CGlobal_Destroy when it clears alive,
  // so no message is posted to a dispatcher that is being destroyed.
  ZVMutex post_lock;
  // Guards the web API address table (web_api, web_api_count,
  // web_api_index, web_api_current) and the web proxy fields: builders on
  // the callers' threads read them while the fail-over on the session timer
  // thread moves the position.
  ZVMutex web_api_lock;
  // The HTTP request layer's pending requests and clock (CGlobalHttp.h).
  std::unique_ptr<CGlobalHttpState> http;
  // ZVSDKConfig.dat [UMXAPI] UpdateURL, the update manifest; empty: none.
  char update_url[kCGlobalWebApiSize] = {};
  // Bytes of the login name the last login string gave, before its field cut
  // it (CGlobalNames.h); under the session lock.
  size_t login_name_bytes = 0;
  // Login state, reconnection back-off and the record's worker.
  CGlobalLoginFields login;
  // Takes the protocol object's place for every packet the core sends
  // (CGlobalSend.h); null in production.
  std::atomic<IZVCoreSendSink*> send_sink{nullptr};
  // Guards the making of the whiteboard, screen and chat receivers and the
  // recorder, and the record hook: several receive workers reach them.
  ZVMutex receiver_lock;
  // Guards the two data_tcp pointers (swapped, never used under it); the
  // second lock lets one thread at a time make data sockets.
  ZVMutex data_tcp_lock;
  ZVMutex data_tcp_create_lock;
  // The DB-call address test's worker (CGlobalDirectory.h).
  std::unique_ptr<CGlobalDirectoryState> directory;
  // Guards screen_cast and remote_control_value: the screen operations come
  // from the facade, the receive workers and the status thread
  // (CZVScrCapEncSend.h).
  ZVMutex screen_lock;
  // The remote video binding: the streams asked for and the bind step
  // (CGlobalVideoRcv.h).
  std::unique_ptr<CGlobalVideoRcvState> video_rcv;
  // Which of my chat lines reached the room (CGlobalChatDelivery.h).
  std::unique_ptr<CGlobalChatDelivery> chat_delivery;
  // The room's numbers of the chat lines taken in (CGlobalChatSeen.h).
  std::unique_ptr<CGlobalChatSeen> chat_seen;

  CGlobal();
  ~CGlobal();
  CGlobal(const CGlobal&) = delete;
  CGlobal& operator=(const CGlobal&) = delete;
};

// ---- Lifecycle (main thread) ----

// Builds the record: folders and configuration paths, registry with the
// built-in classes and the frame manager, protocol object, dispatcher, the
// configuration files, downloader, uploader, lists and the bandwidth
// control, which it starts.  work_dir and temp_dir come from the caller (the
// XDG configuration and cache folders); a missing temp_dir means the cache
// folder.  secrets holds the remembered passwords and must outlive the
// record; null gives the record a memory store of its own.  Null (one log
// line, nothing left running) when the registry, frame manager, protocol
// object or dispatcher cannot be made.
CGlobal* CGlobal_Create(const char* work_dir, const char* temp_dir, const char* skin_file,
                        IZVSecretStore* secrets = nullptr);
// Writes the configuration back, then takes everything apart, each thread
// joined before what it uses goes, and frees the record.  Null is ignored.
void CGlobal_Destroy(CGlobal* global);

// ---- Components and codecs (main thread, after CGlobal_Create) ----

// The renderer's row for CGlobal_RegisterStaticComponents; set before it.
void CGlobal_SetRendererComponent(CGlobal* global, const ZVComBuiltInProvider& renderer);
// Registers the program's own components with the registry's
// RegisterBuiltIn, in their fixed order, then the PCM codec.
void CGlobal_RegisterStaticComponents(CGlobal* global);
// The class identifiers of the program's own components in the order
// CGlobal_RegisterStaticComponents registers them (renderer included).
inline constexpr size_t kCGlobalStaticComponentCount = 12;
extern const GUID kCGlobalStaticComponents[kCGlobalStaticComponentCount];
// Builds the four codec tables; the facade's message object writes the
// three codec class identifiers (codec_clsid[8..10]) first.  A second call
// rebuilds them.
void CGlobal_InitCodecTables(CGlobal* global);

// ---- Forwards and callbacks (main thread, before the session starts) ----

void CGlobal_SetProtocolStatusCallback(CGlobal* global, CGlobalStatusForward forward, void* user);
void CGlobal_SetTutorCallback(CGlobal* global, CGlobalTutorForward forward, void* user);
// Hands the download-done callback to the downloader.
void CGlobal_SetDownloadCallback(CGlobal* global, ZVDownloadDoneCallback callback, void* user);
// The record's video configuration, the same for every channel.
SVIDCONFIG* CGlobal_GetVideoConfig(CGlobal* global, int32_t channel);

// ---- Session glue ----

// The protocol object's status callback: the core's action for the event,
// then the status forward with the core's answer (1000 and 1003: 1, else 0).
// The forward's result, or the core's answer without a forward.  Any thread.
int CGlobal_OnProtocolStatus(uint32_t code, void* data, uint32_t length, void* user);
// The only way to the dispatcher: posts nothing once destruction has begun
// (1 when posted, else 0).  Any thread.
int CGlobal_PostMessage(CGlobal* global, uint32_t id, int32_t wparam, int32_t lparam, void* pointer);
// The bandwidth control's callbacks, on its timer thread.
uint8_t CGlobal_OnSmartNetBWCtrl(uint8_t decrease, uint8_t upload, int32_t suggested_kbps, int32_t* applied_kbps,
                                 void* user);
int32_t CGlobal_OnSmartNetBWLoss(uint8_t upload, void* user);

// The facade's two questions; 0 without a facade.
uint8_t CGlobal_IsCastVideo(CGlobal* global, int32_t channel);
uint8_t CGlobal_IsSVideoPreview(CGlobal* global);
