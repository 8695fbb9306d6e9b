/*
 * Connects the endpoint host to two call managers, one H.323 and one SIP, and carries calls and
 * media between them. The glue's manager fields, call token and key-frame tick are guarded by its
 * mutex, and each caller reads a manager through ZV_EP_GetCallManager so it holds its own
 * reference. Outgoing calls, gatekeeper setup and media sends go from the host to the managers.
 * Manager callbacks come back through ZV_EP_OnConnectionStatusCB, which uses a status table to
 * pick a handler. The video and audio callbacks wrap incoming media and hand it to the host. A
 * call being placed holds the placing mutex, so a status callback for that call waits until the
 * call is recorded.
 */
#include "av_com/endpoint/ZVEPCallGlue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "av_com/audcodec/CZVAudioED_C.h"
#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVText.h"
#include "av_com/endpoint/CZVH323Manager_C.h"
#include "av_com/endpoint/CZVSipManager_C.h"
#include "av_com/endpoint/ZVCallLibrary.h"
#include "av_com/video/ZVAVFrameInterface.h"

namespace {

// Source word put in front of the main-video notice that OnVideoSendChannelOpen dispatches.
constexpr uint32_t kMainVideoSource = 0xFFFFFFF0u;
// PCM codec id: call libraries carry raw samples.
constexpr uint8_t kPcmCodecId = 4;

// Any kind other than the H.323 one is named "sip", matching how the manager getters map kinds.
const char* KindName(int32_t kind) { return kind == kZVCallKindH323 ? "h323" : "sip"; }

// The host's return value is dropped, so a failed notice is not reported to callers.
void Raise(ZVEPCallGlue* glue, int32_t code, const std::vector<uint8_t>& payload) {
  (void)glue->host->NotifyStatus(code, payload.data(), static_cast<int32_t>(payload.size()));
}

// Each word is appended as one 32-bit value, so {1, 2} becomes an 8-byte payload.
void RaiseWords(ZVEPCallGlue* glue, int32_t code, std::initializer_list<int32_t> words) {
  ZVByteAppender payload;
  for (int32_t w : words) payload.U32(static_cast<uint32_t>(w));
  Raise(glue, code, payload.b);
}

// The host gets the channel shifted up by 8 with the parameter's low byte below it, so channel 3
// with parameter 1 is sent as 0x301. The payload is the 4-byte source followed by the data.
void Dispatch(ZVEPCallGlue* glue, uint32_t channel, uint32_t parameter, uint32_t source,
              const std::vector<uint8_t>& data) {
  // Reserved whole first: GCC's overflow check misreads a vector that
  // grows from four bytes by the insert.
  ZVByteAppender payload;
  payload.b.reserve(sizeof(uint32_t) + data.size());
  payload.U32(source);
  payload.b.insert(payload.b.end(), data.begin(), data.end());
  glue->host->DispatchTutorData((channel << 8) | (parameter & 0xFF), payload.b.data(),
                                static_cast<int32_t>(payload.b.size()));
}

// Content start (1) or stop (0) from the far side, as a video-cast notice
// on channel 110.
void ReportContent(ZVEPCallGlue* glue, uint32_t number, bool start) {
  // The payload is a single 32-bit word holding the content channel number. The connection number
  // becomes the source word.
  const ZVByteAppender data(static_cast<uint32_t>(kZVContentVideoChannel));
  Dispatch(glue, kZVChannelVideoCast, start ? 1 : 0, number, data.b);
}

// Null, empty or zero text reads as false. Only text that parses to a nonzero decimal counts.
bool ReadsAsNonZero(const char* text) { return text != nullptr && ZVParseDecimal(text) != 0; }

}  // namespace

// Packs the channel's bits 0-3 into the high nibble, bits 4-5 into bits 2-3 and bit 6 into bit 0.
// Bits above 6 are dropped. For channel 110, 14<<4 = 224, (6&3)<<2 = 8 and bit 6 = 1, which gives
// 233.
uint8_t ZVVideoChannelParameter(int32_t channel) {
  return static_cast<uint8_t>(((channel % 16) << 4) | (((channel >> 4) & 3) << 2) | ((channel >> 6) & 1));
}

// Returns null when allocation fails. Otherwise it stores the host and the two factory functions
// that ZV_EP_CreateCallManager later calls. The host pointer is not checked here.
ZVEPCallGlue* ZV_EP_CreateCallGlue(ZVEPCallHost* host) {
  auto* glue = new (std::nothrow) ZVEPCallGlue;
  if (glue == nullptr) return nullptr;
  glue->host = host;
  glue->create_h323 = &CZVH323Manager_C_CreateInstance;
  glue->create_sip = &CZVSipManager_C_CreateInstance;
  return glue;
}

// Both managers are stopped before the delete, because each holds this glue as the user pointer
// for its callbacks.
void ZV_EP_DestroyCallGlue(ZVEPCallGlue* glue) {
  if (glue == nullptr) return;
  ZV_EP_StopCallManager(glue, kZVCallKindH323);
  ZV_EP_StopCallManager(glue, kZVCallKindSip);
  delete glue;
}

