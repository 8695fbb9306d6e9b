/*
 * Runs SIP calls by loading an external SIP library at start, resolving its exported functions
 * into a table (fns_), and forwarding each call-manager operation through that table while the
 * library's use gate is held. StartManager must succeed before Call and HangUp do anything, and
 * StopManager empties the table again. Library events come in through OnLibraryStatus, which
 * bounds their texts, and then go to HandleStatus. HandleStatus finds the event's row in
 * FindEventRow, runs that row's action to update the single connection or rewrite texts, then
 * passes the row's status to the endpoint. Callbacks and the table are copied under mutex_ and
 * called after the lock is released.
 */
#include "av_com/endpoint/CZVSipManager_C.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/video/ZVAVFrameInterface.h"

namespace {

// One received media frame larger than this is dropped: it is the largest
// packet the session accepts from anywhere.
constexpr int32_t kMaxMediaBytes = 0xA00000;

// Builds the registration record on the first call and returns the same pointer after that. Local
// static initialisation runs exactly once, even when the first calls come from several threads at
// the same time.
const ZV_COM_OBJ_INFO_* SipInfo() {
  static const ZV_COM_OBJ_INFO_* info = [] {
    static ZV_COM_OBJ_INFO_ record{};
    ZVFillComObjInfo(&record, CLSID_ZVSipCallManager, "Sip Call Manager", kZVCatGeneral, 1);
    return &record;
  }();
  return info;
}

// Resolves one exported symbol and casts it to the function-pointer type Fn. A missing symbol
// gives a null entry, which every caller tests before use. The log shows the address cut down to
// unsigned.
template <class Fn>
Fn Lookup(const ZVCallLibrary& library, const char* name) {
  void* address = library.Symbol(name);
  ZVLog_Printf(0, "SIP:LOAD_SIP_DLL_FUN %s address:%x\n", name,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)));
  return reinterpret_cast<Fn>(address);
}

}  // namespace

// The frame manager is taken from the registry only when a registry is given, and is null
// otherwise.
CZVSipManager_C::CZVSipManager_C(ZVComManagerInterface* registry)
    : ZVComponent(SipInfo(), {IID_IUnknown, CLSID_ZVSipCallManager}),
      registry_(registry),
      frame_manager_(registry != nullptr ? registry->GetAVFrameManager() : nullptr) {}

// StopManager returns at once if the library was never opened, so destroying a manager that never
// started does nothing more.
CZVSipManager_C::~CZVSipManager_C() { StopManager(); }

// Returns a copy of the table taken under the lock, so callers can call its entries without
// holding mutex_. Every caller also checks a ZVCallLibrary::Use before calling an entry.
CZVSipManager_C::Functions CZVSipManager_C::Fns() {
  std::scoped_lock lock(mutex_);
  return fns_;
}

