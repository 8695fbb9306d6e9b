// A stand-in for the external SIP call library: the same exported surface,
// with a far side simulated on the library's own thread.  A placed call is
// answered after a short delay, media sent in a call comes back as received
// media, and tests drive events through ZvStandInControl.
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
// object's dynamic symbols, so they are found by the real library's names.
#define ZV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The single process-wide record of the call and of the far side's behaviour, touched only under
// mutex; at most one call is held at a time.
struct State {
  ZVMutex mutex;
  ZVSipStatusCb status = nullptr;
  ZVSipVideoCb video = nullptr;
  ZVSipAudioCb audio = nullptr;
  // One user pointer is handed to all three callbacks.
  void* user = nullptr;
  // Shared by placed and incoming calls, so their tokens never repeat within a run.
  int32_t next_call = 0;
  std::string token;  // the call held
  // Number and address of the held call, passed with every event raised for it.
  std::string number, address;
  bool incoming = false;
  bool connected = false;
  // Far side's behaviour.
  int32_t answer_event = 6;
  int32_t delay_ms = 20;
  // Raised after SipAddRegisterServer with an empty token.
  int32_t register_event = 16;
  bool want_key = false;
  std::string codec = "H264";
  // What the library was given.
  StandInCounters counters;
  std::string dtmf, register_text, call_text, local_text, enable_text;
};

State& S() {
  static State state;
  return state;
}

StandInRemote& Remote() {
  static StandInRemote remote;
  return remote;
}

void Copy(char* out, int32_t size, const std::string& text) { StandInCopy(out, size, text); }

// Raises a status event on the remote thread.
void RaiseLater(int32_t delay_ms, int32_t event, std::string token, std::string number, std::string address) {
  Remote().After(delay_ms, [=] {
    ZVSipStatusCb cb;
    void* user;
    {
      std::scoped_lock lock(S().mutex);
      cb = S().status;
      user = S().user;
      if (event == 6 && token == S().token) S().connected = true;
      if (event >= 7 && event <= 14 && token == S().token) {
        S().connected = false;
        S().incoming = false;
        S().token.clear();
      }
    }
    // The callback runs after the lock is released, so it may call exported functions that lock
    // S().mutex again.
    if (cb != nullptr) cb(token.c_str(), event, number.c_str(), address.c_str(), user);
  });
}

// Leaves next_call, number, address and the callbacks as they were.
void ResetBehaviour(State& s) {
  s.answer_event = 6;
  s.delay_ms = 20;
  s.register_event = 16;
  s.want_key = false;
  s.codec = "H264";
  s.counters = StandInCounters{};
  s.dtmf.clear();
  s.register_text.clear();
  s.call_text.clear();
  s.local_text.clear();
  s.enable_text.clear();
  s.token.clear();
  s.incoming = false;
  s.connected = false;
}

}  // namespace

// Accepts and ignores the interface, always reporting success.
ZV_EXPORT int32_t SipSetComInterface(void*, void*) { return 1; }

#ifndef ZV_STANDIN_WITHOUT_REQUIRED
// All three callbacks and the shared user pointer are replaced together; compiled out under
// ZV_STANDIN_WITHOUT_REQUIRED.
ZV_EXPORT int32_t SipSetCallBack(ZVSipStatusCb status, ZVSipVideoCb video, ZVSipAudioCb audio, void* user) {
  std::scoped_lock lock(S().mutex);
  S().status = status;
  S().video = video;
  S().audio = audio;
  S().user = user;
  return 1;
}
#endif

ZV_EXPORT int32_t SipInit() {
  std::scoped_lock lock(S().mutex);
  ResetBehaviour(S());
  return 1;
}

// Start must come before RaiseLater, since After drops work while the remote thread is not
// running; event 1 is raised at once.
ZV_EXPORT int32_t SipStart() {
  Remote().Start();
  RaiseLater(0, 1, "", "", "");
  return 1;
}

// The remote is stopped before the lock is taken, because its tasks lock S().mutex; once it
// returns no callback runs, and the callbacks are then cleared.
ZV_EXPORT void SipStop() {
  Remote().Stop();
  std::scoped_lock lock(S().mutex);
  S().status = nullptr;
  S().video = nullptr;
  S().audio = nullptr;
  S().user = nullptr;
}

// Fails only when both number and server are empty.  Event 2 comes after delay and the answer
// event after twice delay: with delay 20, 2 at 20 ms then 6 at 40 ms; with delay 0 both are due
// together and run in scheduling order.
ZV_EXPORT int32_t SipCall(char* out_token, const char* number, const char* server, uint8_t by_address, int32_t one) {
  std::string token, num = number != nullptr ? number : "", srv = server != nullptr ? server : "";
  int32_t answer, delay;
  {
    std::scoped_lock lock(S().mutex);
    if (num.empty() && srv.empty()) return 0;
    token = "sip-call-" + std::to_string(++S().next_call) + "@standin";
    S().token = token;
    S().number = num;
    S().address = srv;
    S().incoming = false;
    S().connected = false;
    ++S().counters.calls;
    // E.g. number "100", server "srv", by_address 1, one 1 give "100|srv|1|1".
    S().call_text = num + "|" + srv + "|" + std::to_string(by_address) + "|" + std::to_string(one);
    answer = S().answer_event;
    delay = S().delay_ms;
  }
  // The caller's token buffer is taken as 128 bytes: at most 127 characters are written, then a
  // terminator.
  Copy(out_token, 128, token);
  RaiseLater(delay, 2, token, num, srv);
  if (answer != 0) RaiseLater(delay * 2, answer, token, num, srv);
  return 1;
}