// Returns a copy of the field, taken under the mutex. The caller keeps a reference even if
// ZV_EP_StopCallManager moves the field out afterwards. Any kind other than H.323 selects the SIP
// manager.
ZVComPtr<IZVCallManager> ZV_EP_GetCallManager(ZVEPCallGlue* glue, int32_t kind) {
  if (glue == nullptr) return {};
  std::scoped_lock lock(glue->mutex);
  return kind == kZVCallKindH323 ? glue->h323 : glue->sip;
}

// Does nothing and returns true if a manager of this kind already exists. On any failure the field
// ends up empty and the result is false.
bool ZV_EP_CreateCallManager(ZVEPCallGlue* glue, int32_t kind) {
  if (glue == nullptr) return false;
  if (ZV_EP_GetCallManager(glue, kind)) return true;
  const bool h323 = kind == kZVCallKindH323;
  ZVComPtr<IZVCallManager> manager;
  {
    std::scoped_lock lock(glue->mutex);
    // Clears the token of the last placed call before a new manager starts.
    glue->call_token[0] = '\0';
  }
  ZVComCreateFn create = h323 ? glue->create_h323 : glue->create_sip;
  // With no factory set, the manager stays empty and the failure branch below logs and returns
  // false.
  if (create != nullptr) {
    (void)create(glue->host->Registry(), h323 ? CLSID_ZVH323CallManager : CLSID_ZVSipCallManager, manager.OutPtr());
  }
  if (!manager) {
    ZVLog_Printf(0, "ZV_EP: %s Failed to create call manager interface !\n", KindName(kind));
    return false;
  }
  {
    // In the field before the start, so events raised while starting find it.
    std::scoped_lock lock(glue->mutex);
    (h323 ? glue->h323 : glue->sip) = manager;
  }
  ZVLog_Printf(0, "ZV_EP: StartManager %s set callback function, param: %x !\n", KindName(kind),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(glue)));
  // All four callbacks are set before StartManager, so events raised while the manager starts
  // reach the glue.
  manager->SetConnectionStatusCallback(&ZV_EP_OnConnectionStatusCB, glue);
  manager->SetVideoDataCallback(&ZV_EP_OnCallVideoData, glue);
  manager->SetAudioDataCallback(&ZV_EP_OnCallAudioData, glue);
  manager->SetVerifyMediaFormatCallback(&ZV_EP_OnVerifyMediaFormat, glue);
  const bool started = manager->StartManager(1);
  ZVLog_Printf(0, "ZV_EP: StartManager %s res: %d !\n", KindName(kind), started ? 1 : 0);
  if (started) return true;
  // A manager that failed to start is removed, so later getters see none and a new create can try
  // again.
  std::scoped_lock lock(glue->mutex);
  (h323 ? glue->h323 : glue->sip).reset();
  return false;
}

bool ZV_EP_CreateH323Manager(ZVEPCallGlue* glue) { return ZV_EP_CreateCallManager(glue, kZVCallKindH323); }
bool ZV_EP_CreateSipManager(ZVEPCallGlue* glue) { return ZV_EP_CreateCallManager(glue, kZVCallKindSip); }

// Moving the field out under the lock means getters on other threads see no manager from this
// point on. StopManager then runs outside the lock.
void ZV_EP_StopCallManager(ZVEPCallGlue* glue, int32_t kind) {
  if (glue == nullptr) return;
  ZVComPtr<IZVCallManager> manager;
  {
    std::scoped_lock lock(glue->mutex);
    manager = std::move(kind == kZVCallKindH323 ? glue->h323 : glue->sip);
  }
  if (!manager) return;
  ZVLog_Printf(0, "ZV_EP: %s Try stop manager .... !\n", KindName(kind));
  manager->StopManager();
  manager.reset();
  ZVLog_Printf(0, "ZV_EP: %s stop manager OK!\n", KindName(kind));
}

namespace {

// Returns false when no manager of this kind exists. Null strings are logged as empty text.
bool StartGatekeeper(ZVEPCallGlue* glue, int32_t kind, const char* server, const char* number, const char* user_name,
                     const char* password, int32_t flag) {
  ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManager(glue, kind);
  if (!manager) return false;
  // The password never reaches the log: only whether one was given.
  const char* pass = password != nullptr && password[0] != '\0' ? "[set]" : "[none]";
  // Only SIP logs its arguments before the call as well as after it.
  if (kind != kZVCallKindH323) {
    ZVLog_Printf(0, "ZV_EP: sip IZVCallManager_StartGatekeeper, %s@%s, userName:%s, pass:%s !\n",
                 number != nullptr ? number : "", server != nullptr ? server : "",
                 user_name != nullptr ? user_name : "", pass);
  }
  const bool result = manager->StartGatekeeper(server, number, user_name, password, flag);
  ZVLog_Printf(0, "ZV_EP: %s IZVCallManager_StartGatekeeper, %s@%s, userName:%s, pass:%s, res: %d !\n", KindName(kind),
               number != nullptr ? number : "", server != nullptr ? server : "", user_name != nullptr ? user_name : "",
               pass, result ? 1 : 0);
  return result;
}

}  // namespace