void CZVSipManager_C::SetConnectionStatusCallback(ZVCallStatusCallback callback, void* user) {
  {
    std::scoped_lock lock(mutex_);
    status_cb_ = callback;
    status_user_ = user;
  }
  ZVLog_Printf(0, "[CZVSipManager_SetConnectionStatusCallback] m_pfnConnectionStatusCB:%x, m_lpParamStatusCB:%x  \n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(callback)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(user)));
}

void CZVSipManager_C::SetVideoDataCallback(ZVCallVideoCallback callback, void* user) {
  std::scoped_lock lock(mutex_);
  video_cb_ = callback;
  video_user_ = user;
}

void CZVSipManager_C::SetAudioDataCallback(ZVCallAudioCallback callback, void* user) {
  std::scoped_lock lock(mutex_);
  audio_cb_ = callback;
  audio_user_ = user;
}

// The verify callback is not stored, so this manager never calls it.
void CZVSipManager_C::SetVerifyMediaFormatCallback(ZVCallVerifyCallback, void*) {
  ZVLog_Printf(0, "[CZVSipManager_SetVerifyMediaFormatCallback] Don't support!!!\n");
}

// The flag is ignored. The order is: open the library, resolve every entry, require set_callback,
// publish the table, then register the callbacks, init and start inside the gate.
bool CZVSipManager_C::StartManager(uint8_t) {
  // Cleared first so that received audio is dropped until the library reports event 1
  // (OnLibraryReady) again.
  library_ready_.store(false);
  {
    std::scoped_lock lock(mutex_);
    call_state_ = 0;
  }
  // If the library cannot be opened, the method fails with only call_state_ reset.
  if (!library_.OpenInstalled(kZVSipLibraryName, "Sip:", "zvsip")) return false;
  Functions f{};
  f.set_com_interface = Lookup<ZVSipSetComInterfaceFn>(library_, "SipSetComInterface");
  f.set_callback = Lookup<ZVSipSetCallBackFn>(library_, "SipSetCallBack");
  f.init = Lookup<ZVSipInitFn>(library_, "SipInit");
  f.start = Lookup<ZVSipStartFn>(library_, "SipStart");
  f.stop = Lookup<ZVSipStopFn>(library_, "SipStop");
  f.call = Lookup<ZVSipCallFn>(library_, "SipCall");
  f.accept = Lookup<ZVSipAcceptFn>(library_, "SipAccept");
  f.refuse = Lookup<ZVSipRefuseFn>(library_, "SipRefuse");
  f.hang_up = Lookup<ZVSipHangUpFn>(library_, "SipHangUp");
  f.send_dtmf = Lookup<ZVSipSendDtmfFn>(library_, "SipSendDtmf");
  f.send_audio = Lookup<ZVSipSendAudioDataFn>(library_, "SipSendAudioData");
  f.ask_key_frame = Lookup<ZVSipAskKeyFrameFn>(library_, "SipAskKeyFrame");
  f.send_video = Lookup<ZVSipSendVideoDataFn>(library_, "SipSendVideoData");
  f.add_register_server = Lookup<ZVSipAddRegisterServerFn>(library_, "SipAddRegisterServer");
  f.remove_register_server = Lookup<ZVSipRemoveRegisterServerFn>(library_, "SipRemoveRegisterServer");
  f.get_remote_video_info = Lookup<ZVSipGetRemoteSupportVideoInfoFn>(library_, "SipGetRemoteSupportVideoInfo");
  f.set_local_video_info = Lookup<ZVSipSetLocalSupportVideoInfoFn>(library_, "SipSetLocalSupportVideoInfo");
  f.enable_h264 = Lookup<ZVSipEnableFn>(library_, "SipEnableH264");
  f.enable_h263 = Lookup<ZVSipEnableFn>(library_, "SipEnableH263");
  f.is_remote_ask_key_frame = Lookup<ZVSipIsRemoteAskKeyFrameFn>(library_, "SipIsRemoteAskKeyFrame");
  f.set_protocol_type = Lookup<ZVSipSetProtocolTypeFn>(library_, "SipSetProtocolType");
  if (f.set_callback == nullptr) {
    // Without the callbacks no call could ever be reported: refuse to run.
    library_.Close();
    return false;
  }
  {
    // The table is published before set_callback, init and start run. Events arriving during those
    // calls may use it; for example, OnIncomingCall refuses a call through RefuseCall, which reads
    // the table through Fns.
    std::scoped_lock lock(mutex_);
    fns_ = f;
  }
  // The registration, init and start calls run only while the gate is held. Their results are
  // ignored.
  if (ZVCallLibrary::Use use{library_}) {
    if (f.set_com_interface != nullptr) (void)f.set_com_interface(registry_, frame_manager_);
    (void)f.set_callback(&OnLibraryStatus, &OnLibraryVideo, &OnLibraryAudio, this);
    if (f.init != nullptr) (void)f.init();
    if (f.start != nullptr) (void)f.start();
  }
  // started_ gates Call and HangUp; the other operations check only the gate and the table entry.
  started_.store(true);
  {
    std::scoped_lock lock(mutex_);
    // Reset here, so a later event 16 reports "2" until StartGatekeeper sets it again.
    registered_ = 0;
  }
  ZVLog_Printf(0, "SIP:CZVSipManager_StartManager I_BOOL res:%d\n", 1);
  return true;
}

void CZVSipManager_C::StopManager() {
  if (!library_.IsOpen()) return;
  const Functions f = Fns();
  // Stopped first and outside the gate: the library joins its own threads,
  // whose callbacks may still call back in.
  if (f.stop != nullptr && library_.Enter()) {
    f.stop();
    library_.Leave();
  }
  // Cleared only after stop returns. Closing the library and emptying the table make later
  // operations find null entries and return false. Callbacks and the connection record are kept.
  started_.store(false);
  library_ready_.store(false);
  library_.Close();
  std::scoped_lock lock(mutex_);
  fns_ = Functions{};
}

// The library has no separate bandwidth entry, so this sends again the width and height last
// stored by SetVideoFromat, together with the new kbps.
void CZVSipManager_C::SetMaxBandwidth(int32_t kbps) {
  const Functions f = Fns();
  int32_t width, height;
  {
    std::scoped_lock lock(mutex_);
    width = local_width_;
    height = local_height_;
  }
  ZVCallLibrary::Use use{library_};
  if (use && f.set_local_video_info != nullptr) f.set_local_video_info(width, height, kbps);
}

void CZVSipManager_C::EnableH263(int32_t flag) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (use && f.enable_h263 != nullptr) f.enable_h263(flag);
}

