/*
 * Wraps an H.323 call library opened at run time as an IZVCallManager. StartManager resolves the
 * library's exports into a Functions table and creates one endpoint; every later call copies that
 * table under mutex_ and calls through it only inside a ZVCallLibrary::Use scope. Library statuses
 * are packed into records and posted to an async worker, whose thread unpacks them and dispatches
 * each through a status table that updates the single connection, the call state and the H.239
 * flags before the owner sees it. Video and audio go straight from the library's threads to the
 * owner's media callbacks.
 */
#include "av_com/endpoint/CZVH323Manager_C.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVText.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/video/ZVAVFrameInterface.h"

namespace {

// When the worker does not take a record, the status is dropped and logged.
constexpr int32_t kWorkerCapacity = 100;
// How long an unanswered H.239 send request blocks a new one, and the least spacing of send
// indications while content goes out.
constexpr uint32_t kH239RetryMs = 3000;
// The largest video packet handed on: the session's own packet cap.
constexpr int32_t kMaxMediaBytes = 0xA00000;
// In front of every received picture: codec byte, 16-bit width, 16-bit height.
constexpr int32_t kVideoHeaderBytes = 5;

// One call event on its way to the worker: value, status and three counted
// texts.  Each text is cut to what the worker unpacks it into (255 bytes,
// the token 127), so the three always fit the 1024-byte record.
constexpr size_t kRecordBytes = 1024;
// Each unpacked text buffer, terminator included: at most 255 text bytes.
constexpr size_t kTextBytes = 256;

// The manager's default clock for tick_: the engine's monotonic millisecond tick.
uint32_t DefaultTick() { return ZVGetTickCount_C(); }

// Filled on the first call only; a static local's initializer runs once even when threads race to
// it.
const ZV_COM_OBJ_INFO_* H323Info() {
  static const ZV_COM_OBJ_INFO_* info = [] {
    static ZV_COM_OBJ_INFO_ record{};
    ZVFillComObjInfo(&record, CLSID_ZVH323CallManager, "H323 Call Manager", kZVCatGeneral, 1);
    return &record;
  }();
  return info;
}

// A counted text: its length, then its bytes (at most limit of them).
void PackText(ZVByteWriter& w, const char* text, size_t limit) {
  // strnlen bounds the count, so a long or unterminated text is cut at limit bytes; a null text
  // packs as count 0.
  const size_t n = strnlen(text != nullptr ? text : "", limit);
  w.PutU32(static_cast<uint32_t>(n));
  w.PutBytes(text, n);
}

// Reads one counted text into out (kTextBytes); false when the record is cut.
bool UnpackText(ZVByteReader& r, char* out) {
  const uint32_t n = r.GetU32();
  const uint8_t* text = r.GetView(n);
  if (!r.Ok()) return false;
  // At most kTextBytes - 1 bytes are copied, so out always ends in a terminator; a zero count
  // gives an empty text.
  const size_t keep = n < kTextBytes - 1 ? n : kTextBytes - 1;
  if (keep > 0) memcpy(out, text, keep);
  out[keep] = '\0';
  return true;
}

// The address part of "name@$address:port" texts: between the last '$' and
// the last ':', or all of the text when either is missing.
void AddressBetween(const char* text, char* out, size_t size) {
  // Example: "abc@$host:1720" gives "host", the four bytes between '$' and ':'. When ':' comes
  // before '$', or either is missing, the whole text is copied.
  const char* dollar = strrchr(text, '$');
  const char* colon = strrchr(text, ':');
  if (dollar == nullptr || colon == nullptr || colon <= dollar) {
    ZVCallCopyText(out, size, text);
    return;
  }
  const size_t n = static_cast<size_t>(colon - dollar - 1);
  const size_t keep = n < size - 1 ? n : size - 1;
  memcpy(out, dollar + 1, keep);
  out[keep] = '\0';
}

// A missing export gives a null pointer, which callers test before every use; the address is cast
// to Fn as is, so Fn has to match the export's real signature.
template <class Fn>
Fn Lookup(const ZVCallLibrary& library, const char* name) {
  void* address = library.Symbol(name);
  ZVLog_Printf(0, "H323:LOAD_H323_DLL_FUN %s address:%x\n", name,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)));
  return reinterpret_cast<Fn>(address);
}

}  // namespace

// Tested in the order H.261, H.263, H.264, so a text naming several maps to the first of that
// order; null maps to unknown.
int32_t ZVH323CodecKind(const char* text) {
  if (text == nullptr) return kZVH323CodecUnknown;
  if (strstr(text, "H.261") != nullptr) return kZVH323CodecH261;
  if (strstr(text, "H.263") != nullptr) return kZVH323CodecH263;
  if (strstr(text, "H.264") != nullptr) return kZVH323CodecH264;
  return kZVH323CodecUnknown;
}

// Any value other than 1, 2 or 4 names "Unknown".
const char* ZVH323CodecName(int32_t kind) {
  switch (kind) {
    case 1:
      return "H.264";
    case 2:
      return "H.263";
    case 4:
      return "H.261";
    default:
      return "Unknown";
  }
}

// The worker is created and started here so status records can be posted from the start; if it
// cannot be made, worker_ stays null and queued statuses are dropped.
CZVH323Manager_C::CZVH323Manager_C(ZVComManagerInterface* registry)
    : ZVComponent(H323Info(), {IID_IUnknown, CLSID_ZVH323CallManager}),
      registry_(registry),
      frame_manager_(registry != nullptr ? registry->GetAVFrameManager() : nullptr),
      tick_(&DefaultTick) {
  worker_ = CZVAsyncWorker_C_Create(kWorkerCapacity, &OnWorkerItem, this);
  if (worker_ != nullptr) (void)CZVAsyncWorker_C_Start(worker_);
}

// StopManager first, so the endpoint is destroyed and the worker stopped before the worker is
// destroyed.
CZVH323Manager_C::~CZVH323Manager_C() {
  StopManager();
  if (worker_ != nullptr) (void)CZVAsyncWorker_C_Destroy(worker_);
}

// A copy of the table, so a caller keeps its pointers after StopManager clears fns_; whether the
// library may still be called is decided by the Use scope around each call.
CZVH323Manager_C::Functions CZVH323Manager_C::Fns() {
  std::scoped_lock lock(mutex_);
  return fns_;
}

void* CZVH323Manager_C::Endpoint() {
  std::scoped_lock lock(mutex_);
  return endpoint_;
}

// The four media and status setters store under mutex_; each reader copies callback and user under
// the same lock and calls without it.
void CZVH323Manager_C::SetConnectionStatusCallback(ZVCallStatusCallback callback, void* user) {
  std::scoped_lock lock(mutex_);
  status_cb_ = callback;
  status_user_ = user;
}

void CZVH323Manager_C::SetVideoDataCallback(ZVCallVideoCallback callback, void* user) {
  std::scoped_lock lock(mutex_);
  video_cb_ = callback;
  video_user_ = user;
}