bool ZV_EP_H323StartGatekeeper(ZVEPCallGlue* glue, const char* server, const char* number, const char* user_name,
                               const char* password, int32_t flag) {
  return StartGatekeeper(glue, kZVCallKindH323, server, number, user_name, password, flag);
}

bool ZV_EP_SipStartGatekeeper(ZVEPCallGlue* glue, const char* server, const char* number, const char* user_name,
                              const char* password, int32_t flag) {
  return StartGatekeeper(glue, kZVCallKindSip, server, number, user_name, password, flag);
}

// Does nothing beyond the log line when no H.323 manager exists.
void ZV_EP_H323RemoveGatekeeper(ZVEPCallGlue* glue) {
  ZVLog_Printf(0, "ZV_EP: h323 ZV_EP_H323RemoveGatekeeper !\n");
  if (ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManager(glue, kZVCallKindH323)) manager->RemoveGatekeeper();
}

void ZV_EP_SipRemoveGatekeeper(ZVEPCallGlue* glue) {
  ZVLog_Printf(0, "ZV_EP: sip ZV_EP_SipRemoveGatekeeper !\n");
  if (ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManager(glue, kZVCallKindSip)) manager->RemoveGatekeeper();
}

// Fills a call record from the given fields and sets the host state to the record's state before
// adding it. Outgoing calls pass state 2 and incoming calls pass state 1.
void AddH323AsZVConnection(ZVEPCallGlue* glue, uint32_t number, const char* name, const char* token, uint32_t address,
                           int32_t kind, int32_t state) {
  ZVEPCallRecord record;
  record.peer_id = number;
  record.address = address;
  ZVCallCopyText(record.nickname, sizeof(record.nickname), name);
  record.kind = kind;
  ZVCallCopyText(record.token, sizeof(record.token), token);
  record.call_state = state;
  glue->host->SetState(state);
  glue->host->AddCallRecord(record);
}

// Returns 0 without calling the manager when no manager of this kind exists or the destination is
// null. Otherwise it returns the manager's result.
int8_t ZV_EP_CallH323SIP(ZVEPCallGlue* glue, const char* destination, int32_t kind) {
  ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManager(glue, kind);
  if (!manager || destination == nullptr) return 0;
  // Held until this function returns. ZV_EP_OnConnectionStatusCB waits on it, so a status for this
  // call is handled only after the record below is added.
  std::scoped_lock placing(glue->placing);
  glue->host->EnterPeerSession();
  int dots = 0;
  for (const char* c = destination; *c != '\0'; ++c) dots += *c == '.';
  const uint8_t by_address = dots >= 2 && strchr(destination, '@') == nullptr ? 1 : 0;
  char token[kZVCallTokenSize] = "";
  {
    std::scoped_lock lock(glue->mutex);
    glue->call_token[0] = '\0';
  }
  const int8_t result = static_cast<int8_t>(manager->Call(destination, token, by_address));
  {
    std::scoped_lock lock(glue->mutex);
    // The token filled in by Call is kept as the glue's last placed call token.
    ZVCallCopyText(glue->call_token, sizeof(glue->call_token), token);
  }
  ZVLog_Printf(0, "ZV_EP: ZV_EP_CallH323SIP: %s , address:%s, bCallDestByIP:%d, token:%s ,res: %d \n", KindName(kind),
               destination, by_address, token, result);
  // Results other than 0 and 31 are returned without adding a record or notifying the host.
  if (result != 0 && result != 31) return result;
  const uint32_t number = ZVCallConnectionNumber(manager->GetConnectionID(token));
  // A call dialled by name is recorded with address 0.
  const uint32_t address = by_address != 0 ? ZVInetAddr_C(destination) : 0;
  AddH323AsZVConnection(glue, number, destination, token, address, kind, 2);
  glue->host->SetState(1);
  glue->host->NotifyCall(number, 23, 1, address, destination, 0, kind);
  ZVLog_Printf(0, "ZV_EP: AddH323AsZVConnection,%s, UID:%d, IP:%s, UName:%s \n", KindName(kind),
               static_cast<int>(number), by_address != 0 ? destination : "0.0.0.0", destination);
  return result;
}

int8_t ZV_EP_CallH323(ZVEPCallGlue* glue, const char* destination) {
  return ZV_EP_CallH323SIP(glue, destination, kZVCallKindH323);
}
int8_t ZV_EP_CallSip(ZVEPCallGlue* glue, const char* destination) {
  return ZV_EP_CallH323SIP(glue, destination, kZVCallKindSip);
}

// Applied to each manager that exists at the moment. The same holds for the two format setters
// below.
void ZV_EP_SetMaxBandwidth(ZVEPCallGlue* glue, int32_t value) {
  for (int32_t kind : {kZVCallKindH323, kZVCallKindSip}) {
    if (ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManager(glue, kind)) manager->SetMaxBandwidth(value);
  }
}

