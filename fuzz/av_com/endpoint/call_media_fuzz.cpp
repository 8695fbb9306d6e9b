// Feeds arbitrary bytes to the call-manager glue: session media packets on
// their way to a call, media and status texts coming back from a manager.
// The first byte picks the path; the rest is the input, copied into a buffer
// of exactly its size so that any read past it is caught.  The manager is a
// fake that reads every byte of each frame it is handed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/endpoint/ZVEPCallGlue.h"
#include "av_com/video/ZVAVFrameInterface.h"

namespace {

// Drops log text so the glue's logging does not flood the fuzzer's output.
void QuietLog(const char*, size_t) {}

// Volatile, so each sum is stored and the loops that read the input are not optimised away.
volatile uint8_t g_sink;

// Reads every byte up to the frame's stated length, so a length longer than the data shows as an
// overread.
void Touch(IZVAVFrameInterface_C* frame) {
  const uint8_t* data = frame->GetData();
  const int32_t length = frame->GetLength();
  uint8_t sum = 0;
  for (int32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  g_sink = sum;
}

// One zero-initialised info block, shared by every fake made.
const ZV_COM_OBJ_INFO_* FakeInfo() {
  static ZV_COM_OBJ_INFO_ info{};
  return &info;
}

// Stands in for every SIP and H.323 manager the glue creates; most methods do nothing and report
// success, and only the two media send methods read what they are given.
class FakeManager final : public ZVComponent<FakeManager, IZVCallManager> {
 public:
  FakeManager() : ZVComponent(FakeInfo(), {IID_IUnknown}) {}
  void SetConnectionStatusCallback(ZVCallStatusCallback, void*) override {}
  void SetVideoDataCallback(ZVCallVideoCallback, void*) override {}
  void SetAudioDataCallback(ZVCallAudioCallback, void*) override {}
  void SetVerifyMediaFormatCallback(ZVCallVerifyCallback, void*) override {}
  bool StartManager(uint8_t) override { return true; }
  void StopManager() override {}
  void SetMaxBandwidth(int32_t) override {}
  void EnableH263(int32_t) override {}
  void EnableH264(int32_t) override {}
  void EnableH239(int32_t) override {}
  void SetVideoFromat(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  void SetH239VideoFromat(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  void SetRemoteDeviceType(int32_t) override {}
  // Writes "fuzz" and its terminator, five bytes, into any out buffer given.
  int32_t Call(const char*, char* out, uint8_t) override {
    if (out != nullptr) strcpy(out, "fuzz");
    return 0;
  }
  bool HangUp(const char*) override { return true; }
  bool HangUpCurrent() override { return true; }
  bool AcceptCall(const char*) override { return true; }
  bool RefuseCall(const char*) override { return true; }
  int32_t StartH239Send(const char*) override { return 0; }
  int32_t StopH239Send(const char*) override { return 0; }
  bool IsH239SendingToRemote(const char*) override { return false; }
  bool IsRemoteSupportH239(const char*) override { return false; }
  // The only H239 query answering true, so the glue sees content coming from the remote.
  bool IsRcvingH239ContentFromRemote(const char*) override { return true; }
  uint32_t TimeToDetectH239Status() override { return 0; }
  bool GetRemoteMaxRxVideoSize(const char*, int32_t*, int32_t*) override { return false; }
  const char* GetCurVideoCodec(const char*) override { return nullptr; }
  bool GetSendVideoSize(const char*, int32_t*, int32_t*) override { return false; }
  bool IsRemoteCanRcvVideoData(const char*) override { return true; }
  bool SendUserInput(const char*, const char*) override { return true; }
  // Reads the whole frame and sets *request to 1 when a pointer is given.
  bool SendEncodeVideoData(const char*, IZVAVFrameInterface_C* frame, int32_t, int32_t, uint8_t* request) override {
    Touch(frame);
    if (request != nullptr) *request = 1;
    return true;
  }
  bool SendAudioData(const char*, IZVAVFrameInterface_C* frame) override {
    Touch(frame);
    return true;
  }
  bool StartGatekeeper(const char*, const char*, const char*, const char*, int32_t) override { return true; }
  void RemoveGatekeeper() override {}
  bool IsRemoteWantKeyFrame(const char*) override { return false; }
  void AskForKeyFrame(const char*) override {}
  // Returns the same zero-initialised connection, owned by the fake, whatever name is asked for.
  CZVConnection* GetConnectionID(const char*) override { return &connection_; }

 private:
  CZVConnection connection_{};
};

// Factory put into the glue for both call kinds; it returns a new FakeManager through out as an
// IZVCallManager.
ZVHRESULT CreateFake(ZVComManagerInterface*, const GUID&, void** out) {
  *out = static_cast<IZVCallManager*>(new FakeManager);
  return kZV_OK;
}

// An endpoint that keeps one call record and swallows everything else,
// reading every byte it is handed.
class Host final : public ZVEPCallHost {
 public:
  explicit Host(ZVComManagerInterface* registry) : registry_(registry) {}
  ZVComManagerInterface* Registry() override { return registry_; }
  int32_t GetState() override { return state_; }
  void SetState(int32_t state) override { state_ = state; }
  // Only one record is kept: each add replaces the one before.
  void AddCallRecord(const ZVEPCallRecord& record) override { record_ = record; }
  // Matches only the stored record's peer_id; any other id reports no record.
  bool FindCallRecord(uint32_t peer_id, ZVEPCallRecord* out) override {
    if (peer_id != record_.peer_id) return false;
    *out = record_;
    return true;
  }
  void SetCallRecordState(uint32_t, int32_t) override {}
  // Returns the single stored record whatever id is asked for.
  std::vector<ZVEPCallRecord> CallRecords(uint32_t) override { return {record_}; }
  void DisconnectConnectionByID(uint32_t, int32_t, bool) override {}
  int32_t GetConnectionCount() override { return 1; }
  bool IsUserInServerRoom() override { return false; }
  void EnterPeerSession() override {}
  uint32_t OwnHID() override { return 1; }
  // strlen reads up to the terminator, so a nickname without one is caught.
  void NotifyCall(uint32_t, int32_t, int32_t, uint32_t, const char* nickname, int32_t, int32_t) override {
    g_sink = static_cast<uint8_t>(strlen(nickname));
  }
  int32_t NotifyStatus(int32_t, const uint8_t* data, int32_t length) override {
    Sum(data, length);
    return 0;
  }
  void DispatchTutorData(uint32_t, const uint8_t* payload, int32_t length) override { Sum(payload, length); }
  void OnTutorData(uint32_t, uint32_t, const uint8_t* data, int32_t length) override { Sum(data, length); }
  void InjectKeyFrameRequest() override {}
  // Each call moves time on by 4000, starting at 4000, so every check of elapsed time sees time
  // pass.
  uint32_t Tick() override { return tick_ += 4000; }

 private:
  // Reads every one of length bytes; a length of zero or less reads nothing.
  static void Sum(const uint8_t* data, int32_t length) {
    uint8_t sum = 0;
    for (int32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    g_sink = sum;
  }
  ZVComManagerInterface* registry_;
  int32_t state_ = 0;
  ZVEPCallRecord record_;
  uint32_t tick_ = 0;
};

// Built once for the whole run: a registry with only the frame manager built in, whose instance is
// then wired to the registry both ways.
struct Env {
  ZVComPtr<ZVComManagerInterface> registry;
  ZVComPtr<IZVAVFrameManagerInterface_C> frames;
  Env() {
    ZVLog_SetConsoleHook(&QuietLog);
    const ZVComBuiltInProvider rows[] = {CZVAVFrameManager_C_BuiltIn()};
    // Adopt wraps the pointer ZVInitComManager_C returns in the smart pointer.
    registry = ZVComPtr<ZVComManagerInterface>::Adopt(ZVInitComManager_C(rows, 1));
    (void)registry->CreateInstance(CLSID_ZVAVFrameManager, frames.OutPtr());
    frames->SetComManager(registry.get());
    registry->SetAVFrameManager(frames.get());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Env env;
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const std::vector<uint8_t> input(data + 1, data + size);
  // The host and glue are made fresh for each input, so no call state carries over; only Env lives
  // on.
  Host host(env.registry.get());
  ZVEPCallGlue* glue = ZV_EP_CreateCallGlue(&host);
  // The factories are set before ZV_EP_CreateCallManager, so the managers it makes are fakes.
  glue->create_sip = &CreateFake;
  glue->create_h323 = &CreateFake;
  // The top bit picks H.323 and otherwise SIP, e.g. selector 0x85 gives H.323 and path 5.
  const int32_t kind = (selector & 0x80) != 0 ? kZVCallKindH323 : kZVCallKindSip;
  (void)ZV_EP_CreateCallManager(glue, kind);
  (void)ZV_EP_CallH323SIP(glue, "fuzz@peer", kind);
  ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManager(glue, kind);
  const int32_t length = static_cast<int32_t>(input.size());
  // The low three bits pick the path: 0 and 1 send media to the call with the last flag true or
  // false, 2 feeds video back, 3 feeds audio back, and 4 to 7 feed a status.
  switch (selector & 0x07) {
    case 0:
      ZV_EP_SendMediaToCallManager(glue, 0, input.data(), length, true);
      break;
    case 1:
      ZV_EP_SendMediaToCallManager(glue, 0, input.data(), length, false);
      break;
    case 2: {
      // Bit 0x08 of the selector goes into the record's last field.
      const ZVCallMediaRecord record{glue, "fuzz", selector & 0x08};
      ZV_EP_OnCallVideoData(manager.get(), 0, input.data(), length, 0, 0, 0, kind, &record);
      break;
    }
    case 3: {
      const ZVCallMediaRecord record{glue, "fuzz", 0};
      // One bit chosen by the low five bits, e.g. selector 0x23 takes path 3 with flag 1 << 3 = 8.
      const uint32_t flag = 1u << (selector & 0x1F);
      ZV_EP_OnCallAudioData(manager.get(), 0, input.data(), length, flag, kind, &record);
      break;
    }
    default: {
      // Status texts: the input split at its first two zero bytes, the
      // last part left unterminated in its own buffer.
      std::string text(input.begin(), input.end());
      // E.g. "ab\0cd\0ef" gives t1 "ab", t2 "cd" and token "ef"; with one zero, t2 is all the rest
      // and token is "fuzz"; with none, t1 is the whole input and t2 is empty.
      const size_t a = text.find('\0');
      const size_t b = a == std::string::npos ? std::string::npos : text.find('\0', a + 1);
      const std::string t1 = text.substr(0, a);
      const std::string t2 = a == std::string::npos ? "" : text.substr(a + 1, b == std::string::npos ? b : b - a - 1);
      const std::string token = b == std::string::npos ? "fuzz" : text.substr(b + 1);
      static const int32_t statuses[] = {0, 1, 2, 100, 201, 202, 204, 205, 301};
      // selector >> 3 picks one of nine statuses, e.g. selector 0x2C takes the status path (0x2C &
      // 7 = 4) with index 5, so status 202.
      const int32_t status = statuses[(selector >> 3) % 9];
      ZV_EP_OnConnectionStatusCB(manager.get(), nullptr, status, t1.c_str(), t2.c_str(), token.c_str(), kind, glue);
      break;
    }
  }
  // This reference to the manager is dropped before the glue is destroyed.
  manager.reset();
  ZV_EP_DestroyCallGlue(glue);
  return 0;
}