void CZVH323Manager_C::SetAudioDataCallback(ZVCallAudioCallback callback, void* user) {
  std::scoped_lock lock(mutex_);
  audio_cb_ = callback;
  audio_user_ = user;
}

void CZVH323Manager_C::SetVerifyMediaFormatCallback(ZVCallVerifyCallback callback, void* user) {
  std::scoped_lock lock(mutex_);
  verify_cb_ = callback;
  verify_user_ = user;
}

// Both flags are cleared first, so no call and no queued status acts on a library being
// (re)opened.
bool CZVH323Manager_C::StartManager(uint8_t flag) {
  working_.store(false);
  library_up_.store(false);
  if (!library_.OpenInstalled(kZVH323LibraryName, "H323:", "h323")) return false;
  Functions f{};
  f.create_endpoint = Lookup<ZVH323CreateEndpointFn>(library_, "CreateH323Endpoint");
  f.destroy_endpoint = Lookup<ZVH323DestroyEndpointFn>(library_, "DestroyH323Endpoint");
  f.init_endpoint = Lookup<ZVH323InitEndpointFn>(library_, "InitH323Endpoint");
  f.set_remote_device_type = Lookup<ZVH323SetRemoteDeviceTypeFn>(library_, "SetRemoteDeviceType");
  f.set_bind_ip = Lookup<ZVH323SetBindIPFn>(library_, "SetH323EndpointBindIP");
  f.call2 = Lookup<ZVH323Call2Fn>(library_, "Call2");
  f.call = Lookup<ZVH323CallFn>(library_, "Call");
  f.hang_up = Lookup<ZVH323TokenFn>(library_, "HangUp");
  f.answer_call = Lookup<ZVH323TokenResultFn>(library_, "AnswerCall");
  f.refuse = Lookup<ZVH323TokenResultFn>(library_, "Refuse");
  f.add_raw_data = Lookup<ZVH323AddRawDataFn>(library_, "AddRawData");
  f.add_raw_data_2 = Lookup<ZVH323AddRawData2Fn>(library_, "AddRawData_2");
  f.set_video_callback = Lookup<ZVH323SetVideoCallbackFn>(library_, "SetVideoCallback");
  f.set_audio_callback = Lookup<ZVH323SetAudioCallbackFn>(library_, "SetAudioCallback");
  f.set_status_callback = Lookup<ZVH323SetStatusCallbackFn>(library_, "SetH323StatusCallback");
  f.set_video_format2 = Lookup<ZVH323SetFormatFn>(library_, "SetVideoFromat2");
  f.set_h239_video_format = Lookup<ZVH323SetFormatFn>(library_, "SetH239VideoFromat");
  f.set_max_bandwidth = Lookup<ZVH323SetValueFn>(library_, "SetMaxBandwidth");
  f.enable_h263 = Lookup<ZVH323SetValueFn>(library_, "EnableH263");
  f.enable_h264 = Lookup<ZVH323SetValueFn>(library_, "EnableH264");
  f.enable_h239 = Lookup<ZVH323SetValueFn>(library_, "EnableH239");
  f.get_send_video_size = Lookup<ZVH323GetSendVideoSizeFn>(library_, "GetSendVideoSize");
  f.send_user_input = Lookup<ZVH323SendUserInputFn>(library_, "SendUserInput");
  f.start_h239_send = Lookup<ZVH323TokenByteFn>(library_, "StartH239Send");
  f.send_h239_send_indication = Lookup<ZVH323TokenFn>(library_, "SendH239SendIndication");
  f.stop_h239_send = Lookup<ZVH323TokenByteFn>(library_, "StopH239Send");
  f.is_h239_sending = Lookup<ZVH323TokenByteFn>(library_, "IsH239Sending");
  f.is_remote_support_h239 = Lookup<ZVH323TokenByteFn>(library_, "IsRemoteSupportH239");
  f.get_remote_max_rx_video_size = Lookup<ZVH323GetRemoteMaxRxVideoSizeFn>(library_, "GetRemoteMaxRxVideoSize");
  f.is_remote_want_key_frame = Lookup<ZVH323TokenByteFn>(library_, "IsRemoteWantKeyFrame");
  f.get_cur_video_codec = Lookup<ZVH323GetCurVideoCodecFn>(library_, "GetCurVideoCodec");
  f.ask_for_key_frame = Lookup<ZVH323TokenFn>(library_, "AskForKeyFrame");
  f.start_gatekeeper = Lookup<ZVH323StartGatekeeperFn>(library_, "StartGatekeeper");
  f.remove_gatekeeper = Lookup<ZVH323RemoveGatekeeperFn>(library_, "RemoveGatekeeper");
  // Looked up for the log only; nothing calls them.
  for (const char* name : {"SetVideoFromat", "EnableH261", "GetLastClearedCallReason", "StopRcvH239FromRemote",
                           "SetVerifyMediaFormatCallback"}) {
    (void)Lookup<void*>(library_, name);
  }
  // Only these four exports are required; every other entry may be null and is checked wherever it
  // is used.
  if (f.create_endpoint == nullptr || f.destroy_endpoint == nullptr || f.init_endpoint == nullptr ||
      f.set_remote_device_type == nullptr) {
    library_.Close();
    return false;
  }
  {
    std::scoped_lock lock(mutex_);
    fns_ = f;
  }
  // An earlier StopManager stops the worker, so it is restarted for this library's statuses.
  if (worker_ != nullptr && !CZVAsyncWorker_C_IsRunning(worker_)) (void)CZVAsyncWorker_C_Start(worker_);
  void* endpoint = nullptr;
  {
    ZVCallLibrary::Use use{library_};
    // A null endpoint, whether create failed or the Use scope did not open, unwinds through
    // StopManager, which also closes the library.
    if (use) endpoint = f.create_endpoint(registry_);
  }
  if (endpoint == nullptr) {
    StopManager();
    return false;
  }
  {
    std::scoped_lock lock(mutex_);
    endpoint_ = endpoint;
  }
  bool working = false;
  if (ZVCallLibrary::Use use{library_}) {
    // The status, video and audio callbacks are registered with this manager as user before
    // init_endpoint runs.
    if (f.set_status_callback != nullptr) f.set_status_callback(endpoint, &OnLibraryStatus, this);
    if (f.set_video_callback != nullptr) f.set_video_callback(endpoint, &OnLibraryVideo, this);
    if (f.set_audio_callback != nullptr) f.set_audio_callback(endpoint, &OnLibraryAudio, this);
    // working_ is true while the endpoint is configured and initialized, then set again from
    // init_endpoint's result.
    working_.store(true);
    f.set_remote_device_type(2);
    if (f.enable_h239 != nullptr) f.enable_h239(endpoint, 1);
    if (f.enable_h263 != nullptr) f.enable_h263(endpoint, 1);
    if (f.enable_h264 != nullptr) f.enable_h264(endpoint, 1);
    if (f.set_video_format2 != nullptr) f.set_video_format2(endpoint, 1920, 1080, 50, 2048, 30);
    if (f.set_h239_video_format != nullptr) f.set_h239_video_format(endpoint, 1920, 1080, 50, 2048, 20);
    if (f.set_max_bandwidth != nullptr) f.set_max_bandwidth(endpoint, 2048);
    if (f.set_bind_ip != nullptr) f.set_bind_ip(endpoint, "0.0.0.0");
    working = f.init_endpoint(endpoint, flag) != 0;
  }
  working_.store(working);
  // A failed init tears down the endpoint and the library, leaving the manager as before
  // StartManager.
  if (!working) StopManager();
  ZVLog_Printf(0, "H323:CZVH323Manager_StartManager I_BOOL res:%d\n", working ? 1 : 0);
  return working;
}