void ZV_EP_SetH323SipVideoFromat(ZVEPCallGlue* glue, int32_t width, int32_t height, int32_t value, int32_t bandwidth,
                                 int32_t fps) {
  for (int32_t kind : {kZVCallKindH323, kZVCallKindSip}) {
    if (ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManager(glue, kind)) {
      manager->SetVideoFromat(width, height, value, bandwidth, fps);
    }
  }
}

void ZV_EP_SetH323SipH239VideoFromat(ZVEPCallGlue* glue, int32_t width, int32_t height, int32_t value,
                                     int32_t bandwidth, int32_t fps) {
  for (int32_t kind : {kZVCallKindH323, kZVCallKindSip}) {
    if (ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManager(glue, kind)) {
      manager->SetH239VideoFromat(width, height, value, bandwidth, fps);
    }
  }
  ZVLog_Printf(0, "h323:ZV_EP_SetH323SipH239VideoFromat, size:%d*%d, Br:%d, fps:%d\n", width, height, bandwidth, fps);
}

// Finds a call from the records the host returns for id 0. H.323 is searched before SIP, and
// within a kind the first record found wins. Its token is copied into out_token, which must hold
// kZVCallTokenSize bytes. With no matching record, out_token stays empty and no manager is
// returned.
ZVComPtr<IZVCallManager> ZV_EP_GetCallManagerInCall(ZVEPCallGlue* glue, char* out_token) {
  if (out_token != nullptr) out_token[0] = '\0';
  if (glue == nullptr) return {};
  const std::vector<ZVEPCallRecord> records = glue->host->CallRecords(0);
  for (int32_t kind : {kZVCallKindH323, kZVCallKindSip}) {
    for (const ZVEPCallRecord& record : records) {
      if (record.kind != kind) continue;
      if (out_token != nullptr) ZVCallCopyText(out_token, kZVCallTokenSize, record.token);
      // May still return an empty pointer if that kind's manager has been stopped while a record
      // of its kind remains.
      return ZV_EP_GetCallManager(glue, kind);
    }
  }
  return {};
}

// Returns 0 when no call is found. Otherwise it returns the manager's result.
int32_t ZV_EP_StopH239Send(ZVEPCallGlue* glue) {
  char token[kZVCallTokenSize];
  ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManagerInCall(glue, token);
  if (!manager) return 0;
  const int32_t result = manager->StopH239Send(token);
  ZVLog_Printf(0, "H323/SIP:Stop h.239 Send res:%d!!\n", result);
  return result;
}

// Returns 0 when there is no call or the remote lacks H.239. When content is already being sent,
// it stops sending and returns 0, so a second call acts as a toggle.
int32_t ZV_EP_StartH239Send(ZVEPCallGlue* glue) {
  char token[kZVCallTokenSize];
  ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManagerInCall(glue, token);
  if (!manager) return 0;
  if (!manager->IsRemoteSupportH239(token)) {
    ZVLog_Printf(0, "H323/SIP:Remote device don't support h.239!!\n");
    return 0;
  }
  if (manager->IsH239SendingToRemote(token)) {
    ZVLog_Printf(0, "H323/SIP:already Sending h.239 to remote ,stop it!\n");
    (void)ZV_EP_StopH239Send(glue);
    return 0;
  }
  const int32_t result = manager->StartH239Send(token);
  ZVLog_Printf(0, "H323/sip:Send h.239 Request res:%d!!\n", result);
  return result;
}

// Gives 1 only when a call exists and the manager reports success. Otherwise it gives 0.
int32_t ZV_EP_SendUserInput(ZVEPCallGlue* glue, const char* tones) {
  char token[kZVCallTokenSize];
  ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManagerInCall(glue, token);
  if (!manager) return 0;
  return manager->SendUserInput(token, tones) ? 1 : 0;
}

// True means a call was found and the request was passed on. The manager's outcome is not
// reported.
bool ZV_EP_AskForKeyFrame(ZVEPCallGlue* glue) {
  char token[kZVCallTokenSize];
  ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManagerInCall(glue, token);
  if (!manager) return false;
  ZVLog_Printf(0, "ZV_EP:IZVCallManager_AskForKeyFrame,szToken:%s!!!\n", token);
  manager->AskForKeyFrame(token);
  return true;
}

// False when no manager of this kind exists. Otherwise it gives the manager's HangUp result.
bool ZV_EP_CallManagerHangUp(ZVEPCallGlue* glue, int32_t kind, const char* token) {
  ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManager(glue, kind);
  return manager && manager->HangUp(token);
}

// The accept flag chooses between AcceptCall and RefuseCall on the same token.
bool ZV_EP_CallManagerAnswer(ZVEPCallGlue* glue, int32_t kind, const char* token, bool accept) {
  ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManager(glue, kind);
  if (!manager) return false;
  ZVLog_Printf(0, "H323:ZV_EP_AcceptCall %s call, be accept:%d, token:%s \n", KindName(kind), accept ? 1 : 0,
               token != nullptr ? token : "");
  return accept ? manager->AcceptCall(token) : manager->RefuseCall(token);
}