void CZVSipManager_C::EnableH264(int32_t flag) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (use && f.enable_h264 != nullptr) f.enable_h264(flag);
}

void CZVSipManager_C::EnableH239(int32_t) { ZVLog_Printf(0, "[CZVSipManager_EnableH239] Don't support!!!\n"); }

// The value and fps arguments are ignored. Width and height are stored even when the library is
// closed, so a later SetMaxBandwidth can reuse them.
void CZVSipManager_C::SetVideoFromat(int32_t width, int32_t height, int32_t, int32_t bandwidth, int32_t) {
  {
    std::scoped_lock lock(mutex_);
    local_width_ = width;
    local_height_ = height;
  }
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (use && f.set_local_video_info != nullptr) f.set_local_video_info(width, height, bandwidth);
}

void CZVSipManager_C::SetH239VideoFromat(int32_t, int32_t, int32_t, int32_t, int32_t) {
  ZVLog_Printf(0, "[CZVSipManager_SetH239VideoFromat] Don't support!!!\n");
}

void CZVSipManager_C::SetRemoteDeviceType(int32_t) {
  ZVLog_Printf(0, "[CZVSipManager_SetRemoteDeviceType] Don't support!!!\n");
}

// Splits destination into a number and a server. "1001@host" gives number "1001" and server
// "host", and the number is cut to 127 characters. With no '@' and by_address set, the whole text
// is the server and the number stays empty. Otherwise the text is the number and the server is the
// registrar last given to StartGatekeeper. Returns 0 on success, or -1 when the manager is not
// started, destination is null, the gate or entry is missing, or the library returns 0.
int32_t CZVSipManager_C::Call(const char* destination, char* out_token, uint8_t by_address) {
  if (!started_.load() || destination == nullptr) return -1;
  char number[128] = "";
  char server[256] = "";
  if (const char* at = strchr(destination, '@')) {
    const size_t n = static_cast<size_t>(at - destination);
    const size_t keep = n < sizeof(number) - 1 ? n : sizeof(number) - 1;
    memcpy(number, destination, keep);
    number[keep] = '\0';
    ZVCallCopyText(server, sizeof(server), at + 1);
    ZVLog_Printf(0, "[CZVSipManager_Call] szNumber:%s, szServer:%s\n", number, server);
  } else if (by_address != 0) {
    ZVCallCopyText(server, sizeof(server), destination);
    ZVLog_Printf(0, "[CZVSipManager_Call] RemoteIP:%s\n", server);
  } else {
    ZVCallCopyText(number, sizeof(number), destination);
    {
      std::scoped_lock lock(mutex_);
      ZVCallCopyText(server, sizeof(server), registrar_);
    }
    ZVLog_Printf(0, "[CZVSipManager_Call] szNumber:%s, szServer:%s\n", number, server);
  }
  const Functions f = Fns();
  char token[kZVCallTokenSize] = "";
  int32_t placed = 0;
  {
    ZVCallLibrary::Use use{library_};
    if (!use || f.call == nullptr) return -1;
    placed = f.call(token, number, server, by_address, 1);
  }
  // The library fills token, and its last byte is forced to the terminator so the copies below
  // stay inside the buffer.
  token[sizeof(token) - 1] = '\0';
  if (placed == 0) return -1;
  {
    // call_state_ is not set here; only OnIncomingCall and OnCallAnswered raise it. The remote
    // address is recorded only when calling by address.
    std::scoped_lock lock(mutex_);
    ZVCallCopyText(connection_.token, sizeof(connection_.token), token);
    if (by_address != 0) ZVCallCopyText(connection_.remote_address, sizeof(connection_.remote_address), destination);
    connection_.status = kZVSipConCalling;
  }
  if (out_token != nullptr) ZVCallCopyText(out_token, kZVCallTokenSize, token);
  return 0;
}