void CZVH323Manager_C::StopManager() {
  // working_ goes false first, so Call and HangUp refuse while the endpoint is torn down.
  working_.store(false);
  // Events still queued belong to the library being stopped: the worker
  // drops them instead of handing them to the endpoint.
  library_up_.store(false);
  // The worker is stopped before the endpoint is destroyed.
  if (worker_ != nullptr) (void)CZVAsyncWorker_C_Stop(worker_);
  const Functions f = Fns();
  void* endpoint = nullptr;
  {
    std::scoped_lock lock(mutex_);
    // endpoint_ is taken out under the lock before it is destroyed, so Endpoint() then returns
    // null, never a destroyed endpoint; a second StopManager finds no endpoint and only closes and
    // clears again.
    endpoint = endpoint_;
    endpoint_ = nullptr;
  }
  if (endpoint != nullptr && f.destroy_endpoint != nullptr && library_.Enter()) {
    f.destroy_endpoint(endpoint);
    library_.Leave();
  }
  library_.Close();
  std::scoped_lock lock(mutex_);
  fns_ = Functions{};
}

// Setters like this one forward to the library only while the Use scope holds and the export
// exists; otherwise the value is dropped without a result.
void CZVH323Manager_C::SetMaxBandwidth(int32_t kbps) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (use && f.set_max_bandwidth != nullptr) f.set_max_bandwidth(Endpoint(), kbps);
}

void CZVH323Manager_C::EnableH263(int32_t flag) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (use && f.enable_h263 != nullptr) f.enable_h263(Endpoint(), flag);
}

void CZVH323Manager_C::EnableH264(int32_t flag) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (use && f.enable_h264 != nullptr) f.enable_h264(Endpoint(), flag);
}

void CZVH323Manager_C::EnableH239(int32_t flag) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (use && f.enable_h239 != nullptr) f.enable_h239(Endpoint(), flag);
}

void CZVH323Manager_C::SetVideoFromat(int32_t width, int32_t height, int32_t value, int32_t bandwidth, int32_t fps) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (use && f.set_video_format2 != nullptr) f.set_video_format2(Endpoint(), width, height, value, bandwidth, fps);
}

void CZVH323Manager_C::SetH239VideoFromat(int32_t width, int32_t height, int32_t value, int32_t bandwidth,
                                          int32_t fps) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (use && f.set_h239_video_format != nullptr) {
    f.set_h239_video_format(Endpoint(), width, height, value, bandwidth, fps);
  }
}

void CZVH323Manager_C::SetRemoteDeviceType(int32_t type) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  // This export takes no endpoint, only the type.
  if (use && f.set_remote_device_type != nullptr) f.set_remote_device_type(type);
}

int32_t CZVH323Manager_C::Call(const char* destination, char* out_token, uint8_t by_address) {
  // An outgoing call starts only while the manager works and call_state_ is 0, the free state.
  if (!working_.load()) {
    ZVLog_Printf(0, "H323: CZVH323Manager_Call , Manager not working ,maybe init failed!\n");
    return -1;
  }
  {
    std::scoped_lock lock(mutex_);
    if (call_state_ != 0) {
      ZVLog_Printf(0, "H323: CZVH323Manager_Call, manager not in free status \n");
      return -1;
    }
  }
  if (destination == nullptr) return -1;
  char bounded[256];
  // The destination is cut to 255 bytes before it is logged or passed on.
  ZVCallCopyText(bounded, sizeof(bounded), destination);
  ZVLog_Printf(0, "H323: Start Call:%s ....\n", bounded);
  const Functions f = Fns();
  char token[kZVCallTokenSize] = "";
  uint8_t placed = 0;
  {
    ZVCallLibrary::Use use{library_};
    // Call2 is preferred; the fallback Call has no by_address parameter.
    if (use && f.call2 != nullptr) {
      placed = f.call2(Endpoint(), bounded, token, by_address);
    } else if (use && f.call != nullptr) {
      placed = f.call(Endpoint(), bounded, token);
    }
  }
  // Forces a terminator in case the library filled the whole token buffer.
  token[sizeof(token) - 1] = '\0';
  if (placed == 0) {
    ZVLog_Printf(0, "H323: Failed to Call:%s \n", bounded);
    return -1;
  }
  ZVLog_Printf(0, "H323: success to Call:%s, remote is ringing, szTokenRes:%s\n", bounded,
               token[0] != '\0' ? token : "null");
  {
    std::scoped_lock lock(mutex_);
    // A placed call resets all per-call state: connection, H.239 flags and ticks, both log buffers
    // and both channel records, and then keeps the destination as an address or as a name
    // depending on by_address.
    connection_ = CZVConnection{};
    sending_to_remote_ = 0;
    receiving_content_ = 0;
    request_pending_ = 0;
    request_tick_ = 0;
    last_indication_tick_ = 0;
    memset(log_buffer_, 0, sizeof(log_buffer_));
    main_ = ChannelInfo{};
    content_ = ChannelInfo{};
    main_open_tick_ = 0;
    ZVCallCopyText(connection_.token, sizeof(connection_.token), token);
    if (by_address != 0) {
      ZVCallCopyText(connection_.remote_address, sizeof(connection_.remote_address), bounded);
    } else {
      ZVCallCopyText(connection_.remote_name, sizeof(connection_.remote_name), bounded);
    }
    connection_.status = kZVH323ConCalling;
    // State 2, an outgoing call; OnIncomingCall refuses any call while the state is not 0.
    call_state_ = 2;
  }
  ZVLog_Printf(0, "H323: CALL_H323_SIP_OK\n");
  // out_token has to hold kZVCallTokenSize bytes.
  if (out_token != nullptr) ZVCallCopyText(out_token, kZVCallTokenSize, token);
  return 0;
}