// Sends one host media packet to every call the host lists for peer_id. It returns quietly when
// the glue, packet, frame manager or records are missing.
void ZV_EP_SendMediaToCallManager(ZVEPCallGlue* glue, uint32_t peer_id, const uint8_t* packet, int32_t length,
                                  bool video) {
  if (glue == nullptr || packet == nullptr) return;
  IZVAVFrameManagerInterface_C* frames =
      glue->host->Registry() != nullptr ? glue->host->Registry()->GetAVFrameManager() : nullptr;
  if (frames == nullptr) return;
  const std::vector<ZVEPCallRecord> records = glue->host->CallRecords(peer_id);
  if (records.empty()) return;
  if (video) {
    // The video header is 13 bytes: width as 16 bits at offset 9, height at 11, and the encoded
    // picture from 13 on. At least one picture byte is required.
    if (length <= 13) return;
    const int32_t width = ZVByteReader::U16At(packet, static_cast<size_t>(length), 9);
    const int32_t height = ZVByteReader::U16At(packet, static_cast<size_t>(length), 11);
    const int32_t data_length = length - 13;
    if (width <= 0 || height <= 0 || width > kZVCallMaxVideoSide || height > kZVCallMaxVideoSide) {
      ZVLog_Printf(0, "H323/sip:video packet with size %d*%d dropped\n", width, height);
      return;
    }
    auto frame =
        ZVComPtr<IZVAVFrameInterface_C>::Adopt(frames->GetVideoFrame(width, height, kZVCspCompressedH264, 0, 0));
    // A frame whose buffer is smaller than the picture is dropped rather than truncated.
    if (!frame || frame->GetVideoFormat() == nullptr ||
        frame->GetVideoFormat()->size < static_cast<uint32_t>(data_length)) {
      ZVLog_Printf(0, "H323/sip:video packet of %d bytes does not fit %d*%d, dropped\n", data_length, width, height);
      return;
    }
    memcpy(frame->GetData(), packet + 13, static_cast<size_t>(data_length));
    frame->SetLength(data_length);
    // A nonzero low byte in the 32-bit word at offset 0 marks the packet as content video.
    const int32_t content = (ZVByteReader::U32At(packet, static_cast<size_t>(length), 0) & 0xFF) != 0 ? 1 : 0;
    bool wants_key_frame = false;
    for (const ZVEPCallRecord& record : records) {
      ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManager(glue, record.kind);
      if (!manager) continue;
      uint8_t request = 0;
      (void)manager->SendEncodeVideoData(record.token, frame.get(), 0, content, &request);
      // A key frame is requested if any call's manager sets its request flag.
      wants_key_frame = wants_key_frame || request != 0;
    }
    frame.reset();
    if (!wants_key_frame) return;
    const uint32_t now = glue->host->Tick();
    {
      std::scoped_lock lock(glue->mutex);
      // The unsigned difference stays correct across tick wraparound. A last tick of 0xFFFFFF00
      // and now of 0x100 give 0x200.
      if (now - glue->key_frame_tick < kZVCallKeyFrameGapMs) return;
      glue->key_frame_tick = now;
    }
    glue->host->InjectKeyFrameRequest();
    ZVLog_Printf(0, "H323/sip:Remove device ask for keyframe!\n");
    return;
  }
  // The audio header is 12 bytes: codec index in the high nibble of byte 8, frame count in byte 9,
  // and frame length as 16 bits at offset 10. The frames follow back to back.
  if (length < 12) return;
  const int32_t index = packet[8] >> 4;
  const int32_t count = packet[9];
  const int32_t frame_length = ZVByteReader::U16At(packet, static_cast<size_t>(length), 10);
  // Computed in 64 bits so a large count times length cannot wrap. A 332-byte packet holding 2
  // frames of 160 passes, since 12 + 320 = 332. A count of 0 passes and sends nothing.
  if (frame_length <= 0 || 12 + static_cast<int64_t>(count) * frame_length > length) {
    ZVLog_Printf(0, "H323/sip:audio packet of %d bytes holds no %d frames of %d, dropped\n", length, count,
                 frame_length);
    return;
  }
  const uint32_t flag = CZVAudioED_IndexToFormat(index);
  for (int32_t i = 0; i < count; ++i) {
    auto frame = ZVComPtr<IZVAVFrameInterface_C>::Adopt(frames->GetBufferFrame(frame_length, flag));
    // If a buffer cannot be had, the frames not yet sent are skipped.
    if (!frame) return;
    memcpy(frame->GetData(), packet + 12 + static_cast<size_t>(i) * frame_length, static_cast<size_t>(frame_length));
    frame->SetLength(frame_length);
    for (const ZVEPCallRecord& record : records) {
      if (ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManager(glue, record.kind)) {
        (void)manager->SendAudioData(record.token, frame.get());
      }
    }
  }
}

