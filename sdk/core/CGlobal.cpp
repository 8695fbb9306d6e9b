#include "sdk/core/CGlobal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "av_com/audcodec/CZVAudioED_C.h"
#include "av_com/audcodec/CZVPCMCodec_C.h"
#include "av_com/audcodec/CZVResampleFilter_C.h"
#include "av_com/audcodec/CZVSpeexAEC_C.h"
#include "av_com/audcodec/ZVAudCodecComponents.h"
#include "av_com/auddev/CZVAudioMixer_C.h"
#include "av_com/auddev/CZVIOSSound_C.h"
#include "av_com/auddev/ZVAudioDevInterface.h"
#include "av_com/comHelper/CZVAsyncWorker_C.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVIniFile.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVDataDirs.h"
#include "av_com/comHelper/ZVPath.h"
#include "av_com/endpoint/ZVPeerEndpoint.h"
#include "av_com/files/CZVCRecord_C.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVFileUpload.h"
#include "av_com/files/ZVMtDownloadFile.h"
#include "av_com/net/IZVSocketManagerInterface.h"
#include "av_com/net/IZVSocketPackerInterface.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionRecords.h"
#include "av_com/vidcodec/CZVScreenDec_C.h"
#include "av_com/vidcodec/CZVVideoCodec_C.h"
#include "av_com/vidcodec/ZVVideoPacket.h"
#include "av_com/video/ZVAVFilterInterface.h"
#include "av_com/video/ZVAVFrameInterface.h"
#include "av_com/video/ZVColorSpace.h"
#include "sdk/core/CGlobalAudio.h"
#include "sdk/core/CGlobalChatDelivery.h"
#include "sdk/core/CGlobalChatSeen.h"
#include "sdk/core/CGlobalConfig.h"
#include "sdk/core/CGlobalDirectory.h"
#include "sdk/core/CGlobalDocument.h"
#include "sdk/core/CGlobalHttp.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalLoginStatus.h"
#include "sdk/core/CGlobalStatus.h"
#include "sdk/core/CGlobalVideoRcv.h"
#include "sdk/core/CZVVideoDecAndDisplay.h"
#include "sdk/core/CZVScrCapEncSend.h"
#include "sdk/core/MINIMCU.h"
#include "sdk/platform/IZVSecretStore.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVXdgDirs.h"

// The core's names of the session's events are the session's numbers.
static_assert(kCGlobalEventUserIn == kZVEventUserIn);
static_assert(kCGlobalEventRoomLogin == kZVEventRoomLogin);
static_assert(kCGlobalEventUserOut == kZVEventUserOut);
static_assert(kCGlobalEventRoomList == kZVEventRoomList);
static_assert(kCGlobalEventUserListDone == kZVEventUserListDone);
static_assert(kCGlobalEventDetectLink == kZVEventDetectLink);
static_assert(kCGlobalEventKickout == kZVEventKickout);
static_assert(kCGlobalKickoutSignedInElsewhere == kZVKickoutSignedInElsewhere);
static_assert(kCGlobalKickoutTakenOver == kZVKickoutTakenOver);
static_assert(kCGlobalEventMultiCmd == kZVEventMultiCmd);
static_assert(kCGlobalEventUpdateInfo == kZVEventUpdateInfo);
static_assert(kCGlobalEventMasterLogin == kZVEventMasterLogin);
static_assert(kCGlobalEventLinkDown == kZVEventLinkDown);
static_assert(kCGlobalEventLinkBack == kZVEventLinkBack);

namespace {

constexpr char kClientConfigName[] = "aclient.dat";
constexpr char kNetConfigName[] = "netcfg.dat";
constexpr char kSkinName[] = "skin.dat";
// Settings files can hold secrets: copies are the owner's alone.
constexpr unsigned kConfigFileMode = 0600;

void CopyPath(char* out, const std::string& text) { snprintf(out, kCGlobalPathSize, "%s", text.c_str()); }

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir.push_back('/');
  return dir;
}

// Copies the program folder's file into place when the file there is
// missing or empty; an existing non-empty file is kept.
void CopyDefault(const std::string& from, const std::string& to) {
  if (ZVFileHasData_C(to.c_str()) == 0) ZVCopyFile_C(from.c_str(), to.c_str(), kConfigFileMode);
}