bool CZVH323Manager_C::HangUp(const char* token) {
  if (!working_.load()) return false;
  char own[kZVCallTokenSize];
  {
    std::scoped_lock lock(mutex_);
    // The connection is marked hung up and the state returns to 0 whether or not the library is
    // reached; a null token hangs up the current connection's token.
    connection_.status = kZVH323ConHungUp;
    ZVCallCopyText(own, sizeof(own), token != nullptr ? token : connection_.token);
  }
  const Functions f = Fns();
  {
    ZVCallLibrary::Use use{library_};
    if (use && f.hang_up != nullptr) f.hang_up(Endpoint(), own);
  }
  std::scoped_lock lock(mutex_);
  call_state_ = 0;
  return true;
}

bool CZVH323Manager_C::HangUpCurrent() { return HangUp(nullptr); }

bool CZVH323Manager_C::AcceptCall(const char* token) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (!use || f.answer_call == nullptr) return false;
  // A null token is passed as an empty text, as in the other token calls.
  return f.answer_call(Endpoint(), token != nullptr ? token : "") != 0;
}

bool CZVH323Manager_C::RefuseCall(const char* token) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (!use || f.refuse == nullptr) return false;
  return f.refuse(Endpoint(), token != nullptr ? token : "") != 0;
}

int32_t CZVH323Manager_C::StartH239Send(const char* token) {
  if (token == nullptr) token = "";
  char address[130];
  bool ask = false;
  bool channel_open = false;
  uint8_t sending, pending;
  uint32_t since = 0;
  // The tick is read before the lock, so since is measured against the moment of the call.
  const uint32_t now = Now();
  {
    std::scoped_lock lock(mutex_);
    ZVCallCopyText(address, sizeof(address), connection_.remote_address);
    sending = sending_to_remote_;
    pending = request_pending_;
    // Unsigned difference across the tick's wrap. Example: request_tick_ 10000 and now 12500 give
    // 2500, so a pending request still blocks; at 13000 the difference is 3000 and the request is
    // asked again.
    since = now - request_tick_;
    if (sending == 0 && (pending == 0 || since >= kH239RetryMs)) {
      ask = true;
      // Until the main video send channel has opened, nothing is asked of the library, nothing is
      // marked pending and the result stays 0.
      channel_open = main_open_tick_ != 0;
      if (channel_open) {
        request_pending_ = 1;
        request_tick_ = now;
      }
    }
  }
  ZVLog_Printf(0, "H323:StartH239Send [%s:%s]\n", address, token);
  int32_t result = 0;
  if (ask && channel_open) {
    const Functions f = Fns();
    {
      ZVCallLibrary::Use use{library_};
      if (use && f.start_h239_send != nullptr) result = f.start_h239_send(Endpoint(), token);
    }
    // A zero result drops the pending mark, so the next call may ask at once rather than wait 3000
    // ms.
    if (result == 0) {
      std::scoped_lock lock(mutex_);
      request_pending_ = 0;
      request_tick_ = 0;
    }
  } else if (ask) {
    ZVLog_Printf(0, "H323:StartH239Send:[%s:%s] waiting for input logic channel open and restart h239 send!\n", address,
                 token);
  } else {
    ZVLog_Printf(0,
                 "H323:StartH239Send:[%s:%s] is in receiveing or requesting, m_bH239ContentSendingToRemote:%d, "
                 "m_bSendH239Request:%d, timeInt:%d \n",
                 address, token, sending, pending, static_cast<int>(since));
  }
  ZVLog_Printf(0, "H323:StartH239Send:[%s:%s] request res:%d !\n", address, token, result);
  return result;
}

// Zeroing the send size makes SendEncodeVideoData ask the library for the content channel's size
// again before the next content frame.
void CZVH323Manager_C::ClearContentSendChannel() {
  char address[130];
  char token[kZVCallTokenSize];
  {
    std::scoped_lock lock(mutex_);
    content_.send_width = 0;
    content_.send_height = 0;
    content_.send_codec_kind = 0;
    ZVCallCopyText(address, sizeof(address), connection_.remote_address);
    ZVCallCopyText(token, sizeof(token), connection_.token);
  }
  ZVLog_Printf(0, "h323:CZVConnection::CleartVideoCodecInfo, ip:%s, token:%s\n", address, token);
}

int32_t CZVH323Manager_C::StopH239Send(const char* token) {
  if (token == nullptr) token = "";
  char address[130];
  {
    std::scoped_lock lock(mutex_);
    // The local request and sending flags are cleared even when the library reports that it is not
    // sending and nothing more is done.
    request_pending_ = 0;
    request_tick_ = 0;
    sending_to_remote_ = 0;
    ZVCallCopyText(address, sizeof(address), connection_.remote_address);
  }
  const Functions f = Fns();
  int32_t result = 0;
  {
    ZVCallLibrary::Use use{library_};
    if (!use || f.is_h239_sending == nullptr || f.is_h239_sending(Endpoint(), token) == 0) return 0;
    ZVLog_Printf(0, "H323:CZVH323Manager_StopH239Send, remoteIP:%s, token:%s\n", address, token);
    if (f.stop_h239_send != nullptr) result = f.stop_h239_send(Endpoint(), token);
  }
  // Content channel info is cleared only after an actual library stop.
  ClearContentSendChannel();
  return result;
}

bool CZVH323Manager_C::IsH239SendingToRemote(const char* token) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  return use && f.is_h239_sending != nullptr && f.is_h239_sending(Endpoint(), token != nullptr ? token : "") != 0;
}

bool CZVH323Manager_C::IsRemoteSupportH239(const char* token) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  return use && f.is_remote_support_h239 != nullptr &&
         f.is_remote_support_h239(Endpoint(), token != nullptr ? token : "") != 0;
}

// Local state only: set by a remote H.239 start, cleared by a remote stop; the token is ignored.
bool CZVH323Manager_C::IsRcvingH239ContentFromRemote(const char*) {
  std::scoped_lock lock(mutex_);
  return receiving_content_ != 0;
}

uint32_t CZVH323Manager_C::TimeToDetectH239Status() {
  const uint32_t now = Now();
  std::scoped_lock lock(mutex_);
  if (request_pending_ == 0) return 0;
  const uint32_t since = now - request_tick_;
  // Past 3000 ms the request is abandoned: a difference of 3200 is returned once and the next call
  // returns 0.
  if (since > kH239RetryMs) {
    request_pending_ = 0;
    request_tick_ = 0;
  }
  return since;
}

