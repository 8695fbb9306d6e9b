// A stand-in for the external H.323 call library: the same exported surface,
// with a far side (a conference-room system) simulated on the library's own
// thread.  A placed call is answered after a short delay and opens the main
// video channel, an H.239 request is answered, media sent in a call comes
// back as received media, and tests drive statuses through ZvStandInControl.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "av_com/endpoint/ZVCallLibraryApi.h"
#include "av_com/video/ZVAVFrameInterface.h"
#include "tools/callstubs/StandInRemote.h"
#include "tools/callstubs/StandInState.h"
#include "tools/callstubs/ZVCallStandInControl.h"
#include "av_com/comHelper/ZVMutex.h"

// extern "C" keeps the exported names unmangled and default visibility keeps them in the shared
// object's dynamic symbols, so code that looks up the real library's functions by name finds these
// instead.
#define ZV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Passed as text1 of the statuses the far side raises for a call: established, channel opened,
// answer result, hang-up and refusal.
constexpr const char* kHost = "standin-mcu";

// The single process-wide record of the call and of the far side's behaviour; every exported
// function and every task on the remote thread reads or writes it only while holding mutex, and at
// most one call token is held at a time.
struct State {
  ZVMutex mutex;
  // Each callback and its user pointer are copied out under the lock and invoked after it is
  // released.
  ZVH323StatusCb status = nullptr;
  void* status_user = nullptr;
  ZVH323VideoCb video = nullptr;
  void* video_user = nullptr;
  ZVH323AudioCb audio = nullptr;
  void* audio_user = nullptr;
  // Shared by placed and incoming calls, so tokens never repeat within a run: a placed call gives
  // "h323-call-1", then an incoming one "h323-in-2".
  int32_t next_call = 0;
  // The call held; empty means none, and ending statuses clear it only when they carry this same
  // token.
  std::string token;
  // Reported as the address of every call status; an incoming call that is taken replaces it with
  // its b argument, and ResetBehaviour does not restore it.
  std::string address = "mcu@$127.0.0.7:1720";
  // True only for a call that came in through the control "incoming" op; AnswerCall accepts
  // nothing else.
  bool incoming = false;
  // Set when status 0 is delivered for the held token; media is echoed only while it is true.
  bool connected = false;
  // Set by an accepted StartH239Send and cleared by StopH239Send or the end of the call;
  // GetSendVideoSize reports the content size from it.
  bool sending_content = false;
  // Far side's behaviour.
  int32_t answer = 0;  // 0 answer, -1 keep ringing, else the ending status
  int32_t delay_ms = 20;
  // Nonzero makes StartH239Send report "1" and open the content channel; zero reports "0" and
  // opens nothing.
  int32_t h239_answer = 1;
  int32_t h239_support = 1;
  // Returned by InitH323Endpoint; zero leaves the remote thread unstarted.  Set through the
  // control op "initresult" and not restored by ResetBehaviour, so it survives CreateH323Endpoint.
  uint8_t init_result = 1;
  bool want_key = false;
  std::string codec = "H.264";
  // Text1 of the registration status 301 that StartGatekeeper raises.
  std::string gk_result = "1";
  StandInCounters counters;
  // Recorded inputs that the control op "text" copies out by name; the enable text accumulates,
  // the others are replaced on each call.
  std::string dtmf, register_text, call_text, enable_text, format_text, h239_format_text, bandwidth_text;
};

// A function-local static, so it is built on first use from any thread without an ordering problem
// between translation units.
State& S() {
  static State state;
  return state;
}

// Destroyed at exit, when its destructor stops the thread and drops any work still due.
StandInRemote& Remote() {
  static StandInRemote remote;
  return remote;
}

// Only its address matters: it is the non-null handle returned to the caller, and every function
// ignores the handle it is given.
[[maybe_unused]] int g_endpoint = 0;  // the endpoint handle points here

void Copy(char* out, int32_t size, const std::string& text) { StandInCopy(out, size, text); }