// A null token is sent as an empty text. Returns true once the request is handed to the library;
// the call state changes only when an end event reaches OnCallEnded.
bool CZVSipManager_C::HangUp(const char* token) {
  if (!started_.load()) return false;
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (!use || f.hang_up == nullptr) return false;
  f.hang_up(token != nullptr ? token : "");
  return true;
}

// The token is copied under the lock, and the lock is released before HangUp, which takes mutex_
// again inside Fns.
bool CZVSipManager_C::HangUpCurrent() {
  char token[kZVCallTokenSize];
  {
    std::scoped_lock lock(mutex_);
    ZVCallCopyText(token, sizeof(token), connection_.token);
  }
  return HangUp(token);
}

// Does not check started_. The result is the library's answer, converted to bool.
bool CZVSipManager_C::AcceptCall(const char* token) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (!use || f.accept == nullptr) return false;
  return f.accept(token != nullptr ? token : "") != 0;
}

// The library's result is ignored; success means only that the request was handed over.
bool CZVSipManager_C::RefuseCall(const char* token) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (!use || f.refuse == nullptr) return false;
  (void)f.refuse(token != nullptr ? token : "");
  return true;
}

// SIP has no H.239 content channel here. This stub and the H.239 ones that follow only log, and
// report 0 or false.
int32_t CZVSipManager_C::StartH239Send(const char*) {
  ZVLog_Printf(0, "[CZVSipManager_StartH239Send] Don't support!!!\n");
  return 0;
}

int32_t CZVSipManager_C::StopH239Send(const char*) {
  ZVLog_Printf(0, "[CZVSipManager_StopH239Send] Don't support!!!\n");
  return 0;
}

bool CZVSipManager_C::IsH239SendingToRemote(const char*) {
  ZVLog_Printf(0, "[CZVSipManager_IsH239SendingToRemote] Don't support!!!\n");
  return false;
}

bool CZVSipManager_C::IsRemoteSupportH239(const char*) {
  ZVLog_Printf(0, "[CZVSipManager_IsRemoteSupportH239] Don't support!!!\n");
  return false;
}

bool CZVSipManager_C::IsRcvingH239ContentFromRemote(const char*) {
  ZVLog_Printf(0, "[CZVSipManager_IsRcvingH239ContentFromRemote] Don't support!!!\n");
  return false;
}

uint32_t CZVSipManager_C::TimeToDetectH239Status() {
  ZVLog_Printf(0, "[CZVSipManager_TimeToDetectH239Status] Don't support!!!\n");
  return 0;
}

// Always reports false, whatever the call state.
bool CZVSipManager_C::IsRemoteCanRcvVideoData(const char*) {
  ZVLog_Printf(0, "[CZVSipManager_IsRemoteCanRcvVideoData] Don't support!!!\n");
  return false;
}

// Both outputs are zeroed first, so callers see 0x0 when the gate or entry is missing. Only width
// and height are requested; the other outputs are null. Returns true even if the library leaves
// the zeros.
bool CZVSipManager_C::GetRemoteMaxRxVideoSize(const char* token, int32_t* width, int32_t* height) {
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (!use || f.get_remote_video_info == nullptr) return false;
  (void)f.get_remote_video_info(token != nullptr ? token : "", nullptr, nullptr, width, height, nullptr, nullptr);
  return true;
}

// The send size is taken to be the largest size the remote side supports, so this returns the same
// values as GetRemoteMaxRxVideoSize.
bool CZVSipManager_C::GetSendVideoSize(const char* token, int32_t* width, int32_t* height) {
  return GetRemoteMaxRxVideoSize(token, width, height);
}

// The library fills a local buffer, and its last byte is forced to the terminator. An empty codec
// name gives null. Otherwise the name is copied into codec_text_, and the returned pointer refers
// to that member, which the next call overwrites.
const char* CZVSipManager_C::GetCurVideoCodec(const char* token) {
  char codec[128] = "";
  const Functions f = Fns();
  {
    ZVCallLibrary::Use use{library_};
    if (!use || f.get_remote_video_info == nullptr) return nullptr;
    (void)f.get_remote_video_info(token != nullptr ? token : "", nullptr, nullptr, nullptr, nullptr, nullptr, codec);
  }
  codec[sizeof(codec) - 1] = '\0';
  if (codec[0] == '\0') return nullptr;
  std::scoped_lock lock(mutex_);
  ZVCallCopyText(codec_text_, sizeof(codec_text_), codec);
  return codec_text_;
}