bool CZVH323Manager_C::GetRemoteMaxRxVideoSize(const char* token, int32_t* width, int32_t* height) {
  int32_t w = 0, h = 0, bitrate = 0;
  // The outputs are zeroed first, so every failure leaves 0 in them.
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  const Functions f = Fns();
  uint8_t ok = 0;
  {
    ZVCallLibrary::Use use{library_};
    if (!use || f.get_remote_max_rx_video_size == nullptr) return false;
    ok = f.get_remote_max_rx_video_size(Endpoint(), token != nullptr ? token : "", &w, &h, &bitrate, kZVH323VideoMain);
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return ok != 0;
}

const char* CZVH323Manager_C::GetCurVideoCodec(const char* token) {
  const Functions f = Fns();
  char codec[128] = "";
  {
    ZVCallLibrary::Use use{library_};
    if (!use || f.get_cur_video_codec == nullptr) return nullptr;
    ZVCallCopyText(codec, sizeof(codec),
                   f.get_cur_video_codec(Endpoint(), token != nullptr ? token : "", kZVH323VideoMain));
  }
  if (codec[0] == '\0') return nullptr;
  std::scoped_lock lock(mutex_);
  // The text lives in codec_text_, so the returned pointer is overwritten by the next call.
  ZVCallCopyText(codec_text_, sizeof(codec_text_), codec);
  return codec_text_;
}

bool CZVH323Manager_C::GetSendVideoSize(const char* token, int32_t* width, int32_t* height) {
  int32_t w = 0, h = 0;
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  const Functions f = Fns();
  {
    ZVCallLibrary::Use use{library_};
    if (!use || f.get_send_video_size == nullptr) return false;
    // The library call's result is not used; success is judged by a nonzero width.
    f.get_send_video_size(Endpoint(), token != nullptr ? token : "", &w, &h, kZVH323VideoMain);
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return w != 0;
}

bool CZVH323Manager_C::IsRemoteCanRcvVideoData(const char*) {
  std::scoped_lock lock(mutex_);
  // One connection per manager, so the token is ignored.
  return connection_.status == kZVH323ConEstablished;
}

bool CZVH323Manager_C::SendUserInput(const char* token, const char* tones) {
  if (tones == nullptr) return false;
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (!use || f.send_user_input == nullptr) return false;
  // One library call per character; an empty text sends nothing and still returns true.
  for (const char* c = tones; *c != '\0'; ++c) f.send_user_input(Endpoint(), token != nullptr ? token : "", *c);
  return true;
}

bool CZVH323Manager_C::SendEncodeVideoData(const char* token, IZVAVFrameInterface_C* frame, int32_t, int32_t video_type,
                                           uint8_t* out_key_frame_request) {
  if (frame == nullptr) return false;
  if (token == nullptr) token = "";
  const Functions f = Fns();
  const bool content = video_type == kZVH323VideoContent;
  const uint32_t now = Now();
  bool indicate = false;
  int32_t width, height, codec_kind;
  char own_token[kZVCallTokenSize];
  char address[130];
  {
    std::scoped_lock lock(mutex_);
    // While content is sent, an H.239 send indication goes out with a frame at most once per 3000
    // ms.
    if (content && sending_to_remote_ != 0 && now - last_indication_tick_ >= kH239RetryMs) {
      indicate = true;
      last_indication_tick_ = now;
    }
    const ChannelInfo& channel = content ? content_ : main_;
    width = channel.send_width;
    height = channel.send_height;
    codec_kind = channel.codec_kind;
    ZVCallCopyText(own_token, sizeof(own_token), connection_.token);
    ZVCallCopyText(address, sizeof(address), connection_.remote_address);
  }
  ZVCallLibrary::Use use{library_};
  if (!use) return false;
  if (indicate && f.send_h239_send_indication != nullptr) f.send_h239_send_indication(Endpoint(), token);
  // An unknown send size is asked of the library for the current connection's token and kept in
  // the channel record until ClearContentSendChannel zeroes it.
  if (width == 0 || height == 0) {
    if (f.get_send_video_size != nullptr) f.get_send_video_size(Endpoint(), own_token, &width, &height, video_type);
    if (width == 0 || height == 0) {
      ZVLog_Printf(0, "H323:CZVH323Manager_SendEncodeVideoData: unknown size of dest video to:%s ,videoType:%d\n",
                   address, video_type);
      return false;
    }
    std::scoped_lock lock(mutex_);
    ChannelInfo& channel = content ? content_ : main_;
    channel.send_width = width;
    channel.send_height = height;
  }
  // codec_kind comes from ReadChannelInfo; before the channel info is read, frames are refused.
  if (codec_kind == kZVH323CodecUnknown) {
    ZVLog_Printf(0, "H323:CZVH323Manager_SendEncodeVideoData: unknown remote codec to:%s \n", address);
    return false;
  }
  const ZV_VIDEO_FORMAT_* format = frame->GetVideoFormat();
  // Flag bits are masked off so only the compression kind is compared.
  const uint32_t csp = format != nullptr ? (format->csp & ~kZVCspFlagBits) : 0;
  // Only H.264 and H.263 channels send, and only frames of the matching compression; an H.261
  // channel never does.
  const bool match = (codec_kind == kZVH323CodecH264 && csp == kZVCspCompressedH264) ||
                     (codec_kind == kZVH323CodecH263 && csp == kZVCspCompressedH263);
  if (!match || f.add_raw_data_2 == nullptr) return false;
  f.add_raw_data_2(Endpoint(), token, frame, 1, video_type, out_key_frame_request);
  // A key frame answers any request already.
  const uint8_t* data = frame->GetData();
  if (out_key_frame_request != nullptr && data != nullptr && frame->GetLength() > 0 && data[0] == 0xFF) {
    *out_key_frame_request = 0;
  }
  return true;
}

bool CZVH323Manager_C::SendAudioData(const char* token, IZVAVFrameInterface_C* frame) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (!use || f.add_raw_data == nullptr || frame == nullptr) return false;
  f.add_raw_data(Endpoint(), token != nullptr ? token : "", frame, 0, 0);
  return true;
}

bool CZVH323Manager_C::StartGatekeeper(const char* server, const char* number, const char* user_name,
                                       const char* password, int32_t) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (!use || f.start_gatekeeper == nullptr) return false;
  // Null texts are passed as empty texts; the last parameter is not used.
  return f.start_gatekeeper(Endpoint(), server != nullptr ? server : "", number != nullptr ? number : "",
                            user_name != nullptr ? user_name : "", password != nullptr ? password : "") != 0;
}

void CZVH323Manager_C::RemoveGatekeeper() {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (use && f.remove_gatekeeper != nullptr) f.remove_gatekeeper(Endpoint());
}

bool CZVH323Manager_C::IsRemoteWantKeyFrame(const char* token) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  return use && f.is_remote_want_key_frame != nullptr &&
         f.is_remote_want_key_frame(Endpoint(), token != nullptr ? token : "") != 0;
}

void CZVH323Manager_C::AskForKeyFrame(const char* token) {
  const Functions f = Fns();
  ZVCallLibrary::Use use{library_};
  if (use && f.ask_for_key_frame != nullptr) f.ask_for_key_frame(Endpoint(), token != nullptr ? token : "");
}

// The single connection, whatever the token.
CZVConnection* CZVH323Manager_C::GetConnectionID(const char*) { return &connection_; }