// The folders and paths of the record: the program folder's files, or the
// caller's work folder when it is given, its own aclient.dat allows it
// ([Option] UseSysTemp) and it is at least 4 characters long; then an
// [Option] RedirectDir of that aclient.dat moves both files once more.
void ResolvePaths(CGlobal* g, const char* work_dir, const char* temp_dir, const char* skin_file) {
  char program[kZVPathMax] = {};
  ZVGetModuleDir_C(program, sizeof program);
  const std::string prog = program;
  CopyPath(g->work_dir, prog);
  // The shipped defaults: beside the program in a build tree, else the
  // user's or the installed copies (ZVDataDirs).
  std::string a = ZVFindDataFile(kClientConfigName);
  std::string n = ZVFindDataFile(kNetConfigName);

  if (temp_dir != nullptr && temp_dir[0] != 0) {
    CopyPath(g->temp_dir, temp_dir);
  } else if (std::optional<ZVXdgDirs> dirs = ZVXdgDirs::Make()) {
    // Downloads go to the cache folder, never beside the program.
    CopyPath(g->temp_dir, dirs->CacheDir());
  }
  CopyPath(g->skin_path, skin_file != nullptr && skin_file[0] != 0 ? std::string(skin_file) : prog + kSkinName);

  const int use_sys_temp = ZVGetPrivateProfileInt_C("Option", "UseSysTemp", 1, a.c_str());
  if (work_dir != nullptr && (use_sys_temp & 0xFF) != 0 && strlen(work_dir) >= 4) {
    const std::string work = WithSlash(work_dir);
    CopyPath(g->work_dir, work);
    const std::string work_a = work + kClientConfigName;
    const std::string work_n = work + kNetConfigName;
    CopyDefault(a, work_a);
    CopyDefault(n, work_n);
    a = work_a;
    n = work_n;
  }
  ZVLog_Printf(0, "SkinFile[%s]", g->skin_path);

  char redirect[129] = {};
  ZVGetPrivateProfileString_C("Option", "RedirectDir", "", redirect, sizeof redirect, a.c_str());
  if (redirect[0] != 0) {
    std::string dir = redirect;
    if (dir.back() != '\\' && dir.back() != '/') dir.push_back('\\');
    std::string ra = dir + kClientConfigName;
    std::string rn = dir + kNetConfigName;
    ZVConvertSlash_C(ra.data());
    ZVConvertSlash_C(rn.data());
    CopyDefault(a, ra);
    CopyDefault(n, rn);
    // [Option] TempDir of the redirected file stays without effect: the
    // temporary folder is the caller's.
    CopyPath(g->client_config_path, ra);
    CopyPath(g->net_config_path, rn);
  } else {
    CopyPath(g->client_config_path, a);
    CopyPath(g->net_config_path, n);
  }
  ZVLog_Printf(0, "ConfigFile[%s]\nNetConfigFile[%s]", g->client_config_path, g->net_config_path);
}

void FreeCodecTable(CZOvaPtrArray_C*& table) {
  if (table == nullptr) return;
  for (int i = 0; i < table->GetSize(); ++i) delete static_cast<ZVCodecListEntry*>(table->GetAt(i));
  delete table;
  table = nullptr;
}

CZOvaPtrArray_C* NewCodecTable(std::initializer_list<ZVCodecListEntry> entries) {
  auto* table = new CZOvaPtrArray_C();
  for (const ZVCodecListEntry& e : entries) {
    table->Add(new ZVCodecListEntry(e), static_cast<uint32_t>(e.codec_id));
  }
  return table;
}

// The audio path's objects: device and mixer first (the mixing thread
// feeds the voice channel), then the channel.
void DestroyAudioPath(CGlobal* g) {
  (void)CGlobal_DestroyAudioDev(g);
  CZVAudioED_C* channel = nullptr;
  {
    std::unique_lock lock(g->aud.channel_lock);
    channel = std::exchange(g->aud.voice_channel, nullptr);
  }
  if (channel != nullptr) CZVAudioED_Destroy(channel);
}