// Counts every attempt, but accepts only the held token of a call that came in; event 6 after the
// delay connects it.
ZV_EXPORT uint8_t SipAccept(const char* token) {
  std::string held, number, address;
  int32_t delay;
  {
    std::scoped_lock lock(S().mutex);
    ++S().counters.accept;
    if (token == nullptr || S().token != token || !S().incoming) return 0;
    held = S().token;
    number = S().number;
    address = S().address;
    delay = S().delay_ms;
  }
  RaiseLater(delay, 6, held, number, address);
  return 1;
}

ZV_EXPORT int32_t SipRefuse(const char* token) {
  std::string number, address;
  bool held;
  {
    std::scoped_lock lock(S().mutex);
    ++S().counters.refuse;
    held = token != nullptr && S().token == token;
    number = S().number;
    address = S().address;
  }
  // The library reports every call it releases, refused ones included.
  if (held) RaiseLater(0, 7, token, number, address);
  return 1;
}

// Every hang-up is counted, but event 7 is raised only for the held token; the empty check keeps
// an empty token from matching when no call is held.
ZV_EXPORT void SipHangUp(const char* token) {
  std::string number, address;
  bool held;
  {
    std::scoped_lock lock(S().mutex);
    ++S().counters.hangup;
    held = token != nullptr && !S().token.empty() && S().token == token;
    number = S().number;
    address = S().address;
  }
  if (held) RaiseLater(0, 7, token, number, address);
}

// The tone number is stored as one character; "count dtmf" gives how many were sent.
ZV_EXPORT void SipSendDtmf(const char*, int32_t tone) {
  std::scoped_lock lock(S().mutex);
  S().dtmf.push_back(static_cast<char>(tone));
}

// Returns 0, and counts nothing, unless the call is connected and the token is the one held; the
// bytes are copied so the echo does not depend on the caller's frame.
ZV_EXPORT int32_t SipSendAudioData(const char* token, IZVAVFrameInterface_C* frame) {
  if (token == nullptr || frame == nullptr || frame->GetLength() <= 0) return 0;
  std::string held;
  {
    std::scoped_lock lock(S().mutex);
    if (!S().connected || S().token != token) return 0;
    ++S().counters.audio;
    held = S().token;
  }
  std::vector<uint8_t> bytes(frame->GetData(), frame->GetData() + frame->GetLength());
  const uint32_t flag = frame->GetPCMFlag();
  // The far side plays it back.
  Remote().After(0, [held, bytes, flag] {
    ZVSipAudioCb cb;
    void* user;
    {
      std::scoped_lock lock(S().mutex);
      cb = S().audio;
      user = S().user;
    }
    if (cb != nullptr) cb(held.c_str(), flag, bytes.data(), static_cast<int32_t>(bytes.size()), user);
  });
  return 1;
}

ZV_EXPORT void SipAskKeyFrame(const char*) {
  std::scoped_lock lock(S().mutex);
  ++S().counters.keyframe;
}

// Returns 0 unless the call is connected and held.  The echo is a 5-byte header, byte 3 then width
// and height as 16-bit values in host byte order, followed by the payload: 1280x720 on a
// little-endian host gives 03 00 05 D0 02.
ZV_EXPORT int32_t SipSendVideoData(const char* token, IZVAVFrameInterface_C* frame, int32_t content,
                                   uint8_t* out_key_frame_request) {
  if (token == nullptr || frame == nullptr || frame->GetLength() <= 0) return 0;
  std::string held;
  {
    std::scoped_lock lock(S().mutex);
    if (!S().connected || S().token != token) return 0;
    ++S().counters.video;
    held = S().token;
    if (out_key_frame_request != nullptr) *out_key_frame_request = S().want_key ? 1 : 0;
  }
  // The far side sends the same picture back as a video packet.
  const uint16_t width = frame->GetWidth(), height = frame->GetHeight();
  std::vector<uint8_t> packet(5);
  packet[0] = 3;
  memcpy(packet.data() + 1, &width, 2);
  memcpy(packet.data() + 3, &height, 2);
  packet.insert(packet.end(), frame->GetData(), frame->GetData() + frame->GetLength());
  Remote().After(0, [held, packet, content, width, height] {
    ZVSipVideoCb cb;
    void* user;
    {
      std::scoped_lock lock(S().mutex);
      cb = S().video;
      user = S().user;
    }
    if (cb != nullptr) {
      // The content argument is passed back unchanged, so a test can tell the main picture from
      // shared content.
      cb(held.c_str(), 0, content, packet.data(), static_cast<int32_t>(packet.size()), width, height, user);
    }
  });
  return 1;
}