void CZVH323Manager_C::PassStatus(int32_t status, const char* text1, const char* text2, const char* token) {
  // Callback, user and endpoint are copied under mutex_ and the callback runs without it held.
  ZVCallStatusCallback callback;
  void* user;
  void* endpoint;
  {
    std::scoped_lock lock(mutex_);
    callback = status_cb_;
    user = status_user_;
    endpoint = endpoint_;
  }
  if (callback != nullptr) callback(this, endpoint, status, text1, text2, token, kind_, user);
}

void CZVH323Manager_C::OnLibraryStatus(int32_t value, int32_t status, const char* text1, const char* text2,
                                       const char* token, void* user) {
  auto* self = static_cast<CZVH323Manager_C*>(user);
  if (self == nullptr) return;
  // Up and down statuses are handled here, not queued: the worker drops records while library_up_
  // is false, so a queued working status would be dropped before it could set the flag.
  if (status == kZVCallManagerWorking || status == kZVCallManagerNotWorking) {
    self->library_up_.store(status == kZVCallManagerWorking);
    char t1[kTextBytes], t2[kTextBytes], tk[kZVCallTokenSize];
    ZVCallCopyText(t1, sizeof(t1), text1);
    ZVCallCopyText(t2, sizeof(t2), text2);
    ZVCallCopyText(tk, sizeof(tk), token);
    self->PassStatus(status, t1, t2, tk);
    return;
  }
  // calloc zeroes the record, so the unused tail reads as zero.
  auto* record = static_cast<uint8_t*>(calloc(1, kRecordBytes));
  if (record == nullptr) return;
  ZVByteWriter w(record, kRecordBytes);
  w.PutU32(static_cast<uint32_t>(value));
  w.PutU32(static_cast<uint32_t>(status));
  PackText(w, text1, kTextBytes - 1);
  PackText(w, text2, kTextBytes - 1);
  PackText(w, token, kZVCallTokenSize - 1);
  // Once posted, the record belongs to the worker and OnWorkerItem frees it; otherwise it is freed
  // here.
  if (self->worker_ == nullptr || CZVAsyncWorker_C_PostData(self->worker_, record) == 0) {
    free(record);
    ZVLog_Printf(0, "H323:Failed to add connection(deviceType:%d) status data to CZVAsyncWorker!!!\n", self->kind_);
  }
}

void CZVH323Manager_C::OnWorkerItem(void* item, void* user) {
  auto* self = static_cast<CZVH323Manager_C*>(user);
  auto* record = static_cast<uint8_t*>(item);
  // Records are unpacked only while library_up_ is true, and each record is freed either way.
  if (self != nullptr && record != nullptr && self->library_up_.load()) {
    // The token is unpacked into a kTextBytes buffer, as UnpackText writes up to kTextBytes, and
    // then cut to the token size.
    char text1[kTextBytes] = "", text2[kTextBytes] = "", token[kTextBytes] = "";
    ZVByteReader r(record, kRecordBytes);
    const auto value = static_cast<int32_t>(r.GetU32());
    const auto status = static_cast<int32_t>(r.GetU32());
    if (UnpackText(r, text1) && UnpackText(r, text2) && UnpackText(r, token)) {
      token[kZVCallTokenSize - 1] = '\0';
      self->OnConnectionStatusCB(value, status, text1, text2, token);
    }
  }
  free(record);
}

// Reads the remote's largest receive size, bitrate and codec text for one video type; the codec
// kind decides which frames SendEncodeVideoData will pass. On failure the channel record is left
// unchanged.
void CZVH323Manager_C::ReadChannelInfo(int32_t video_type) {
  const Functions f = Fns();
  char token[kZVCallTokenSize], host[128], address[130];
  {
    std::scoped_lock lock(mutex_);
    ZVCallCopyText(token, sizeof(token), connection_.token);
    ZVCallCopyText(host, sizeof(host), connection_.remote_number);
    ZVCallCopyText(address, sizeof(address), connection_.remote_address);
  }
  int32_t width = 0, height = 0, bitrate = 0;
  char codec[128] = "";
  bool ok = false;
  {
    ZVCallLibrary::Use use{library_};
    if (use && f.get_remote_max_rx_video_size != nullptr &&
        f.get_remote_max_rx_video_size(Endpoint(), token, &width, &height, &bitrate, video_type) != 0) {
      ok = true;
      if (f.get_cur_video_codec != nullptr) {
        ZVCallCopyText(codec, sizeof(codec), f.get_cur_video_codec(Endpoint(), token, video_type));
      }
    }
  }
  if (!ok) {
    ZVLog_Printf(0, "H323: failed to CZVH323Manager_GetRemoteMaxRxVideoSize!!!\n");
    return;
  }
  const int32_t kind = ZVH323CodecKind(codec);
  {
    std::scoped_lock lock(mutex_);
    ChannelInfo& channel = video_type == kZVH323VideoContent ? content_ : main_;
    channel.width = width;
    channel.height = height;
    channel.max_bitrate = bitrate;
    channel.codec_kind = kind;
  }
  ZVLog_Printf(0, "H323:InitH323Connection Remote %s/%s support Codec %s nVideoType = %d, size:%d*%d , maxBr:%d\n",
               host, address, codec, video_type, width, height, bitrate);
}

bool CZVH323Manager_C::OnCallEstablished(StatusCall& call) {
  char address[130];
  AddressBetween(call.text2, address, sizeof(address));
  {
    std::scoped_lock lock(mutex_);
    ZVCallCopyText(connection_.remote_address, sizeof(connection_.remote_address), address);
    ZVCallCopyText(connection_.remote_number, sizeof(connection_.remote_number), call.t1);
    connection_.status = kZVH323ConEstablished;
    // State 3, an established call.
    call_state_ = 3;
  }
  ZVLog_Printf(0, "H323:Connection:%s,  established\n", address);
  return true;
}

bool CZVH323Manager_C::OnIncomingCall(StatusCall& call) {
  ZVLog_Printf(0, "H323:Incoming a call sRemoteIP :%s, sRemoteHostName:%s\n", call.text2, call.t1);
  bool busy;
  {
    std::scoped_lock lock(mutex_);
    busy = call_state_ != 0;
  }
  // While any call is in progress the new one is refused at the library, and false keeps the
  // status from the owner.
  if (busy) {
    ZVLog_Printf(0, "H323:I'm busy, refuse the call: sRemoteIP :%s, sRemoteHostName:%s\n", call.text2, call.t1);
    const Functions f = Fns();
    ZVCallLibrary::Use use{library_};
    if (use && f.refuse != nullptr) (void)f.refuse(Endpoint(), call.token);
    return false;
  }
  char address[130];
  AddressBetween(call.text2, address, sizeof(address));
  std::scoped_lock lock(mutex_);
  connection_ = CZVConnection{};
  // The name is text2 up to its first '@': "abc@$host:1720" gives name "abc" and address "host".
  const char* at = strchr(call.text2, '@');
  const size_t n = at != nullptr ? static_cast<size_t>(at - call.text2) : strlen(call.text2);
  const size_t keep = n < sizeof(connection_.remote_name) - 1 ? n : sizeof(connection_.remote_name) - 1;
  memcpy(connection_.remote_name, call.text2, keep);
  connection_.remote_name[keep] = '\0';
  ZVCallCopyText(connection_.remote_address, sizeof(connection_.remote_address), address);
  ZVCallCopyText(connection_.remote_number, sizeof(connection_.remote_number), call.t1);
  ZVCallCopyText(connection_.token, sizeof(connection_.token), call.token);
  connection_.status = kZVH323ConIncoming;
  // State 1, an incoming call awaiting an answer.
  call_state_ = 1;
  return true;
}