// Everything after the write-back: each thread is stopped and joined
// before what it uses goes.  Also the way back out of a failed creation, so
// every step allows for what was never made.
void TakeApart(CGlobal* g) {
  if (g->bw_ctrl != nullptr) {
    ZV_SMART_NET_BW_CTRL_Stop(g->bw_ctrl);
    ZV_SMART_NET_BW_CTRL_Destroy(g->bw_ctrl);
    g->bw_ctrl = nullptr;
  }
  if (g->dispatcher != nullptr) {
    CZVMsgDispatcher_C_Destroy(g->dispatcher);
    g->dispatcher = nullptr;
  }
  CGlobal_StopLoginThread(g);  // after the dispatcher, whose handlers hand it work
  CGlobal_StopDBCallTest(g);   // started by the dispatcher
  // The media senders (audio path, screen cast) feed the protocol object.
  DestroyAudioPath(g);
  CGlobal_DestroyScreenControl(g);
  // Its handler and the endpoint it switches belong to the protocol object.
  CGlobal_DetachMiniMCU(g);
  // The receive workers hand page changes and file notices to the
  // downloader: they are joined (with the session's other threads) before
  // it goes, and so is the uploader's thread, which hands it finished
  // uploads (the converted pages are fetched back).  Both still use the
  // session's socket manager, which goes with the protocol object below.
  SZVProtocolAM_StopThreads(g->protocol);
  if (g->uploader != nullptr) {
    CZVFileUpload_Destroy(g->uploader);
    g->uploader = nullptr;
  }
  if (g->downloader != nullptr) {
    ZVMtDownloadFile_Destroy(g->downloader);
    g->downloader = nullptr;
  }
  if (g->protocol != nullptr) {
    CGlobal_ReleaseDataTcp(g);
    SZVProtocolAM_Destroy(g->protocol);  // joins every thread of the session
    g->protocol = nullptr;
    g->param = nullptr;
    g->status = nullptr;
  }
  CGlobal_DestroyMiniMCU(g);  // no receive worker can be in its handler now
  // What the receive workers fed.
  CGlobal_RVideoDestroyAll(g);
  CZVEWBData_C* ewb = nullptr;
  CZVScreenDec_C* screen = nullptr;
  CGlobalHtmlRcv* html = nullptr;
  CZVCRecord_C* recorder = nullptr;
  {
    // Taken out under their lock and freed after it: a decoder's last
    // callback may still reach for the recorder.
    std::scoped_lock lock(g->receiver_lock);
    ewb = std::exchange(g->ewb_receiver, nullptr);
    screen = std::exchange(g->screen_receiver, nullptr);
    html = std::exchange(g->html_receiver, nullptr);
    recorder = std::exchange(g->recorder, nullptr);
  }
  delete ewb;
  if (screen != nullptr) CZVScreenDec_Destroy(screen);
  delete html;
  if (recorder != nullptr) {
    recorder->Close();
    delete recorder;
  }
  if (g->frame_manager != nullptr) {
    ZVLog_Printf(0, "CGlobal_Destroy VFManager");
    if (g->registry != nullptr) g->registry->SetAVFrameManager(nullptr);
    g->frame_manager->Release();
    g->frame_manager = nullptr;
  }
  if (g->registry != nullptr) {
    ZVLog_Printf(0, "CGlobal_Destroy ComManager");
    g->registry->Release();
    g->registry = nullptr;
  }
  FreeCodecTable(g->video_enc_codecs);
  FreeCodecTable(g->video_dec_codecs);
  FreeCodecTable(g->audio_codecs);
  FreeCodecTable(g->screen_codecs);

  delete g->local_capture_channels;
  g->local_capture_channels = nullptr;
  delete g->remote_videos;
  g->remote_videos = nullptr;
  delete g->remote_video_lock;
  g->remote_video_lock = nullptr;
  if (g->video_status_queue != nullptr) {
    {
      // Made together with the queue, so it exists here.
      std::scoped_lock lock(*g->video_status_lock);
      while (g->video_status_queue->GetCount() > 0) {
        delete static_cast<CGlobalVideoStatusNotice*>(g->video_status_queue->RemoveHead());
      }
    }
    delete g->video_status_queue;
    g->video_status_queue = nullptr;
  }
  delete g->video_status_lock;
  g->video_status_lock = nullptr;
  if (g->gatekeepers != nullptr) {
    for (int i = 0; i < g->gatekeepers->GetSize(); ++i) {
      delete static_cast<CGlobalGatekeeper*>(g->gatekeepers->GetAt(i));
    }
    delete g->gatekeepers;
    g->gatekeepers = nullptr;
  }
  if (g->groups != nullptr || g->user_groups != nullptr) {
    if (g->tutor_forward != nullptr) {
      g->tutor_forward(0, kCGlobalEventTutorNotice, kCGlobalNoticeGroupsCleared, nullptr, 0, nullptr,
                       g->tutor_forward_user);
    }
    for (int i = 0; g->groups != nullptr && i < g->groups->GetSize(); ++i) {
      ZV_GROUPINFO_Free(static_cast<ZV_GROUPINFO*>(g->groups->GetAt(i)));
    }
    for (int i = 0; g->user_groups != nullptr && i < g->user_groups->GetSize(); ++i) {
      ZV_USERGROUP_Free(static_cast<ZV_USERGROUP*>(g->user_groups->GetAt(i)));
    }
    delete g->groups;
    g->groups = nullptr;
    delete g->user_groups;
    g->user_groups = nullptr;
  }
  free(g->update_info);
  g->update_info = nullptr;
  free(g->db_call_address);
  g->db_call_address = nullptr;
}

}  // namespace