// Arguments are taken by value and the lambda copies them, so the scheduled task owns its texts.
// Call state changes when the status is delivered, not when it is scheduled, so a test sees
// connected only once status 0 has fired.
void RaiseLater(int32_t delay_ms, int32_t status, std::string text1, std::string text2, std::string token) {
  Remote().After(delay_ms, [=] {
    ZVH323StatusCb cb;
    void* user;
    {
      std::scoped_lock lock(S().mutex);
      cb = S().status;
      user = S().status_user;
      // Only a status for the call still held changes state, so a late status of a replaced call
      // leaves the new one alone.
      if (status == 0 && token == S().token) S().connected = true;
      // Statuses 2, 3, 6, 7 and 8 end the held call: e.g. HangUp raises 2 and, on delivery, token,
      // connected, incoming and sending_content are all reset.
      if ((status == 2 || status == 3 || (status >= 6 && status <= 8)) && token == S().token) {
        S().connected = false;
        S().incoming = false;
        S().sending_content = false;
        S().token.clear();
      }
    }
    // The callback runs after the lock is released, so it may call exported functions that lock
    // S().mutex again.
    if (cb != nullptr) cb(0, status, text1.c_str(), text2.c_str(), token.c_str(), user);
  });
}

// The far side takes the call: established, then its main video channel.
void Establish(int32_t delay_ms, const std::string& token, const std::string& address) {
  // Both statuses get the same delay; the remote runs work due at one moment in the order
  // scheduled, and the second due time is never earlier, so status 0 always arrives before 205.
  RaiseLater(delay_ms, 0, kHost, address, token);
  RaiseLater(delay_ms, 205, kHost, "1 1280 720 22 64 1024", token);
}

// Its one caller is compiled out under ZV_STANDIN_WITHOUT_REQUIRED.  Leaves address, next_call,
// init_result and the callbacks as they were.
[[maybe_unused]] void ResetBehaviour(State& s) {
  s.token.clear();
  s.incoming = false;
  s.connected = false;
  s.sending_content = false;
  s.answer = 0;
  s.delay_ms = 20;
  s.h239_answer = 1;
  s.h239_support = 1;
  s.want_key = false;
  s.codec = "H.264";
  s.gk_result = "1";
  s.counters = StandInCounters{};
  s.dtmf.clear();
  s.register_text.clear();
  s.call_text.clear();
  s.enable_text.clear();
  s.format_text.clear();
  s.h239_format_text.clear();
  s.bandwidth_text.clear();
}

// Replaces the held token even if another call is held, so any later status of the older call no
// longer matches.  answer 0 connects after delay, a positive answer raises that status instead (2,
// 3 or 6 to 8 end the call on delivery), and a negative one raises nothing, so the call rings
// until hung up.
uint8_t PlaceCall(const char* destination, char* out_token, int32_t by_address) {
  if (destination == nullptr || destination[0] == '\0') return 0;
  std::string token, address;
  int32_t answer, delay;
  {
    std::scoped_lock lock(S().mutex);
    token = "h323-call-" + std::to_string(++S().next_call);
    S().token = token;
    S().incoming = false;
    S().connected = false;
    ++S().counters.calls;
    // Recorded as destination and by_address, e.g. Call("room", ...) gives "room|-1" and Call2
    // with by_address 1 gives "room|1".
    S().call_text = std::string(destination) + "|" + std::to_string(by_address);
    address = S().address;
    answer = S().answer;
    delay = S().delay_ms;
  }
  // The caller's token buffer is taken as 128 bytes: at most 127 characters are written, then a
  // terminator.
  Copy(out_token, 128, token);
  if (answer == 0) {
    Establish(delay, token, address);
  } else if (answer > 0) {
    RaiseLater(delay, answer, kHost, address, token);
  }
  return 1;
}

}  // namespace

#ifndef ZV_STANDIN_WITHOUT_REQUIRED
// Resets the far side's behaviour and counters, so each endpoint a test creates starts from the
// defaults.
ZV_EXPORT void* CreateH323Endpoint(void*) {
  std::scoped_lock lock(S().mutex);
  ResetBehaviour(S());
  return &g_endpoint;
}
#endif