bool CZVH323Manager_C::OnCallEnded(StatusCall& call) {
  std::scoped_lock lock(mutex_);
  // A status for another token ends nothing and is not passed on.
  if (!ZVCallSameToken(call.token, connection_.token)) return false;
  connection_.status = kZVH323ConEnded;
  call_state_ = 0;
  return true;
}

bool CZVH323Manager_C::OnManagerWorking(StatusCall&) {
  library_up_.store(true);
  return true;
}

bool CZVH323Manager_C::OnManagerNotWorking(StatusCall&) {
  library_up_.store(false);
  return true;
}

bool CZVH323Manager_C::OnLibraryLog(StatusCall& call) {
  char* buffer_text = nullptr;
  char copy[1024];
  {
    std::scoped_lock lock(mutex_);
    // text2 picks one of two buffers: a value of 0 chooses the second, anything else the first.
    char* buffer = log_buffer_[ZVParseDecimal(call.text2) == 0 ? 1 : 0];
    const size_t used = strnlen(buffer, sizeof(log_buffer_[0]) - 1);
    // Appends a newline and t1 only while the total stays under 1000: 990 used and a 10-byte text
    // give 1000, so the text is dropped and the buffer logged unchanged.
    if (used + strlen(call.t1) < 1000) {
      buffer[used] = '\n';
      memcpy(buffer + used + 1, call.t1, strlen(call.t1) + 1);
    }
    ZVCallCopyText(copy, sizeof(copy), buffer);
    buffer_text = copy;
  }
  ZVLog_Printf(0, "H323:szLog = %s\n", buffer_text);
  return true;
}

bool CZVH323Manager_C::OnH239SendAnswer(StatusCall& call) {
  // A nonzero t1 means the remote granted our content send.
  const bool granted = ZVParseDecimal(call.t1) != 0;
  bool receiving;
  {
    std::scoped_lock lock(mutex_);
    request_pending_ = 0;
    request_tick_ = 0;
    receiving = receiving_content_ != 0;
  }
  if (granted) {
    ReadChannelInfo(kZVH323VideoContent);
    // When we were receiving content, a remote-stop status is dispatched first, which clears
    // receiving_content_ and reaches the owner before this answer.
    if (call.has_callback && receiving) {
      ZVLog_Printf(0, "h323:Received a ST_REQUEST_H239_RES and post a h239 sender stop message\n");
      OnConnectionStatusCB(call.value, kZVCallH239RemoteStop, call.t1, call.text2, call.token);
    }
  }
  {
    std::scoped_lock lock(mutex_);
    sending_to_remote_ = granted ? 1 : 0;
  }
  ZVLog_Printf(0, "H323:Receive send H.239 response:%s, nRes:%d\n", call.t1, granted ? 1 : 0);
  // The owner receives the answer rewritten as "1" or "0".
  ZVCallCopyText(call.t1, sizeof(call.t1), granted ? "1" : "0");
  return true;
}

bool CZVH323Manager_C::OnH239RemoteStart(StatusCall&) {
  bool cleared = false;
  {
    std::scoped_lock lock(mutex_);
    // Only the first start while not receiving changes anything: receiving is set, our own content
    // sending ends and its channel info is cleared.
    if (receiving_content_ == 0) {
      receiving_content_ = 1;
      sending_to_remote_ = 0;
      cleared = true;
    }
  }
  if (cleared) ClearContentSendChannel();
  return true;
}

bool CZVH323Manager_C::OnH239RemoteStop(StatusCall&) {
  std::scoped_lock lock(mutex_);
  receiving_content_ = 0;
  return true;
}

bool CZVH323Manager_C::OnContentChannelClosed(StatusCall&) {
  ClearContentSendChannel();
  return true;
}

bool CZVH323Manager_C::OnVideoSendChannelOpen(StatusCall& call) {
  int32_t type = 0, width = 0, height = 0, level = 22, profile = 64, bitrate = 512;
  (void)sscanf(call.text2, "%d %d %d %d %d %d", &type, &width, &height, &level, &profile, &bitrate);
  char address[130];
  {
    std::scoped_lock lock(mutex_);
    ZVCallCopyText(address, sizeof(address), connection_.remote_address);
  }
  // A type above 2 opens the content channel, any other the main channel.
  if (type > 2) {
    ReadChannelInfo(kZVH323VideoContent);
    int32_t kind;
    bool receiving;
    {
      std::scoped_lock lock(mutex_);
      content_.send_width = width;
      content_.send_height = height;
      kind = content_.codec_kind;
      receiving = receiving_content_ != 0;
    }
    ZVLog_Printf(0, "h323:Open content video send channel to %s: %d*%d, Codec:%s\n", address, width, height,
                 ZVH323CodecName(kind));
    if (call.has_callback && receiving) {
      ZVLog_Printf(0, "h323:Open content video send channel and post a h239 sender stop message\n");
      OnConnectionStatusCB(call.value, kZVCallH239RemoteStop, call.t1, call.text2, call.token);
    }
  } else {
    ReadChannelInfo(kZVH323VideoMain);
    int32_t kind;
    const uint32_t now = Now();
    {
      std::scoped_lock lock(mutex_);
      main_.send_width = width;
      main_.send_height = height;
      // 0 means "not open", so a tick of exactly 0 counts as 1.
      main_open_tick_ = now != 0 ? now : 1;
      kind = main_.codec_kind;
    }
    ZVLog_Printf(0, "h323:Open main video send channel to %s: %d*%d, Codec:%s\n", address, width, height,
                 ZVH323CodecName(kind));
  }
  return true;
}

bool CZVH323Manager_C::OnGatekeeperDiscovery(StatusCall& call) {
  ZVLog_Printf(0, "H323:Discovery h323 GK Res: %s, resCode:%s\n", call.t1, call.text2);
  return true;
}

bool CZVH323Manager_C::OnRegistration(StatusCall& call) {
  ZVLog_Printf(0, "H323:Registe h323 GK Res: %s, resCode:%s\n", call.t1, call.text2);
  return true;
}