namespace {

// One manager status as the glue handles it: the bounded texts and what the
// manager and the endpoint's list say of its call.
struct GlueStatusCall {
  // record refers to a local in ZV_EP_OnConnectionStatusCB, so a GlueStatusCall is valid only for
  // the length of one action call. have_record tells whether the host filled that record.
  ZVEPCallGlue* glue;
  IZVCallManager* manager;
  int32_t status;
  int32_t kind;
  const char* t1;
  const char* t2;
  const char* tk;
  CZVConnection* connection;
  uint32_t number;
  const ZVEPCallRecord& record;
  bool have_record;
};

// One row of the status table: the status, its name and what the glue
// does for it.
struct GlueStatusRow {
  int32_t status;
  const char* name;
  void (*action)(GlueStatusCall& call);
};

// The host connection is dropped only when the manager knows the connection and the host has a
// record for its number. The last argument is true when the user is not in a server room.
void OnCallEnded(GlueStatusCall& c) {
  ZVLog_Printf(0, "H323:End a call sRemoteIP :%s, sRemoteHostName:%s, token:%s, pH323Con:0x%x, pzvCon:0x%x\n", c.t2,
               c.t1, c.tk, c.number, c.have_record ? c.record.peer_id : 0u);
  if (c.connection != nullptr && c.have_record) {
    c.glue->host->DisconnectConnectionByID(c.number, 0, !c.glue->host->IsUserInServerRoom());
  }
}

// With a known connection and record, it moves the host and the record to state 3 and raises a
// four-word event. Any other established call is hung up.
void OnCallEstablished(GlueStatusCall& c) {
  ZVLog_Printf(0, "H323:Call established sRemoteIP :%s, sRemoteHostName:%s, h323Con:%x, zvCon:%x\n", c.t2, c.t1,
               c.number, c.have_record ? c.record.peer_id : 0u);
  if (c.connection != nullptr && c.have_record) {
    c.glue->host->SetState(3);
    c.glue->host->SetCallRecordState(c.number, 3);
    RaiseWords(c.glue, kZVEventCallConnected,
               {static_cast<int32_t>(c.number), c.record.remote_mini_mcu, static_cast<int32_t>(c.glue->host->OwnHID()),
                c.glue->host->GetConnectionCount()});
  } else {
    (void)c.manager->HangUp(c.tk);
  }
}

// Refused at once when the host state is not 0 or the user is in a server room. Otherwise the call
// is recorded with state 1 and reported to the host.
void OnIncomingCall(GlueStatusCall& c) {
  ZVLog_Printf(0, "H323:Incoming a call sRemoteIP :%s, sRemoteHostName:%s, token:%s\n", c.t2, c.t1, c.tk);
  if (c.glue->host->GetState() != 0 || c.glue->host->IsUserInServerRoom()) {
    ZVLog_Printf(0, "H323:I'm busy, refuse the call: sRemoteIP :%s, sRemoteHostName:%s\n", c.t2, c.t1);
    (void)c.manager->RefuseCall(c.tk);
    return;
  }
  c.glue->host->EnterPeerSession();
  // Name up to '@'; address between the last '$' and the last ':', else
  // after the last ':', else the whole text.
  char name[128];
  ZVCallCopyText(name, sizeof(name), c.t2);
  if (char* at = strchr(name, '@')) *at = '\0';
  char address_text[130];
  const char* dollar = strrchr(c.t2, '$');
  const char* colon = strrchr(c.t2, ':');
  if (dollar != nullptr && colon != nullptr && colon > dollar) {
    const size_t n = static_cast<size_t>(colon - dollar - 1);
    // The copied span is cut to 129 bytes so the terminator still fits in the 130-byte buffer.
    const size_t keep = n < sizeof(address_text) - 1 ? n : sizeof(address_text) - 1;
    memcpy(address_text, dollar + 1, keep);
    address_text[keep] = '\0';
  } else if (colon != nullptr) {
    ZVCallCopyText(address_text, sizeof(address_text), colon + 1);
  } else {
    ZVCallCopyText(address_text, sizeof(address_text), c.t2);
  }
  // Names, address, number and token go into the manager's connection only when one exists. The
  // record and notice below are made either way.
  if (c.connection != nullptr) {
    ZVCallCopyText(c.connection->remote_name, sizeof(c.connection->remote_name), name);
    ZVCallCopyText(c.connection->remote_address, sizeof(c.connection->remote_address), address_text);
    ZVCallCopyText(c.connection->remote_number, sizeof(c.connection->remote_number), c.t1);
    ZVCallCopyText(c.connection->token, sizeof(c.connection->token), c.tk);
  }
  const uint32_t address = ZVInetAddr_C(address_text);
  AddH323AsZVConnection(c.glue, c.number, c.t1, c.tk, address, c.kind, 1);
  c.glue->host->SetState(1);
  c.glue->host->NotifyCall(c.number, 23, 0, address, c.t1, 0, c.kind);
}

// A nonzero decimal in the first text reports a content stop, but only if content is arriving from
// the remote. Otherwise a content-format event with the single word 0 is raised.
void OnH239SendAnswer(GlueStatusCall& c) {
  if (ReadsAsNonZero(c.t1)) {
    if (c.manager->IsRcvingH239ContentFromRemote(c.tk)) ReportContent(c.glue, c.number, false);
  } else {
    RaiseWords(c.glue, kZVEventCallContentFormat, {0});
  }
}

// Start is reported only for the remote-start status. The remote-stop status reports a stop.
void OnRemoteContentStartOrStop(GlueStatusCall& c) {
  ReportContent(c.glue, c.number, c.status == kZVCallH239RemoteStart);
}

// Sent on the mini-MCU channel with parameter 0. The payload is two bytes and three 32-bit words.
// The source is the record's peer id if one exists, else the connection number.
void OnContentChannelClosed(GlueStatusCall& c) {
  ZVByteAppender data;
  data.U8(0x22);
  data.U8(1);
  data.U32(8);
  data.U32(500);
  data.U32(0);
  Dispatch(c.glue, kZVChannelMiniMcu, 0, c.have_record ? c.record.peer_id : c.number, data.b);
}

// Values absent from the text keep their defaults. With only "1 1280 720" parsed, level 22,
// profile 64 and bitrate 512 are used.
void OnVideoSendChannelOpen(GlueStatusCall& c) {
  int32_t type = 0, width = 0, height = 0, level = 22, profile = 64, bitrate = 512;
  (void)sscanf(c.t2, "%d %d %d %d %d %d", &type, &width, &height, &level, &profile, &bitrate);
  // Both sides are replaced together, so 2560*1440 becomes 1920*1080 and so does 1280*1200.
  if (width > 1920 || height > 1080) {
    width = 1920;
    height = 1080;
  }
  if (type > 2) {
    ZVLog_Printf(0, "H323: Send my content video to remote, size:%d*%d, Br:%d, Level:%d, Profile:%d\n", width, height,
                 bitrate, level, profile);
    RaiseWords(c.glue, kZVEventCallContentFormat, {1, width, height, profile, level, bitrate});
    return;
  }
  ZVLog_Printf(0, "H323: Send my Main video to remote, size:%d*%d, Br:%d, Level:%d, Profile:%d\n", width, height,
               bitrate, level, profile);
  // The main-video notice carries width and height twice, five zero bytes, two zero words, then a
  // 16-bit length and the JSON text. Any zero or negative size or bitrate raises the unusable
  // event instead.
  if (width > 0 && height > 0 && bitrate > 0) {
    char json[128];
    const int n =
        snprintf(json, sizeof(json), "{\"h241Level\":%d,\"h241Profile\":%d,\"br\":%d}", level, profile, bitrate);
    ZVByteAppender data;
    data.U16(static_cast<uint16_t>(width));
    data.U16(static_cast<uint16_t>(height));
    data.U16(static_cast<uint16_t>(width));
    data.U16(static_cast<uint16_t>(height));
    data.Zeros(5);  // no reader gives these bytes a meaning
    data.U32(0);
    data.U32(0);
    const uint16_t text_length = static_cast<uint16_t>(n > 0 ? n : 0);
    data.U16(text_length);
    data.Bytes(json, text_length);
    Dispatch(c.glue, kZVChannelMonitorVideo, 1, kMainVideoSource, data.b);
  } else {
    Raise(c.glue, kZVEventCallMainVideoUnusable, {1});
  }
}

// The event carries the call kind and the first text parsed as a decimal.
void OnRegistration(GlueStatusCall& c) {
  ZVLog_Printf(0, "Registe h323/sip GK Res: %s, resCode:%s\n", c.t1, c.t2);
  RaiseWords(c.glue, kZVEventCallRegistration, {c.kind, ZVParseDecimal(c.t1)});
}

// The statuses the endpoint acts on, one row each; the others it ignores.
const GlueStatusRow* FindGlueStatusRow(int32_t status) {
  // Searched in order with only the status compared. A status with no row returns null and is
  // ignored by the callback.
  static constexpr GlueStatusRow kRows[] = {
      {kZVCallEndedRemote, "ended by the remote side", OnCallEnded},
      {kZVCallEndedRefused, "ended: refused", OnCallEnded},
      {kZVCallEndedFailed, "ended: failed", OnCallEnded},
      {kZVCallEndedCleared, "ended: cleared", OnCallEnded},
      {kZVCallEndedOther, "ended: other reason", OnCallEnded},
      {kZVCallEstablished, "call established", OnCallEstablished},
      {kZVCallIncoming, "incoming call", OnIncomingCall},
      {kZVCallH239SendAnswer, "H.239 send answer", OnH239SendAnswer},
      {kZVCallH239RemoteStart, "H.239 remote start", OnRemoteContentStartOrStop},
      {kZVCallH239RemoteStop, "H.239 remote stop", OnRemoteContentStartOrStop},
      {kZVCallContentChannelClosed, "content channel closed", OnContentChannelClosed},
      {kZVCallVideoSendChannelOpen, "video send channel open", OnVideoSendChannelOpen},
      {kZVCallRegistration, "gatekeeper registration", OnRegistration},
  };
  for (const GlueStatusRow& row : kRows) {
    if (row.status == status) return &row;
  }
  return nullptr;
}

}  // namespace