// The remote is stopped before the lock is taken: its tasks lock S().mutex, so joining it while
// holding that lock could wait forever.  Once it returns no callback runs, and the callbacks are
// then cleared.
ZV_EXPORT void DestroyH323Endpoint(void*) {
  Remote().Stop();
  std::scoped_lock lock(S().mutex);
  S().status = nullptr;
  S().video = nullptr;
  S().audio = nullptr;
}

ZV_EXPORT uint8_t InitH323Endpoint(void*, uint8_t) {
  uint8_t result;
  {
    std::scoped_lock lock(S().mutex);
    result = S().init_result;
  }
  // Start must come before RaiseLater, since After drops work while the remote thread is not
  // running; status 4 is raised at once.
  if (result != 0) {
    Remote().Start();
    RaiseLater(0, 4, "", "", "");
  }
  return result;
}

// Appended, not replaced: SetRemoteDeviceType(2) then EnableH264(1) leaves "device:2 h264:1 " in
// the enable text.
ZV_EXPORT void SetRemoteDeviceType(int32_t type) {
  std::scoped_lock lock(S().mutex);
  S().enable_text += "device:" + std::to_string(type) + " ";
}

ZV_EXPORT void SetH323EndpointBindIP(void*, const char* address) {
  std::scoped_lock lock(S().mutex);
  S().enable_text += std::string("bind:") + (address != nullptr ? address : "") + " ";
}

ZV_EXPORT uint8_t Call2(void*, const char* destination, char* out_token, uint8_t by_address) {
  return PlaceCall(destination, out_token, by_address);
}

// by_address -1 marks a call placed through Call rather than Call2 in the recorded call text.
ZV_EXPORT uint8_t Call(void*, const char* destination, char* out_token) {
  return PlaceCall(destination, out_token, -1);
}

// Every hang-up is counted, but status 2 is raised only for the held token; the empty check keeps
// an empty token from matching when no call is held.
ZV_EXPORT void HangUp(void*, const char* token) {
  bool held;
  std::string address;
  {
    std::scoped_lock lock(S().mutex);
    ++S().counters.hangup;
    held = token != nullptr && !S().token.empty() && S().token == token;
    address = S().address;
  }
  if (held) RaiseLater(0, 2, kHost, address, token);
}

// Counts every attempt, but accepts only the held token of a call that came in, then connects it
// after the configured delay.
ZV_EXPORT int32_t AnswerCall(void*, const char* token) {
  std::string address;
  int32_t delay;
  {
    std::scoped_lock lock(S().mutex);
    ++S().counters.accept;
    if (token == nullptr || S().token != token || !S().incoming) return 0;
    address = S().address;
    delay = S().delay_ms;
  }
  Establish(delay, token, address);
  return 1;
}

// Raises status 3 for the held token, which ends the call on delivery; returns 1 whether or not
// the token was held.
ZV_EXPORT int32_t Refuse(void*, const char* token) {
  bool held;
  std::string address;
  {
    std::scoped_lock lock(S().mutex);
    ++S().counters.refuse;
    held = token != nullptr && S().token == token;
    address = S().address;
  }
  if (held) RaiseLater(0, 3, kHost, address, token);
  return 1;
}

// Audio is echoed back as received audio only on a connected, held call, and only those frames are
// counted.  The bytes are copied before scheduling because the frame belongs to the caller; the
// record's token points into the task's own copy and stays valid during the callback.
ZV_EXPORT void AddRawData(void*, const char* token, IZVAVFrameInterface_C* frame, int32_t, int32_t) {
  if (token == nullptr || frame == nullptr || frame->GetLength() <= 0) return;
  std::string held;
  {
    std::scoped_lock lock(S().mutex);
    if (!S().connected || S().token != token) return;
    ++S().counters.audio;
    held = S().token;
  }
  std::vector<uint8_t> bytes(frame->GetData(), frame->GetData() + frame->GetLength());
  const uint32_t flag = frame->GetPCMFlag();
  Remote().After(0, [held, bytes, flag] {
    ZVH323AudioCb cb;
    void* user;
    {
      std::scoped_lock lock(S().mutex);
      cb = S().audio;
      user = S().audio_user;
    }
    const ZVCallMediaRecord record{user, held.c_str(), 0};
    if (cb != nullptr) cb(0, bytes.data(), static_cast<int32_t>(bytes.size()), flag, &record);
  });
}