// Sends one DTMF request per character: "12#" makes three calls, with '1', '2' and '#'. An empty
// string sends nothing and still returns true.
bool CZVSipManager_C::SendUserInput(const char* token, const char* tones) {
  if (tones == nullptr) {
    ZVLog_Printf(0, "[CZVSipManager_SendUserInput] param(szTone) error!!\n");
    return false;
  }
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (!use || f.send_dtmf == nullptr) return false;
  for (const char* c = tones; *c != '\0'; ++c) f.send_dtmf(token != nullptr ? token : "", static_cast<signed char>(*c));
  return true;
}

// The reserved argument is ignored. All three pointers are required, and the library writes its
// key-frame request flag through out_key_frame_request. The library's result is ignored.
bool CZVSipManager_C::SendEncodeVideoData(const char* token, IZVAVFrameInterface_C* frame, int32_t, int32_t content,
                                          uint8_t* out_key_frame_request) {
  if (token == nullptr || frame == nullptr || out_key_frame_request == nullptr) return false;
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (!use || f.send_video == nullptr) return false;
  (void)f.send_video(token, frame, content, out_key_frame_request);
  return true;
}

bool CZVSipManager_C::SendAudioData(const char* token, IZVAVFrameInterface_C* frame) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (!use || f.send_audio == nullptr || frame == nullptr) return false;
  (void)f.send_audio(token != nullptr ? token : "", frame);
  return true;
}

// The registrar and registered_ are stored before the gate is checked, so a later Call by number
// uses this server even if the registration was never sent. The library takes the user name before
// the number, which is the reverse of this method's argument order.
bool CZVSipManager_C::StartGatekeeper(const char* server, const char* number, const char* user_name,
                                      const char* password, int32_t flag) {
  {
    std::scoped_lock lock(mutex_);
    ZVCallCopyText(registrar_, sizeof(registrar_), server);
    registered_ = 1;
  }
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (!use || f.add_register_server == nullptr) return false;
  (void)f.add_register_server(server != nullptr ? server : "", user_name != nullptr ? user_name : "",
                              number != nullptr ? number : "", password != nullptr ? password : "", flag);
  return true;
}

// Clearing registered_ makes event 16 report "2" afterwards. The registrar text is kept, so Call
// by number still sends to it.
void CZVSipManager_C::RemoveGatekeeper() {
  char server[256];
  {
    std::scoped_lock lock(mutex_);
    registered_ = 0;
    ZVCallCopyText(server, sizeof(server), registrar_);
  }
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (use && f.remove_register_server != nullptr) f.remove_register_server(server);
}

bool CZVSipManager_C::IsRemoteWantKeyFrame(const char* token) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (!use || f.is_remote_ask_key_frame == nullptr) return false;
  return f.is_remote_ask_key_frame(token != nullptr ? token : "") != 0;
}

void CZVSipManager_C::AskForKeyFrame(const char* token) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (use && f.ask_key_frame != nullptr) f.ask_key_frame(token != nullptr ? token : "");
}

// The token is ignored: the manager holds one connection and always returns that member.
CZVConnection* CZVSipManager_C::GetConnectionID(const char*) { return &connection_; }