CGlobal::CGlobal()
    : http(std::make_unique<CGlobalHttpState>()),
      directory(std::make_unique<CGlobalDirectoryState>()),
      video_rcv(std::make_unique<CGlobalVideoRcvState>()),
      chat_delivery(std::make_unique<CGlobalChatDelivery>()),
      chat_seen(std::make_unique<CGlobalChatSeen>()) {}

CGlobal::~CGlobal() {
  explicit_bzero(&web_sign, sizeof web_sign);
  explicit_bzero(vpn_password, sizeof vpn_password);
  explicit_bzero(web_proxy_password, sizeof web_proxy_password);
}

void CGlobal_FacadeDownloadOK(const char* local_path, void* user, uint32_t type, const char* text) {
  if (user != nullptr) static_cast<IZVSDKFacade*>(user)->SendMsg_DownloadOK(local_path, user, type, text);
}

const GUID kCGlobalStaticComponents[kCGlobalStaticComponentCount] = {
    CLSID_ZVOSXAudioDevice, CLSID_ZVSpeexCodec,     CLSID_ZVG7231Codec,     CLSID_ZViLBCCodec,
    CLSID_ZVSpeexAEC,       CLSID_ZVVideoCodec2393, CLSID_ZVVideoCodec2797, CLSID_ZVVideoCodec2396,
    CLSID_ZVVideoCodec2494, CLSID_ZVOpenGLRender,   CLSID_ZVLZMACodec,      CLSID_ZVPCMCodec,
};

CGlobal* CGlobal_Create(const char* work_dir, const char* temp_dir, const char* skin_file, IZVSecretStore* secrets) {
  auto* g = new CGlobal();
  if (secrets != nullptr) {
    g->secrets = secrets;
  } else {
    g->own_secrets = std::make_unique<ZVMemorySecretStore>();
    g->secrets = g->own_secrets.get();
  }
  g->aud.target_group.store(-1);
  ResolvePaths(g, work_dir, temp_dir, skin_file);

  // Every built-in class that lives outside comHelper; comHelper adds its own.
  const ZVComBuiltInProvider rows[] = {
      CZVAVFrameManager_C_BuiltIn(), CZVSocketManager_C_BuiltIn(),  CZVSocketPacker_C_BuiltIn(),
      ZVColorSpace_BuiltIn(),        CZVResampleFilter_C_BuiltIn(), CZVAVFilterChannel_BuiltIn(),
      CZVAudioMixer_C_BuiltIn(),     CZVDeInterlace_BuiltIn(),
  };
  const char* failed = nullptr;
  g->registry = ZVInitComManager_C(rows, std::size(rows));
  if (g->registry == nullptr) failed = "component registry";
  if (failed == nullptr &&
      (g->registry->CreateInstance(CLSID_ZVAVFrameManager, reinterpret_cast<void**>(&g->frame_manager)) != kZV_OK ||
       g->frame_manager == nullptr)) {
    failed = "frame manager";
  }
  if (failed == nullptr) {
    g->frame_manager->SetPoolParam(3, 2000);
    g->frame_manager->SetComManager(g->registry);
    g->registry->SetAVFrameManager(g->frame_manager);
    g->protocol = SZVProtocolAM_Create(g->registry, &ZV_EP_CreateSessionPeer);
    if (g->protocol == nullptr) failed = "session protocol object";
  }
  if (failed == nullptr) {
    g->param = g->protocol->m_pAMParam;
    g->status = g->protocol->status;
    g->dispatcher = CZVMsgDispatcher_C_Create();
    if (g->dispatcher == nullptr) failed = "command dispatcher";
  }
  if (failed != nullptr) {
    ZVLog_Printf(0, "CGlobal_Create: cannot make the %s", failed);
    TakeApart(g);
    delete g;
    return nullptr;
  }
  g->ui_scale_x = 1.0f;
  g->ui_scale_y = 1.0f;
  CGlobal_AddLoginHandlers(g);
  SZVProtocolAM_SetStatusCallback(g->protocol, &CGlobal_OnProtocolStatus, g);
  CGlobal_LoadConfig(g);
  CGlobal_LoadNetConfig(g);

  IZVSocketManagerInterface* sockets = g->protocol->m_socketManager;
  g->downloader = ZVMtDownloadFile_Create(sockets, g->temp_dir);
  g->local_capture_channels = new CZOvaPtrArray_C();
  g->remote_videos = new CZOvaPtrArray_C();
  g->remote_video_lock = new CZVLocker_C();
  g->uploader = CZVFileUpload_Create(sockets);
  g->video_status_lock = new CZVLocker_C();
  g->video_status_queue = new CZOvaPtrList_C();
  g->gatekeepers = new CZOvaPtrArray_C(kZVSortAscending);
  g->groups = new CZOvaPtrArray_C(kZVSortAscending);
  g->user_groups = new CZOvaPtrArray_C(kZVSortAscending);

  g->alive.store(1);
  g->upload_loss_query.store(1);
  g->download_loss_query.store(1);

  g->bw_ctrl = ZV_SMART_NET_BW_CTRL_Create();
  if (g->bw_ctrl != nullptr) {
    ZV_SMART_NET_BW_CTRL_SetCallback(g->bw_ctrl, &CGlobal_OnSmartNetBWLoss, &CGlobal_OnSmartNetBWCtrl, g);
    ZV_SMART_NET_BW_CTRL_Start(g->bw_ctrl);
  } else {
    ZVLog_Printf(0, "CGlobal_Create: no smart bandwidth control");
  }
  return g;
}