// Like AddRawData, with the far side's key frame wish written back at once from want_key.  The
// codec id comes from bit 0x40000 of the frame's colour-space field: set gives 0, clear gives 3.
ZV_EXPORT void AddRawData_2(void*, const char* token, IZVAVFrameInterface_C* frame, int32_t, int32_t video_type,
                            uint8_t* out_key_frame_request) {
  if (token == nullptr || frame == nullptr || frame->GetLength() <= 0) return;
  std::string held;
  {
    std::scoped_lock lock(S().mutex);
    if (!S().connected || S().token != token) return;
    ++S().counters.video;
    held = S().token;
    if (out_key_frame_request != nullptr) *out_key_frame_request = S().want_key ? 1 : 0;
  }
  std::vector<uint8_t> bytes(frame->GetData(), frame->GetData() + frame->GetLength());
  const int32_t codec_id = (frame->GetVideoFormat()->csp & 0x40000) != 0 ? 0 : 3;
  const int32_t width = frame->GetWidth(), height = frame->GetHeight();
  // Captures by value, so the task keeps its own bytes, sizes, codec id and video_type.
  Remote().After(0, [=] {
    ZVH323VideoCb cb;
    void* user;
    {
      std::scoped_lock lock(S().mutex);
      cb = S().video;
      user = S().video_user;
    }
    const ZVCallMediaRecord record{user, held.c_str(), video_type};
    if (cb != nullptr) cb(0, bytes.data(), static_cast<int32_t>(bytes.size()), codec_id, width, height, &record);
  });
}

// Queued tasks read the callback when they run, so a callback set now also receives work already
// scheduled.
ZV_EXPORT void SetVideoCallback(void*, ZVH323VideoCb callback, void* user) {
  std::scoped_lock lock(S().mutex);
  S().video = callback;
  S().video_user = user;
}

ZV_EXPORT void SetAudioCallback(void*, ZVH323AudioCb callback, void* user) {
  std::scoped_lock lock(S().mutex);
  S().audio = callback;
  S().audio_user = user;
}

ZV_EXPORT void SetH323StatusCallback(void*, ZVH323StatusCb callback, void* user) {
  std::scoped_lock lock(S().mutex);
  S().status = callback;
  S().status_user = user;
}

// Replaced each call, as "w h v bw fps": arguments 1, 2, 3, 4, 5 give "1 2 3 4 5".
ZV_EXPORT void SetVideoFromat2(void*, int32_t w, int32_t h, int32_t v, int32_t bw, int32_t fps) {
  std::scoped_lock lock(S().mutex);
  S().format_text = std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(v) + " " + std::to_string(bw) +
                    " " + std::to_string(fps);
}

ZV_EXPORT void SetH239VideoFromat(void*, int32_t w, int32_t h, int32_t v, int32_t bw, int32_t fps) {
  std::scoped_lock lock(S().mutex);
  S().h239_format_text = std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(v) + " " +
                         std::to_string(bw) + " " + std::to_string(fps);
}

ZV_EXPORT void SetMaxBandwidth(void*, int32_t value) {
  std::scoped_lock lock(S().mutex);
  S().bandwidth_text = std::to_string(value);
}

ZV_EXPORT void EnableH263(void*, int32_t flag) {
  std::scoped_lock lock(S().mutex);
  S().enable_text += "h263:" + std::to_string(flag) + " ";
}

ZV_EXPORT void EnableH264(void*, int32_t flag) {
  std::scoped_lock lock(S().mutex);
  S().enable_text += "h264:" + std::to_string(flag) + " ";
}