// Reads the remote side's profile, level, size, bitrate and codec for the current token. If the
// query is not made, zeros are stored. Later matches override earlier ones: "H263-1998" matches
// both "H263" and "H263-1998" and ends as kZVSipCodecH2631998, and any text containing "H264" ends
// as kZVSipCodecH264.
void CZVSipManager_C::ReadRemoteVideoInfo() {
  char token[kZVCallTokenSize];
  {
    std::scoped_lock lock(mutex_);
    ZVCallCopyText(token, sizeof(token), connection_.token);
  }
  int32_t profile = 0, level = 0, width = 0, height = 0, bitrate = 0;
  char codec[128] = "";
  const Functions f = Fns();
  {
    ZVCallLibrary::Use use{library_};
    if (use && f.get_remote_video_info != nullptr) {
      (void)f.get_remote_video_info(token, &profile, &level, &width, &height, &bitrate, codec);
    }
  }
  codec[sizeof(codec) - 1] = '\0';
  int32_t kind = -1;
  if (codec[0] == '\0') {
    ZVLog_Printf(0, "[CZVSipManager_InitConnection] Failed to get remote support video info!!\n");
  } else {
    ZVLog_Printf(0, "[CZVSipManager_InitConnection] support video codec:%s\n", codec);
    if (strstr(codec, "H261") != nullptr) kind = kZVSipCodecH261;
    if (strstr(codec, "H263") != nullptr) kind = kZVSipCodecH263;
    if (strstr(codec, "H263-1998") != nullptr) kind = kZVSipCodecH2631998;
    if (strstr(codec, "H264") != nullptr) kind = kZVSipCodecH264;
  }
  std::scoped_lock lock(mutex_);
  remote_profile_ = profile;
  remote_level_ = level;
  remote_width_ = width;
  remote_height_ = height;
  remote_width_copy_ = width;
  remote_height_copy_ = height;
  remote_bitrate_ = bitrate;
  // codec_kind_ keeps its previous value when no known codec name was found.
  if (kind >= 0) codec_kind_ = kind;
}

// The callback is copied under the lock and called without it, so the endpoint may call back into
// methods that take mutex_. The connection argument is null and the kind is SIP.
void CZVSipManager_C::PassStatus(int32_t status, const char* number, const char* address, const char* token) {
  ZVCallStatusCallback callback;
  void* user;
  {
    std::scoped_lock lock(mutex_);
    callback = status_cb_;
    user = status_user_;
  }
  if (callback != nullptr) callback(this, nullptr, status, number, address, token, kZVCallKindSip, user);
}

void CZVSipManager_C::OnLibraryStatus(const char* token, int32_t event, const char* number, const char* address,
                                      void* user) {
  // The user pointer is the manager that was registered through set_callback; a null pointer drops
  // the event.
  auto* self = static_cast<CZVSipManager_C*>(user);
  if (self == nullptr) return;
  // Library texts are bounded here once; nothing after reads past them.
  char bounded_token[kZVCallTokenSize];
  char bounded_number[256];
  char bounded_address[256];
  ZVCallCopyText(bounded_token, sizeof(bounded_token), token);
  ZVCallCopyText(bounded_number, sizeof(bounded_number), number);
  ZVCallCopyText(bounded_address, sizeof(bounded_address), address);
  // The bounded copies live on this stack frame, so the pointers that StatusCall keeps stay valid
  // until HandleStatus returns.
  self->HandleStatus(bounded_token, event, bounded_number, bounded_address);
}

bool CZVSipManager_C::OnLibraryReady(StatusCall&) {
  // Setting this flag lets OnLibraryAudio forward audio; the row then reports that the manager is
  // working.
  library_ready_.store(true);
  ZVLog_Printf(0, "Init Exosip Context success.\n");
  return true;
}

bool CZVSipManager_C::PassUnchanged(StatusCall&) { return true; }

// Holds one call at a time. While call_state_ is nonzero, the new call is refused through the
// library and nothing is passed on. Otherwise the caller is recorded and call_state_ becomes 1.
// RefuseCall runs after the lock is released, because it takes mutex_ again inside Fns.
bool CZVSipManager_C::OnIncomingCall(StatusCall& call) {
  ZVLog_Printf(0, "Sip:Incoming a call sRemoteIP :%s, Number:%s\n", call.address, call.number);
  bool busy;
  {
    std::scoped_lock lock(mutex_);
    busy = call_state_ != 0;
    if (!busy) {
      ZVCallCopyText(connection_.token, sizeof(connection_.token), call.token);
      ZVCallCopyText(connection_.remote_number, sizeof(connection_.remote_number), call.number);
      ZVCallCopyText(connection_.remote_address, sizeof(connection_.remote_address), call.address);
      call_state_ = 1;
      connection_.status = kZVSipConIncoming;
    }
  }
  if (busy) {
    ZVLog_Printf(0, "SIP:I'm busy, refuse the call: sRemoteIP :%s, Number:%s\n", call.address, call.number);
    (void)RefuseCall(call.token);
    return false;
  }
  return true;
}

// Only refreshes the cached remote information. Returning false means the row's status, -1, is
// never passed on.
bool CZVSipManager_C::OnRemoteVideoInfo(StatusCall&) {
  ReadRemoteVideoInfo();
  return false;
}