void CGlobal_Destroy(CGlobal* g) {
  if (g == nullptr) return;
  ZVLog_Printf(0, "CGlobal_Destroy");
  // Web requests end first: no completion callback runs once this returns.
  CGlobal_HttpEndAll(g);
  // The write-back comes first, while every value is still there.
  CGlobal_SaveConfig(g);
  CGlobal_SaveNetConfig(g);
  {
    std::scoped_lock lock(g->post_lock);
    g->alive.store(0);
  }
  // The global component mutex is the whole process's and stays.
  TakeApart(g);
  delete g;
  ZVLog_Printf(0, "CGlobal_Destroy End");
}

void CGlobal_SetRendererComponent(CGlobal* g, const ZVComBuiltInProvider& renderer) {
  if (g == nullptr) return;
  g->renderer = renderer;
  g->has_renderer = renderer.create != nullptr && renderer.info != nullptr;
}

void CGlobal_RegisterStaticComponents(CGlobal* g) {
  if (g == nullptr || g->registry == nullptr) return;
  const ZVComBuiltInProvider* codecs = ZVAudCodecComponents();  // Speex, G.723.1, iLBC, LZMA, PCM
  const ZVComBuiltInProvider video[] = {
      {CLSID_ZVVideoCodec2393, CZVVideoCodec_C_CreateInstance, CZVVideoCodec_C_GetComObjInfo},
      {CLSID_ZVVideoCodec2797, CZVVideoCodec_C_CreateInstance, CZVVideoCodec_C_GetComObjInfo},
      {CLSID_ZVVideoCodec2396, CZVVideoCodec_C_CreateInstance, CZVVideoCodec_C_GetComObjInfo},
      {CLSID_ZVVideoCodec2494, CZVVideoCodec_C_CreateInstance, CZVVideoCodec_C_GetComObjInfo},
  };
  const ZVComBuiltInProvider rows[kCGlobalStaticComponentCount] = {
      CZVIOSSound_C_BuiltIn(),
      codecs[0],
      codecs[1],
      codecs[2],
      CZVSpeexAEC_C_BuiltIn(),
      video[0],
      video[1],
      video[2],
      video[3],
      g->renderer,
      codecs[3],
      codecs[4],
  };
  for (size_t i = 0; i < kCGlobalStaticComponentCount; ++i) {
    const ZVComBuiltInProvider& row = rows[i];
    if (kCGlobalStaticComponents[i] == CLSID_ZVOpenGLRender && !g->has_renderer) {
      ZVLog_Printf(0, "CGlobal_RegisterStaticComponents: no renderer component given; not registered");
      continue;
    }
    (void)g->registry->RegisterBuiltIn(kCGlobalStaticComponents[i], row.create, row.info);
  }
}