ZV_EXPORT void EnableH239(void*, int32_t flag) {
  std::scoped_lock lock(S().mutex);
  S().enable_text += "h239:" + std::to_string(flag) + " ";
}

// video_type 1 is the content channel, 1920x1080 while sending_content; any other type is the main
// channel, 1280x720 while connected; a closed channel reports 0x0.
ZV_EXPORT void GetSendVideoSize(void*, const char*, int32_t* width, int32_t* height, int32_t video_type) {
  std::scoped_lock lock(S().mutex);
  const bool open = video_type == 1 ? S().sending_content : S().connected;
  if (width != nullptr) *width = open ? (video_type == 1 ? 1920 : 1280) : 0;
  if (height != nullptr) *height = open ? (video_type == 1 ? 1080 : 720) : 0;
}

// Tones accumulate for the whole endpoint, whatever the token; "count dtmf" gives their number and
// "text dtmf" the tones themselves.
ZV_EXPORT void SendUserInput(void*, const char*, char tone) {
  std::scoped_lock lock(S().mutex);
  S().dtmf.push_back(tone);
}

// Only a connected, held call may send content.  When the far side accepts, sending is marked at
// once, before status 201 with "1" and then the content channel's 205 arrive after the delay, both
// in that order.
ZV_EXPORT uint8_t StartH239Send(void*, const char* token) {
  int32_t answer, delay;
  std::string address;
  {
    std::scoped_lock lock(S().mutex);
    if (token == nullptr || S().token != token || !S().connected) return 0;
    answer = S().h239_answer;
    delay = S().delay_ms;
    address = S().address;
    if (answer != 0) S().sending_content = true;
  }
  RaiseLater(delay, 201, answer != 0 ? "1" : "0", "", token);
  if (answer != 0) RaiseLater(delay, 205, kHost, "3 1920 1080 22 64 512", token);
  return 1;
}

ZV_EXPORT void SendH239SendIndication(void*, const char*) {
  std::scoped_lock lock(S().mutex);
  ++S().counters.indication;
}

// Clears the flag at once and raises no status.
ZV_EXPORT uint8_t StopH239Send(void*, const char*) {
  std::scoped_lock lock(S().mutex);
  S().sending_content = false;
  return 1;
}

ZV_EXPORT uint8_t IsH239Sending(void*, const char*) {
  std::scoped_lock lock(S().mutex);
  return S().sending_content ? 1 : 0;
}

ZV_EXPORT uint8_t IsRemoteSupportH239(void*, const char*) {
  std::scoped_lock lock(S().mutex);
  return S().h239_support != 0 ? 1 : 0;
}

// Fails while no call is held; otherwise reports fixed sizes, whatever the token or channel.
ZV_EXPORT uint8_t GetRemoteMaxRxVideoSize(void*, const char*, int32_t* width, int32_t* height, int32_t* bitrate,
                                          int32_t) {
  std::scoped_lock lock(S().mutex);
  if (S().token.empty()) return 0;
  if (width != nullptr) *width = 1920;
  if (height != nullptr) *height = 1080;
  if (bitrate != nullptr) *bitrate = 2048;
  return 1;
}

ZV_EXPORT uint8_t IsRemoteWantKeyFrame(void*, const char*) {
  std::scoped_lock lock(S().mutex);
  return S().want_key ? 1 : 0;
}

// One buffer serves every caller: each call overwrites it, so the returned text can change under
// an earlier caller, and the codec is cut to 127 characters.
ZV_EXPORT const char* GetCurVideoCodec(void*, const char*, int32_t) {
  // Library-owned text, as a real library would return it.
  static char text[128];
  std::scoped_lock lock(S().mutex);
  Copy(text, sizeof(text), S().codec);
  return text;
}

ZV_EXPORT void AskForKeyFrame(void*, const char*) {
  std::scoped_lock lock(S().mutex);
  ++S().counters.keyframe;
}