// The library's statuses, one row each: what the manager does before the
// status goes on to the endpoint.  An action that returns false passes
// nothing; it may replace the first text that goes with the status.
// Statuses without a row pass on unchanged.
const CZVH323Manager_C::StatusRow* CZVH323Manager_C::FindStatusRow(int32_t status) {
  // Searched linearly; each ending reason shares OnCallEnded.
  static constexpr StatusRow kRows[] = {
      {kZVCallEstablished, "call established", &CZVH323Manager_C::OnCallEstablished},
      {kZVCallIncoming, "incoming call", &CZVH323Manager_C::OnIncomingCall},
      {kZVCallEndedRemote, "ended by the remote side", &CZVH323Manager_C::OnCallEnded},
      {kZVCallEndedRefused, "ended: refused", &CZVH323Manager_C::OnCallEnded},
      {kZVCallEndedFailed, "ended: failed", &CZVH323Manager_C::OnCallEnded},
      {kZVCallEndedCleared, "ended: cleared", &CZVH323Manager_C::OnCallEnded},
      {kZVCallEndedOther, "ended: other reason", &CZVH323Manager_C::OnCallEnded},
      {kZVCallManagerWorking, "manager working", &CZVH323Manager_C::OnManagerWorking},
      {kZVCallManagerNotWorking, "manager not working", &CZVH323Manager_C::OnManagerNotWorking},
      {kZVCallLibraryLog, "library log text", &CZVH323Manager_C::OnLibraryLog},
      {kZVCallH239SendAnswer, "H.239 send answer", &CZVH323Manager_C::OnH239SendAnswer},
      {kZVCallH239RemoteStart, "H.239 remote start", &CZVH323Manager_C::OnH239RemoteStart},
      {kZVCallH239RemoteStop, "H.239 remote stop", &CZVH323Manager_C::OnH239RemoteStop},
      {kZVCallContentChannelClosed, "content channel closed", &CZVH323Manager_C::OnContentChannelClosed},
      {kZVCallVideoSendChannelOpen, "video send channel open", &CZVH323Manager_C::OnVideoSendChannelOpen},
      {kZVCallGatekeeperDiscovery, "gatekeeper discovery", &CZVH323Manager_C::OnGatekeeperDiscovery},
      {kZVCallRegistration, "gatekeeper registration", &CZVH323Manager_C::OnRegistration},
  };
  for (const StatusRow& row : kRows) {
    if (row.status == status) return &row;
  }
  return nullptr;
}

void CZVH323Manager_C::OnConnectionStatusCB(int32_t value, int32_t status, const char* text1, const char* text2,
                                            const char* token) {
  static_assert(sizeof(StatusCall::t1) == kTextBytes);
  // t1 is copied so an action may rewrite it; text2 and token still point to the caller's strings.
  StatusCall call{value, status, {}, text2 != nullptr ? text2 : "", token != nullptr ? token : "", false};
  ZVCallCopyText(call.t1, sizeof(call.t1), text1);
  // Statuses other than manager up or down and the two gatekeeper results are ignored when they
  // carry no token.
  if (status != kZVCallManagerWorking && status != kZVCallManagerNotWorking && status != kZVCallGatekeeperDiscovery &&
      status != kZVCallRegistration && call.token[0] == '\0') {
    return;
  }
  ZVLog_Printf(0, "H323:OnConnectionStatusCB:nStatus:%d, sRemoteHostName:%s, sRemoteIP:%s, pszToken:%s\n", status,
               call.t1, call.text2, call.token);
  {
    std::scoped_lock lock(mutex_);
    // Taken once here, so an action and the final pass-on agree on whether the owner gets
    // statuses.
    call.has_callback = status_cb_ != nullptr;
  }
  const StatusRow* row = FindStatusRow(status);
  // An action returning false stops the status here; statuses without a row go on unchanged.
  if (row != nullptr && !(this->*row->action)(call)) return;
  if (call.has_callback) PassStatus(status, call.t1, call.text2, call.token);
}

void CZVH323Manager_C::OnLibraryVideo(int32_t value, const uint8_t* data, int32_t length, int32_t codec_id,
                                      int32_t width, int32_t height, const ZVCallMediaRecord* record) {
  if (record == nullptr) return;
  auto* self = static_cast<CZVH323Manager_C*>(record->user);
  // The length bound keeps the packet, header included, within kMaxMediaBytes.
  if (self == nullptr || data == nullptr || length <= 0 || length > kMaxMediaBytes - kVideoHeaderBytes) return;
  ZVCallVideoCallback callback;
  void* callback_user;
  {
    std::scoped_lock lock(self->mutex_);
    callback = self->video_cb_;
    callback_user = self->video_user_;
  }
  if (!self->library_up_.load() || callback == nullptr) return;
  // The picture's header is written here from the library's values rather
  // than read from bytes in front of its pointer, which nothing bounds.
  thread_local std::vector<uint8_t> packet;
  packet.resize(static_cast<size_t>(length) + kVideoHeaderBytes);
  ZVByteWriter header(packet.data(), kVideoHeaderBytes);
  header.PutU8(static_cast<uint8_t>(codec_id));
  // Width and height are written as 16 bits; larger values are truncated.
  header.PutU16(static_cast<uint16_t>(width));
  header.PutU16(static_cast<uint16_t>(height));
  memcpy(packet.data() + kVideoHeaderBytes, data, static_cast<size_t>(length));
  char token[kZVCallTokenSize];
  ZVCallCopyText(token, sizeof(token), record->token);
  // The owner sees its own user and a bounded copy of the token in place of the library's record.
  const ZVCallMediaRecord passed{callback_user, token, record->content};
  callback(self, value, packet.data(), length + kVideoHeaderBytes, codec_id, width, height, self->kind_, &passed);
}

void CZVH323Manager_C::OnLibraryAudio(int32_t value, const uint8_t* data, int32_t length, uint32_t codec_flag,
                                      const ZVCallMediaRecord* record) {
  if (record == nullptr) return;
  auto* self = static_cast<CZVH323Manager_C*>(record->user);
  if (self == nullptr || data == nullptr || length <= 0 || length > kMaxMediaBytes) return;
  ZVCallAudioCallback callback;
  void* callback_user;
  {
    std::scoped_lock lock(self->mutex_);
    callback = self->audio_cb_;
    callback_user = self->audio_user_;
  }
  if (!self->library_up_.load() || callback == nullptr) return;
  char token[kZVCallTokenSize];
  ZVCallCopyText(token, sizeof(token), record->token);
  const ZVCallMediaRecord passed{callback_user, token, 0};
  callback(self, value, data, length, codec_flag, self->kind_, &passed);
}

ZVHRESULT CZVH323Manager_C_CreateInstance(ZVComManagerInterface* registry, const GUID&, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  // On allocation failure *out receives null and the result is kZV_NOT_REGISTERED; the GUID is not
  // examined.
  auto* manager = new (std::nothrow) CZVH323Manager_C(registry);
  *out = static_cast<IZVCallManager*>(manager);
  return manager != nullptr ? kZV_OK : kZV_NOT_REGISTERED;
}

const ZV_COM_OBJ_INFO_* CZVH323Manager_C_GetComObjInfo() { return H323Info(); }