// Looks up the manager by the kind argument, not by the pointer passed in, and the user pointer
// must be this glue. When no manager of that kind exists, the status is logged and dropped.
void ZV_EP_OnConnectionStatusCB(IZVCallManager*, void*, int32_t status, const char* text1, const char* text2,
                                const char* token, int32_t kind, void* user) {
  auto* glue = static_cast<ZVEPCallGlue*>(user);
  if (glue == nullptr) return;
  // Bounded once here; the manager's texts are already bounded, a foreign
  // manager's need not be.
  char t1[256], t2[256], tk[kZVCallTokenSize];
  ZVCallCopyText(t1, sizeof(t1), text1);
  ZVCallCopyText(t2, sizeof(t2), text2);
  ZVCallCopyText(tk, sizeof(tk), token);
  ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManager(glue, kind);
  if (!manager) {
    ZVLog_Printf(0, "h323/sip:Not Found call manager, DevType:%d, nStatus:%d !!!\n", kind, status);
    return;
  }
  { std::scoped_lock placed(glue->placing); }  // a call being placed is recorded first
  // The record is read once before the handler runs, so each handler works from this snapshot of
  // the host's list.
  CZVConnection* connection = manager->GetConnectionID(tk);
  const uint32_t number = ZVCallConnectionNumber(connection);
  ZVEPCallRecord record;
  const bool have_record = glue->host->FindCallRecord(number, &record);
  ZVLog_Printf(0, "H323/sip:OnConnectionStatusCB:nStatus:%d, sRemoteHostName:%s, sRemoteIP:%s, pszToken:%s\n", status,
               t1, t2, tk);
  const GlueStatusRow* row = FindGlueStatusRow(status);
  if (row == nullptr) return;
  GlueStatusCall call{glue, manager.get(), status, kind, t1, t2, tk, connection, number, record, have_record};
  row->action(call);
}