// Records "server|number|user|pass:set" or "pass:none", e.g. ("gk", "100", "u", "x") gives
// "gk|100|u|pass:set", then raises 300 and 301 after the same delay, in that order.
ZV_EXPORT int32_t StartGatekeeper(void*, const char* server, const char* number, const char* user_name,
                                  const char* password) {
  std::string result;
  int32_t delay;
  {
    std::scoped_lock lock(S().mutex);
    ++S().counters.reg;
    // The password itself is not kept: whether one came is all a test needs.
    S().register_text = std::string(server != nullptr ? server : "") + "|" + (number != nullptr ? number : "") + "|" +
                        (user_name != nullptr ? user_name : "") + "|" +
                        (password != nullptr && password[0] != '\0' ? "pass:set" : "pass:none");
    result = S().gk_result;
    delay = S().delay_ms;
  }
  RaiseLater(delay, 300, "1", "0", "");
  // Text1 is the configured gk_result, so a test can make the registration report another result.
  RaiseLater(delay, 301, result, "0", "");
  return 1;
}

// Counted only; no status follows.
ZV_EXPORT void RemoveGatekeeper(void*) {
  std::scoped_lock lock(S().mutex);
  ++S().counters.unreg;
}

// Looked up by the manager but never called.
ZV_EXPORT void SetVideoFromat(void*, int32_t, int32_t, int32_t, int32_t, int32_t) {}
// Found by name and never called, so each does nothing and returns zero where a value is needed.
ZV_EXPORT void EnableH261(void*, int32_t) {}
ZV_EXPORT int32_t GetLastClearedCallReason(void*, const char*) { return 0; }
ZV_EXPORT void StopRcvH239FromRemote(void*, const char*) {}
ZV_EXPORT void SetVerifyMediaFormatCallback(void*, void*, void*) {}

// "incoming" and "status" raise events here; every other op goes to StandInControlCommon, and an
// op it does not know gives 0.
ZV_EXPORT int32_t ZvStandInControl(const char* op, const char* a, const char* b, int32_t n, char* out,
                                   int32_t out_size) {
  const std::string o = op != nullptr ? op : "";
  const std::string ta = a != nullptr ? a : "";
  const std::string tb = b != nullptr ? b : "";
  // A new token is always made, copied out and announced with status 1, but it becomes the held
  // call only when none is held, so a second incoming call while one is held is reported yet
  // cannot be answered.
  if (o == "incoming") {
    std::string token;
    {
      std::scoped_lock lock(S().mutex);
      token = "h323-in-" + std::to_string(++S().next_call);
      if (S().token.empty()) {
        S().token = token;
        S().address = tb;
        S().incoming = true;
      }
    }
    Copy(out, out_size, token);
    RaiseLater(0, 1, ta, tb, token);
    return 1;
  }
  // The status carries the held token, empty when none; ending statuses end the call on delivery
  // like any other.
  if (o == "status") {
    std::string token;
    {
      std::scoped_lock lock(S().mutex);
      token = S().token;
    }
    RaiseLater(0, n, ta, tb, token);
    return 1;
  }
  // The lock is held for the whole operation because the settings are written straight into State
  // through the pointers below.
  std::scoped_lock lock(S().mutex);
  State& s = S();
  return StandInControlCommon(o, ta, n, out, out_size, s.token, s.counters, s.dtmf,
                              {
                                  {"answer", &s.answer},
                                  {"delay", &s.delay_ms},
                                  {"wantkey", &s.want_key},
                                  {"codec", &s.codec},
                                  {"h239answer", &s.h239_answer},
                                  {"h239support", &s.h239_support},
                                  {"gkresult", &s.gk_result},
                                  {"initresult", &s.init_result},
                              },
                              {
                                  {"register", &s.register_text},
                                  {"call", &s.call_text},
                                  {"enable", &s.enable_text},
                                  {"format", &s.format_text},
                                  {"h239format", &s.h239_format_text},
                                  {"bandwidth", &s.bandwidth_text},
                              })
      .value_or(0);
}