// Reads the remote information first, so the values sent are current, and sets call_state_ to 3.
// It passes Established itself, then returns true so HandleStatus also passes VideoSendChannelOpen
// with the address replaced. For example, 1280x720 at level 31, profile 66 and 2048 becomes "2
// 1280 720 31 66 2048".
bool CZVSipManager_C::OnCallAnswered(StatusCall& call) {
  ReadRemoteVideoInfo();
  int32_t width, height, level, profile, bitrate;
  {
    std::scoped_lock lock(mutex_);
    call_state_ = 3;
    connection_.status = kZVSipConEstablished;
    width = remote_width_;
    height = remote_height_;
    level = remote_level_;
    profile = remote_profile_;
    bitrate = remote_bitrate_;
  }
  PassStatus(kZVCallEstablished, call.number, call.address, call.token);
  snprintf(call.text, sizeof(call.text), "%d %d %d %d %d %d", 2, width, height, level, profile, bitrate);
  ZVLog_Printf(0, "SIP:ST_OPEN_VIDEO_INPUT status to hiLeve, Encode status:%s\n", call.text);
  call.address = call.text;
  return true;
}

// An end event is ignored when ZVCallSameToken says its token is not the current connection's.
// Otherwise call_state_ returns to 0, so the next incoming call is accepted.
bool CZVSipManager_C::OnCallEnded(StatusCall& call) {
  std::scoped_lock lock(mutex_);
  if (!ZVCallSameToken(call.token, connection_.token)) return false;
  call_state_ = 0;
  connection_.status = kZVSipConEnded;
  return true;
}

// The registration statuses carry the library's event number as text.
bool CZVSipManager_C::OnRegistrationFailed(StatusCall& call) {
  // For example, event 17 passes number "0" and address "17".
  snprintf(call.text, sizeof(call.text), "%d", call.event);
  call.number = "0";
  call.address = call.text;
  return true;
}

// The number is "1" after StartGatekeeper, and "2" after RemoveGatekeeper or StartManager; event
// 16 itself is passed as the address text "16".
bool CZVSipManager_C::OnRegistrationResult(StatusCall& call) {
  bool registered;
  {
    std::scoped_lock lock(mutex_);
    registered = registered_ != 0;
  }
  snprintf(call.text, sizeof(call.text), "%d", call.event);
  call.number = registered ? "1" : "2";
  call.address = call.text;
  return true;
}

// The library's events, one row each: what the manager does, then the
// status it passes to the endpoint.  An action that returns false passes
// nothing; it may replace the texts that go with the status.
const CZVSipManager_C::EventRow* CZVSipManager_C::FindEventRow(int32_t event) {
  // Events 7, 12 and 14 all report EndedRemote. Event numbers that are not listed, such as 4 and
  // 13, get no row.
  static constexpr EventRow kRows[] = {
      {1, "library ready", &CZVSipManager_C::OnLibraryReady, kZVCallManagerWorking},
      {2, "call in progress", &CZVSipManager_C::PassUnchanged, kZVCallProgress},
      {3, "incoming call", &CZVSipManager_C::OnIncomingCall, kZVCallIncoming},
      {5, "remote video information", &CZVSipManager_C::OnRemoteVideoInfo, -1},
      {6, "call answered", &CZVSipManager_C::OnCallAnswered, kZVCallVideoSendChannelOpen},
      {7, "ended by the remote side", &CZVSipManager_C::OnCallEnded, kZVCallEndedRemote},
      {8, "ended: cleared", &CZVSipManager_C::OnCallEnded, kZVCallEndedCleared},
      {9, "ended: refused", &CZVSipManager_C::OnCallEnded, kZVCallEndedRefused},
      {10, "ended: failed", &CZVSipManager_C::OnCallEnded, kZVCallEndedFailed},
      {11, "ended: other reason", &CZVSipManager_C::OnCallEnded, kZVCallEndedOther},
      {12, "ended by the remote side (12)", &CZVSipManager_C::OnCallEnded, kZVCallEndedRemote},
      {14, "ended by the remote side (14)", &CZVSipManager_C::OnCallEnded, kZVCallEndedRemote},
      {15, "registration failed (15)", &CZVSipManager_C::OnRegistrationFailed, kZVCallRegistration},
      {16, "registration result", &CZVSipManager_C::OnRegistrationResult, kZVCallRegistration},
      {17, "registration failed (17)", &CZVSipManager_C::OnRegistrationFailed, kZVCallRegistration},
      {18, "registration failed (18)", &CZVSipManager_C::OnRegistrationFailed, kZVCallRegistration},
  };
  // A linear search over sixteen rows; it returns a pointer into the static table, or null.
  for (const EventRow& row : kRows) {
    if (row.event == event) return &row;
  }
  return nullptr;
}