void CGlobal_InitCodecTables(CGlobal* g) {
  if (g == nullptr) return;
  FreeCodecTable(g->video_enc_codecs);
  FreeCodecTable(g->video_dec_codecs);
  FreeCodecTable(g->audio_codecs);
  FreeCodecTable(g->screen_codecs);
  g->video_enc_codecs =
      NewCodecTable({{3, g->codec_clsid[8]}, {0x10003, g->codec_clsid[9]}, {1, CLSID_ZVVideoCodec2494}});
  g->video_dec_codecs =
      NewCodecTable({{3, g->codec_clsid[10]}, {1, CLSID_ZVVideoCodec2494}, {0, CLSID_ZVVideoCodec2494}});
  // Voice codec 4 plays through the PCM codec, which only this table names.
  g->audio_codecs = NewCodecTable({{14, CLSID_ZVSpeexCodec},
                                   {0, CLSID_ZVG7231Codec},
                                   {8, CLSID_ZViLBCCodec},
                                   {15, CLSID_ZVAudioCodec1212},
                                   {kZVVoiceCodecPCM, CLSID_ZVPCMCodec}});
  g->screen_codecs = NewCodecTable({{2, CLSID_ZVLZMACodec}});
}

void CGlobal_SetProtocolStatusCallback(CGlobal* g, CGlobalStatusForward forward, void* user) {
  if (g == nullptr) return;
  g->status_forward = forward;
  g->status_forward_user = user;
}

void CGlobal_SetTutorCallback(CGlobal* g, CGlobalTutorForward forward, void* user) {
  if (g == nullptr) return;
  g->tutor_forward = forward;
  g->tutor_forward_user = user;
}

void CGlobal_SetDownloadCallback(CGlobal* g, ZVDownloadDoneCallback callback, void* user) {
  if (g == nullptr || g->downloader == nullptr) return;
  ZVMtDownloadFile_SetCallback(g->downloader, callback, user);
}

SVIDCONFIG* CGlobal_GetVideoConfig(CGlobal* g, int32_t channel) {
  (void)channel;
  return g != nullptr ? &g->video_config : nullptr;
}

int CGlobal_OnProtocolStatus(uint32_t code, void* data, uint32_t length, void* user) {
  auto* g = static_cast<CGlobal*>(user);
  if (g == nullptr) return 0;
  const uint32_t event = code & 0xFFFF;
  CGlobal_OnStatusRow(g, code, data, length);
  // 1000: go on with the login after the update information; 1003: accept
  // the server.  The events' own actions come with their handlers.
  const int32_t answer = event == kZVEventUpdateInfo || event == kZVEventAcceptServer ? 1 : 0;
  // A failed re-login is the reconnection's to handle, not the facade's.
  if (CGlobal_OnLoginStatus(g, code)) return answer;
  if (g->status_forward != nullptr) return g->status_forward(code, data, length, g->status_forward_user, answer);
  return answer;
}

int CGlobal_PostMessage(CGlobal* g, uint32_t id, int32_t wparam, int32_t lparam, void* pointer) {
  if (g == nullptr) return 0;
  std::scoped_lock lock(g->post_lock);
  if (g->alive.load() == 0 || g->dispatcher == nullptr) return 0;
  return CZVMsgDispatcher_C_PostMessage(g->dispatcher, id, wparam, lparam, pointer);
}

int32_t CGlobal_OnSmartNetBWLoss(uint8_t upload, void* user) {
  auto* g = static_cast<CGlobal*>(user);
  if (g == nullptr) return 0;
  g->bw_loss_queries.fetch_add(1);
  if (g->alive.load() == 0 || g->protocol == nullptr) return 0;
  // This platform measures no upload loss.
  if (upload != 0) return -1;
  // The remote video loss figure comes with the video receive path.
  return 0;
}

uint8_t CGlobal_IsCastVideo(CGlobal* g, int32_t channel) {
  (void)channel;
  return g != nullptr && g->facade != nullptr ? g->facade->IsCastVideo(0) : 0;
}

uint8_t CGlobal_IsSVideoPreview(CGlobal* g) {
  return g != nullptr && g->facade != nullptr ? g->facade->SVideoIsPreview() : 0;
}