// Forwards each video packet unchanged to the host on the video channel, keyed by the call's
// connection number.
void ZV_EP_OnCallVideoData(IZVCallManager* manager, int32_t, const uint8_t* data, int32_t length, int32_t, int32_t,
                           int32_t, int32_t, const ZVCallMediaRecord* record) {
  if (manager == nullptr || record == nullptr || data == nullptr) return;
  auto* glue = static_cast<ZVEPCallGlue*>(record->user);
  if (glue == nullptr) return;
  // A video packet: codec byte, width, height, frame type, then the picture.
  if (length < 6 || length > 0xA00000) {
    ZVLog_Printf(0, "H323/sip:video frame of %d bytes dropped\n", length);
    return;
  }
  const int32_t width = ZVByteReader::U16At(data, static_cast<size_t>(length), 1);
  const int32_t height = ZVByteReader::U16At(data, static_cast<size_t>(length), 3);
  if (width <= 0 || height <= 0 || width > kZVCallMaxVideoSide || height > kZVCallMaxVideoSide) {
    ZVLog_Printf(0, "H323/sip:video frame of size %d*%d dropped\n", width, height);
    return;
  }
  const uint32_t number = ZVCallConnectionNumber(manager->GetConnectionID(record->token));
  // Content video carries the content channel's packed parameter. Main video carries 0.
  const uint32_t parameter = record->content != 0 ? ZVVideoChannelParameter(kZVContentVideoChannel) : 0;
  glue->host->OnTutorData((kZVChannelVideo << 8) | parameter, number, data, length);
}

// Wraps one audio frame in a 4-byte header before passing it to the host on the audio channel.
// Empty, oversize and unowned frames are dropped.
void ZV_EP_OnCallAudioData(IZVCallManager* manager, int32_t, const uint8_t* data, int32_t length, uint32_t codec_flag,
                           int32_t, const ZVCallMediaRecord* record) {
  if (manager == nullptr || record == nullptr || data == nullptr || length <= 0) return;
  auto* glue = static_cast<ZVEPCallGlue*>(record->user);
  if (glue == nullptr) return;
  if (length > kZVCallMaxAudioFrame) return;
  const uint32_t number = ZVCallConnectionNumber(manager->GetConnectionID(record->token));
  ZVByteAppender block;
  block.b.reserve(static_cast<size_t>(length) + 4);
  // The format index goes in the high nibble above the PCM codec id, so index 2 gives 2*16 + 4 =
  // 36. Then come a frame count of 1 and a 16-bit length, the same order the send path reads from
  // offset 8.
  block.U8(static_cast<uint8_t>(CZVAudioED_FormatToIndex(codec_flag) * 16 + kPcmCodecId));
  block.U8(1);
  block.U16(static_cast<uint16_t>(length));
  block.Bytes(data, static_cast<size_t>(length));
  glue->host->OnTutorData(kZVChannelAudio << 8, number, block.b.data(), static_cast<int32_t>(block.b.size()));
}

// Returns 1 for every format offered, whatever the arguments.
int32_t ZV_EP_OnVerifyMediaFormat(IZVCallManager*, int32_t, const char*, void*) { return 1; }