// Nothing runs while no status callback is set, including the actions: library_ready_ stays false
// and incoming calls are not recorded or refused. The lock is released before the action runs,
// because the actions take mutex_ themselves.
void CZVSipManager_C::HandleStatus(const char* token, int32_t event, const char* number, const char* address) {
  {
    std::scoped_lock lock(mutex_);
    if (status_cb_ == nullptr) return;
  }
  const EventRow* row = FindEventRow(event);
  if (row == nullptr) {
    // Events the endpoint does not know reach it as -1, which it ignores.
    PassStatus(-1, number, address, token);
    return;
  }
  StatusCall call{token, event, number, address, {}};
  // The action runs through a member-function pointer and may rewrite number and address so that
  // they point into call.text, which lives until PassStatus returns.
  if (!(this->*row->action)(call)) return;
  PassStatus(row->status, call.number, call.address, call.token);
}

// Drops null, empty or oversized audio. Audio is forwarded only after the library has reported
// ready and while an audio callback is set. The record carries the callback's user pointer, the
// bounded token and content 0.
void CZVSipManager_C::OnLibraryAudio(const char* token, uint32_t codec_flag, const uint8_t* data, int32_t length,
                                     void* user) {
  auto* self = static_cast<CZVSipManager_C*>(user);
  if (self == nullptr) return;
  if (data == nullptr || length <= 0) {
    ZVLog_Printf(0, "[sip_audio_data_callback]data error!!\n");
    return;
  }
  if (length > kMaxMediaBytes) {
    ZVLog_Printf(0, "[sip_audio_data_callback]data error!! length:%d\n", length);
    return;
  }
  ZVCallAudioCallback callback;
  void* callback_user;
  {
    std::scoped_lock lock(self->mutex_);
    callback = self->audio_cb_;
    callback_user = self->audio_user_;
  }
  if (!self->library_ready_.load() || callback == nullptr) return;
  char bounded_token[kZVCallTokenSize];
  ZVCallCopyText(bounded_token, sizeof(bounded_token), token);
  const ZVCallMediaRecord record{callback_user, bounded_token, 0};
  callback(self, 0, data, length, codec_flag, kZVCallKindSip, &record);
}

// Unlike audio, video does not wait for library_ready_. The content flag goes into the record, and
// value_b, value_c and value_a are passed to the callback in that order after the length.
void CZVSipManager_C::OnLibraryVideo(const char* token, int32_t value_a, int32_t content, const uint8_t* data,
                                     int32_t length, int32_t value_b, int32_t value_c, void* user) {
  auto* self = static_cast<CZVSipManager_C*>(user);
  if (self == nullptr) return;
  if (data == nullptr || length <= 0) {
    ZVLog_Printf(0, "[sip_video_data_callback]data error!!\n");
    return;
  }
  if (length > kMaxMediaBytes) {
    ZVLog_Printf(0, "[sip_video_data_callback]data error!! length:%d\n", length);
    return;
  }
  ZVCallVideoCallback callback;
  void* callback_user;
  {
    std::scoped_lock lock(self->mutex_);
    callback = self->video_cb_;
    callback_user = self->video_user_;
  }
  if (callback == nullptr) return;
  char bounded_token[kZVCallTokenSize];
  ZVCallCopyText(bounded_token, sizeof(bounded_token), token);
  const ZVCallMediaRecord record{callback_user, bounded_token, content};
  callback(self, 0, data, length, value_b, value_c, value_a, kZVCallKindSip, &record);
}

// The clsid is ignored. *out is written even when allocation fails: it is then null and the result
// is kZV_NOT_REGISTERED.
ZVHRESULT CZVSipManager_C_CreateInstance(ZVComManagerInterface* registry, const GUID&, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  auto* manager = new (std::nothrow) CZVSipManager_C(registry);
  *out = static_cast<IZVCallManager*>(manager);
  return manager != nullptr ? kZV_OK : kZV_NOT_REGISTERED;
}

// Returns the same record the constructor registers.
const ZV_COM_OBJ_INFO_* CZVSipManager_C_GetComObjInfo() { return SipInfo(); }