// Records "server|user|number|pass:set or pass:none|flag", then raises register_event after the
// delay with empty texts.
ZV_EXPORT int32_t SipAddRegisterServer(const char* server, const char* user_name, const char* number,
                                       const char* password, int32_t flag) {
  int32_t event, delay;
  {
    std::scoped_lock lock(S().mutex);
    ++S().counters.reg;
    // The password itself is not kept: whether one came is all a test needs.
    S().register_text = std::string(server != nullptr ? server : "") + "|" + (user_name != nullptr ? user_name : "") +
                        "|" + (number != nullptr ? number : "") + "|" +
                        (password != nullptr && password[0] != '\0' ? "pass:set" : "pass:none") + "|" +
                        std::to_string(flag);
    event = S().register_event;
    delay = S().delay_ms;
  }
  RaiseLater(delay, event, "", "", "");
  return 1;
}

// Counted only; no event follows.
ZV_EXPORT void SipRemoveRegisterServer(const char*) {
  std::scoped_lock lock(S().mutex);
  ++S().counters.unreg;
}

// Fixed far-side capabilities; the codec is written into a buffer taken as 128 bytes, cut to 127
// characters.
ZV_EXPORT int32_t SipGetRemoteSupportVideoInfo(const char*, int32_t* profile, int32_t* level, int32_t* width,
                                               int32_t* height, int32_t* bitrate, char* codec) {
  std::scoped_lock lock(S().mutex);
  if (profile != nullptr) *profile = 64;
  if (level != nullptr) *level = 22;
  if (width != nullptr) *width = 1280;
  if (height != nullptr) *height = 720;
  if (bitrate != nullptr) *bitrate = 1024;
  if (codec != nullptr) Copy(codec, 128, S().codec);
  return 1;
}

// Replaced each call, as "width height value".
ZV_EXPORT void SipSetLocalSupportVideoInfo(int32_t width, int32_t height, int32_t value) {
  std::scoped_lock lock(S().mutex);
  S().local_text = std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(value);
}

// Appended, so repeated calls stack up: SipEnableH264(1) then SipEnableH263(0) give "h264:1 h263:0
// ".
ZV_EXPORT void SipEnableH264(int32_t flag) {
  std::scoped_lock lock(S().mutex);
  S().enable_text += "h264:" + std::to_string(flag) + " ";
}

ZV_EXPORT void SipEnableH263(int32_t flag) {
  std::scoped_lock lock(S().mutex);
  S().enable_text += "h263:" + std::to_string(flag) + " ";
}

ZV_EXPORT uint8_t SipIsRemoteAskKeyFrame(const char*) {
  std::scoped_lock lock(S().mutex);
  return S().want_key ? 1 : 0;
}

// Accepted and ignored.
ZV_EXPORT void SipSetProtocolType(int32_t) {}

// "incoming" and "event" raise events here; every other op goes to StandInControlCommon.
// "register" as an op sets register_event, since settings are matched first, while "text" with a =
// "register" reads the recorded registration text.
ZV_EXPORT int32_t ZvStandInControl(const char* op, const char* a, const char* b, int32_t n, char* out,
                                   int32_t out_size) {
  const std::string o = op != nullptr ? op : "";
  const std::string ta = a != nullptr ? a : "";
  const std::string tb = b != nullptr ? b : "";
  // A new token is always made, copied out and announced with event 3, but it becomes the held
  // call, with a as number and b as address, only when none is held.
  if (o == "incoming") {
    std::string token;
    {
      std::scoped_lock lock(S().mutex);
      token = "sip-in-" + std::to_string(++S().next_call) + "@standin";
      if (S().token.empty()) {
        S().token = token;
        S().number = ta;
        S().address = tb;
        S().incoming = true;
      }
    }
    Copy(out, out_size, token);
    RaiseLater(0, 3, token, ta, tb);
    return 1;
  }
  // Uses the token in a when given, else the held one, so a test can raise an event for a call
  // that is no longer held.
  if (o == "event") {
    std::string token, number, address;
    {
      std::scoped_lock lock(S().mutex);
      token = ta.empty() ? S().token : ta;
      number = S().number;
      address = S().address;
    }
    RaiseLater(0, n, token, number, address);
    return 1;
  }
  // The lock is held for the whole operation because settings are written straight into State
  // through the pointers below.
  std::scoped_lock lock(S().mutex);
  State& s = S();
  return StandInControlCommon(o, ta, n, out, out_size, s.token, s.counters, s.dtmf,
                              {
                                  {"answer", &s.answer_event},
                                  {"delay", &s.delay_ms},
                                  {"register", &s.register_event},
                                  {"wantkey", &s.want_key},
                                  {"codec", &s.codec},
                              },
                              {
                                  {"register", &s.register_text},
                                  {"call", &s.call_text},
                                  {"local", &s.local_text},
                                  {"enable", &s.enable_text},
                              })
      .value_or(0);
}
