// The SIP and H.323 call managers against the stand-in libraries in the
// program's lib folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "CallTestSupport.h"
#include "ZvLogCapture.h"
#include "ZvTempDir.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/endpoint/CZVH323Manager_C.h"
#include "av_com/endpoint/CZVSipManager_C.h"
#include "av_com/endpoint/IZVCallManager.h"
#include "EndpointTestHooks.h"

using namespace zvcalltest;

namespace {

// Table slot of a virtual operation, from its pointer to member (Itanium
// C++ ABI: 1 + byte offset into the table).
template <class F>
size_t Slot(F f) {
  // Only the first word of the member pointer is read; the static_assert keeps the memcpy inside
  // the member pointer object.
  uintptr_t raw;
  static_assert(sizeof(f) >= sizeof(raw));
  memcpy(&raw, &f, sizeof(raw));
  // For a virtual function that word holds 1 plus the byte offset into the table, so subtracting 1
  // and dividing by the pointer size gives the slot: on a 64-bit build raw 81 gives (81 - 1) / 8 =
  // 10, the slot StartManager must hold.
  return (raw - 1) / sizeof(void*);
}

// Owns one SIP manager for a test; members are destroyed in reverse order, so standin goes first
// and env last, after the destructor body has already stopped the manager.
struct SipFixture {
  ComEnv env;
  ZVComPtr<IZVCallManager> manager;
  StatusLog log;
  std::unique_ptr<StandIn> standin;
  // The cast relies on CZVSipManager_C_CreateInstance having made a CZVSipManager_C; the
  // EndpointTestHooks calls need that concrete type.
  CZVSipManager_C* sip() { return static_cast<CZVSipManager_C*>(manager.get()); }

  // Returns true only once standin is open and the manager has reported kZVCallManagerWorking;
  // false means creation, start or opening standin failed, and every caller ASSERTs on it.
  bool Start() {
    (void)CZVSipManager_C_CreateInstance(env.registry(), CLSID_ZVSipCallManager, manager.OutPtr());
    if (!manager) return false;
    // Attached before StartManager so the Working status that WaitStatus waits for below cannot be
    // emitted before the log listens.
    log.Attach(manager.get());
    if (!manager->StartManager(1)) return false;
    // standin is opened only after StartManager has loaded the library under that name.
    standin = std::make_unique<StandIn>(kZVSipLibraryName);
    return standin->ok() && log.WaitStatus(kZVCallManagerWorking);
  }
  // Runs before any member is destroyed, so StopManager happens while the log and standin still
  // exist; if creation failed there is nothing to stop.
  ~SipFixture() {
    if (manager) manager->StopManager();
  }
};

// The same start order and lifetime rules as SipFixture, for the H.323 manager and its library
// name.
struct H323Fixture {
  ComEnv env;
  ZVComPtr<IZVCallManager> manager;
  StatusLog log;
  std::unique_ptr<StandIn> standin;
  CZVH323Manager_C* h323() { return static_cast<CZVH323Manager_C*>(manager.get()); }

  bool Start() {
    (void)CZVH323Manager_C_CreateInstance(env.registry(), CLSID_ZVH323CallManager, manager.OutPtr());
    if (!manager) return false;
    log.Attach(manager.get());
    if (!manager->StartManager(1)) return false;
    standin = std::make_unique<StandIn>(kZVH323LibraryName);
    return standin->ok() && log.WaitStatus(kZVCallManagerWorking);
  }
  ~H323Fixture() {
    if (manager) manager->StopManager();
  }
};

// Millisecond clock handed to a manager through TestTick by EndpointTestHooks::SetTick, so the
// H.239 test moves time by assignment instead of sleeping.
uint32_t g_tick = 50000;
uint32_t TestTick() { return g_tick; }

}  // namespace

// Pins the table position of selected IZVCallManager operations; inserting, removing or reordering
// a declaration shifts every later slot and fails the matching rows.
TEST(CallManagerInterface, SlotOrder) {
  struct Row {
    const char* name;
    size_t slot;
    size_t expected;
  };
  const Row rows[] = {
      {"QueryInterface", Slot(&IZVCallManager::QueryInterface), 0},
      {"SetOption", Slot(&IZVCallManager::SetOption), 4},
      {"GetOption", Slot(&IZVCallManager::GetOption), 5},
      {"SetConnectionStatusCallback", Slot(&IZVCallManager::SetConnectionStatusCallback), 6},
      {"SetVerifyMediaFormatCallback", Slot(&IZVCallManager::SetVerifyMediaFormatCallback), 9},
      {"StartManager", Slot(&IZVCallManager::StartManager), 10},
      {"SetVideoFromat", Slot(&IZVCallManager::SetVideoFromat), 16},
      {"Call", Slot(&IZVCallManager::Call), 19},
      {"StartH239Send", Slot(&IZVCallManager::StartH239Send), 24},
      {"TimeToDetectH239Status", Slot(&IZVCallManager::TimeToDetectH239Status), 29},
      {"SendEncodeVideoData", Slot(&IZVCallManager::SendEncodeVideoData), 35},
      {"StartGatekeeper", Slot(&IZVCallManager::StartGatekeeper), 37},
      {"GetConnectionID", Slot(&IZVCallManager::GetConnectionID), 41},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.slot, r.expected);  // order numbers of the table start at 1
  }
}

// Both managers are checked without being started: each reports its own descriptor, answers
// QueryInterface only for IID_IUnknown and its own clsid, and refuses the other manager's clsid
// with kZV_E_NOINTERFACE.
TEST(CallManagerInterface, DescriptorsAndIdentities) {
  ComEnv env;
  struct Row {
    const char* name;
    ZVComCreateFn create;
    GUID clsid;
    GUID other;
  };
  const Row rows[] = {
      {"H323 Call Manager", &CZVH323Manager_C_CreateInstance, CLSID_ZVH323CallManager, CLSID_ZVSipCallManager},
      {"Sip Call Manager", &CZVSipManager_C_CreateInstance, CLSID_ZVSipCallManager, CLSID_ZVH323CallManager},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVComPtr<IZVCallManager> manager;
    ASSERT_EQ(r.create(env.registry(), r.clsid, manager.OutPtr()), kZV_OK);
    const ZV_COM_OBJ_INFO_* info = manager->GetComObjInfo();
    EXPECT_STREQ(info->name, r.name);
    EXPECT_TRUE(info->clsid == r.clsid);
    EXPECT_EQ(info->category, 8u);
    EXPECT_EQ(info->version, 1u);
    void* out = nullptr;
    EXPECT_EQ(manager->QueryInterface(IID_IUnknown, &out), kZV_OK);
    // Each successful QueryInterface hands out a reference, released here so the count stays
    // balanced when the ZVComPtr lets go.
    static_cast<IZVCallManager*>(out)->Release();
    EXPECT_EQ(manager->QueryInterface(r.clsid, &out), kZV_OK);
    static_cast<IZVCallManager*>(out)->Release();
    EXPECT_EQ(manager->QueryInterface(r.other, &out), kZV_E_NOINTERFACE);
    // SetOption returns 0, and GetOption(1) still reads 0 right after the set.
    EXPECT_EQ(manager->SetOption(1, 2), 0);
    EXPECT_EQ(manager->GetOption(1), 0);
    // Not started: nothing can be called.
    char token[kZVCallTokenSize] = "";
    EXPECT_EQ(manager->Call("1000", token, 0), -1);
    EXPECT_FALSE(manager->HangUpCurrent());
  }
}

// ZVCallLibraryIsTrusted must return true only for an existing file under an absolute path, with
// no group or other write bit, in a folder that is not world-writable; every other row expects
// false.
TEST(CallLibrary, LoadsOnlyFilesNobodyElseCanWrite) {
  ZvTempDir dir;
  const std::string safe_dir = dir.Sub("safe");
  const std::string open_dir = dir.Sub("open");
  mkdir(safe_dir.c_str(), 0755);
  mkdir(open_dir.c_str(), 0755);
  // chmod after mkdir because the process umask may clear bits from mkdir's mode, and the open
  // folder must end up exactly 0777.
  chmod(open_dir.c_str(), 0777);
  struct Row {
    const char* name;
    std::string path;
    mode_t mode;
    bool trusted;
  };
  const Row rows[] = {
      {"owner-writable file in a closed folder", safe_dir + "/a.so", 0755, true},
      {"group-writable file", safe_dir + "/b.so", 0775, false},
      {"world-writable file", safe_dir + "/c.so", 0757, false},
      {"file in a world-writable folder", open_dir + "/d.so", 0755, false},
      {"missing file", safe_dir + "/none.so", 0, false},
      {"relative path", "lib/x.so", 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Rows with mode 0 create nothing: the missing file must stay absent, and the relative path is
    // expected to be refused without any file being made.
    if (r.mode != 0) {
      std::ofstream(r.path) << "x";
      // As with the folders, chmod sets the exact mode that file creation under the umask might
      // not give.
      chmod(r.path.c_str(), r.mode);
    }
    EXPECT_EQ(ZVCallLibraryIsTrusted(r.path.c_str()), r.trusted);
  }
  char path[4096];
  // ZVCallLibraryPath builds an absolute path ending in /lib/ plus the library name; an 8-byte
  // buffer cannot hold such a path, and the call must then return false.
  ASSERT_TRUE(ZVCallLibraryPath("libzvsip.so", path, sizeof(path)));
  EXPECT_NE(strstr(path, "/lib/libzvsip.so"), nullptr);
  EXPECT_EQ(path[0], '/');
  EXPECT_FALSE(ZVCallLibraryPath("libzvsip.so", path, 8));
}

// A successful start logs the load, one lookup line per name in kZVSipFunctionNames, the
// StartManager result and the context initialisation, all checked through capture.
TEST(SipManager, StartsAndLooksUpEveryFunction) {
  ZvLogCapture capture;
  SipFixture f;
  ASSERT_TRUE(f.Start());
  EXPECT_TRUE(capture.Contains("Sip:Success to load zvsip dll:"));
  for (const char* name : kZVSipFunctionNames) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(capture.Contains(std::string("SIP:LOAD_SIP_DLL_FUN ") + name + " address:"));
  }
  EXPECT_TRUE(capture.Contains("SIP:CZVSipManager_StartManager I_BOOL res:1"));
  EXPECT_TRUE(capture.Contains("Init Exosip Context success."));
  f.manager->EnableH264(1);
  f.manager->EnableH263(0);
  // The library sees only width, height and the fourth argument, as "640 480 768"; SetMaxBandwidth
  // then replaces that last number, so 768 becomes 512, and the two enable calls leave "h264:1
  // h263:0 ".
  f.manager->SetVideoFromat(640, 480, 80, 768, 25);
  EXPECT_EQ(f.standin->Text("text", "local"), "640 480 768");
  f.manager->SetMaxBandwidth(512);
  EXPECT_EQ(f.standin->Text("text", "local"), "640 480 512");
  EXPECT_EQ(f.standin->Text("text", "enable"), "h264:1 h263:0 ");
  // The H.239 family answers "unsupported".
  EXPECT_EQ(f.manager->StartH239Send("t"), 0);
  EXPECT_FALSE(f.manager->IsRemoteSupportH239("t"));
  EXPECT_TRUE(capture.Contains("[CZVSipManager_StartH239Send] Don't support!!!"));
  EXPECT_TRUE(capture.Contains("[CZVSipManager_IsRemoteSupportH239] Don't support!!!"));
}

TEST(SipManager, PlacesCallsByNumberServerAndAddress) {
  SipFixture f;
  ASSERT_TRUE(f.Start());
  ASSERT_TRUE(f.manager->StartGatekeeper("reg.example", "2000", "alice", "secret", 1));
  struct Row {
    const char* destination;
    uint8_t by_address;
    const char* call_text;  // number|server|flag|1 as the library got it
  };
  const Row rows[] = {
      {"1000@pbx.example", 0, "1000|pbx.example|0|1"},
      {"127.0.0.5", 1, "|127.0.0.5|1|1"},
      {"1001", 0, "1001|reg.example|0|1"},
  };
  // With no answer every call stays in kZVSipConCalling, so the status check below cannot race the
  // far side.
  f.standin->Do("answer", 0);  // the far side keeps ringing
  for (const Row& r : rows) {
    SCOPED_TRACE(r.destination);
    char token[kZVCallTokenSize] = "";
    EXPECT_EQ(f.manager->Call(r.destination, token, r.by_address), 0);
    EXPECT_NE(token[0], '\0');
    EXPECT_STREQ(f.manager->GetConnectionID(token)->token, token);
    EXPECT_EQ(f.manager->GetConnectionID(token)->status, kZVSipConCalling);
    EXPECT_EQ(f.standin->Text("text", "call"), r.call_text);
    // Each row hangs up its call before the next row places another.
    EXPECT_TRUE(f.manager->HangUp(token));
  }
}

TEST(SipManager, CallIsAnsweredEchoesMediaAndHangsUp) {
  SipFixture f;
  ASSERT_TRUE(f.Start());
  char token[kZVCallTokenSize] = "";
  ASSERT_EQ(f.manager->Call("1000@pbx.example", token, 0), 0);
  // Waiting for the video send channel means progress and establishment have already been logged,
  // which the next lines check.
  ASSERT_TRUE(f.log.WaitStatus(kZVCallVideoSendChannelOpen));
  EXPECT_TRUE(f.log.Has(kZVCallProgress));
  EXPECT_EQ(f.log.Last(kZVCallEstablished).token, token);
  EXPECT_EQ(f.log.Last(kZVCallEstablished).kind, kZVCallKindSip);
  EXPECT_EQ(f.log.Last(kZVCallVideoSendChannelOpen).text2, "2 1280 720 22 64 1024");
  // CallState reads 3 once a call is established; the other tests see 1 for an incoming call, 2
  // while calling out and 0 when idle.
  EXPECT_EQ(EndpointTestHooks::CallState(*f.sip()), 3);
  EXPECT_EQ(EndpointTestHooks::CodecKind(*f.sip()), kZVSipCodecH264);
  int32_t w = 0, h = 0;
  EXPECT_TRUE(f.manager->GetRemoteMaxRxVideoSize(token, &w, &h));
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  EXPECT_STREQ(f.manager->GetCurVideoCodec(token), "H264");

  // Audio out comes back as received audio.
  auto audio = ZVComPtr<IZVAVFrameInterface_C>::Adopt(f.env.frames()->GetBufferFrame(480, kZVPcm8k16Mono));
  // Bytes 0 to 255 then 0 to 223 make a pattern in which a dropped or shifted byte shows in the
  // comparison below.
  for (int i = 0; i < 480; ++i) audio->GetData()[i] = static_cast<uint8_t>(i);
  EXPECT_TRUE(f.manager->SendAudioData(token, audio.get()));
  ASSERT_TRUE(WaitFor(f.log.mutex, f.log.cv, [&] { return !f.log.audio.empty(); }));
  // The audio returned by the library must match the 480 sent bytes exactly.
  EXPECT_EQ(f.log.audio[0], std::vector<uint8_t>(audio->GetData(), audio->GetData() + 480));
  // Video out comes back as a video packet with codec byte, width, height.
  auto video =
      ZVComPtr<IZVAVFrameInterface_C>::Adopt(f.env.frames()->GetVideoFrame(352, 288, kZVCspCompressedH264, 0, 0));
  const uint8_t coded[] = {0xFF, 1, 2, 3, 4, 5};
  memcpy(video->GetData(), coded, sizeof(coded));
  video->SetLength(sizeof(coded));
  uint8_t request = 9;
  // request is read and written: the 0xFF-led frame leaves it 0 whatever it held, and with a null
  // request pointer the next send returns false.
  EXPECT_TRUE(f.manager->SendEncodeVideoData(token, video.get(), 0, 1, &request));
  EXPECT_EQ(request, 0);
  EXPECT_FALSE(f.manager->SendEncodeVideoData(token, video.get(), 0, 1, nullptr));
  ASSERT_TRUE(WaitFor(f.log.mutex, f.log.cv, [&] { return !f.log.video.empty(); }));
  // The packet is codec byte 3, width 352 = 0x0160 as 0x60 0x01 and height 288 = 0x0120 as 0x20
  // 0x01, low byte first, then the six coded bytes unchanged.
  const std::vector<uint8_t> expected = {3, 0x60, 0x01, 0x20, 0x01, 0xFF, 1, 2, 3, 4, 5};
  EXPECT_EQ(f.log.video[0], expected);
  // The 1 passed as the fourth argument of SendEncodeVideoData comes back as the packet's channel
  // value.
  EXPECT_EQ(f.log.video_content[0], 1);

  EXPECT_TRUE(f.manager->SendUserInput(token, "12#"));
  EXPECT_EQ(f.standin->Text("text", "dtmf"), "12#");
  // After HangUpCurrent the library reports kZVCallEndedRemote; the manager returns to state 0 but
  // keeps the connection, now kZVSipConEnded, so GetConnectionID still finds it by token.
  EXPECT_TRUE(f.manager->HangUpCurrent());
  ASSERT_TRUE(f.log.WaitStatus(kZVCallEndedRemote));
  EXPECT_EQ(EndpointTestHooks::CallState(*f.sip()), 0);
  EXPECT_EQ(f.manager->GetConnectionID(token)->status, kZVSipConEnded);
}

// Each row places a fresh call, waits until it is up, then sends one library event and expects its
// mapped status, e.g. event 8 must arrive as status 7 and leave the manager idle.
TEST(SipManager, LibraryEventsMapToCallStatuses) {
  struct Row {
    int32_t event;
    int32_t status;
  };
  const Row rows[] = {{7, 2}, {8, 7}, {9, 3}, {10, 6}, {11, 8}, {12, 2}, {14, 2}};
  SipFixture f;
  ASSERT_TRUE(f.Start());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.event);
    f.standin->Do("answer", 6);
    char token[kZVCallTokenSize] = "";
    ASSERT_EQ(f.manager->Call("1000@pbx.example", token, 0), 0);
    // The last entry must be this call's video send channel, so the events below reach a call that
    // is up and not one left over from the previous row.
    ASSERT_TRUE(WaitFor(f.log.mutex, f.log.cv, [&] {
      return !f.log.entries.empty() && f.log.entries.back().status == kZVCallVideoSendChannelOpen &&
             f.log.entries.back().token == token;
    }));
    // An ending event for another call changes nothing.
    f.standin->Text("event", "other-token", nullptr, r.event);
    f.standin->Do("event", r.event);
    // Events arrive in order, so once this call's mapped status is last the other-token event has
    // been handled; the loop below checks it left no entry.
    ASSERT_TRUE(WaitFor(f.log.mutex, f.log.cv, [&] {
      return f.log.entries.back().token == token && f.log.entries.back().status == r.status;
    }));
    EXPECT_EQ(EndpointTestHooks::CallState(*f.sip()), 0);
    std::scoped_lock lock(f.log.mutex);
    for (const auto& e : f.log.entries) EXPECT_NE(e.token, "other-token");
  }
}

// standin's Text returns the token of the incoming call it raises; the caller text carries number
// and address, and text1 "1000" reaches the endpoint.
TEST(SipManager, IncomingCallsAndBusyRefusal) {
  ZvLogCapture capture;
  SipFixture f;
  ASSERT_TRUE(f.Start());
  const std::string first = f.standin->Text("incoming", "1000", "1000@$127.0.0.5:5060");
  ASSERT_TRUE(f.log.WaitStatus(kZVCallIncoming));
  EXPECT_EQ(f.log.Last(kZVCallIncoming).token, first);
  EXPECT_EQ(f.log.Last(kZVCallIncoming).text1, "1000");
  EXPECT_EQ(EndpointTestHooks::CallState(*f.sip()), 1);
  // A second caller while one is held is refused by the manager itself.
  (void)f.standin->Text("incoming", "1001", "1001@$127.0.0.6:5060");
  // The refusal passes no status, so the test polls standin's refuse count instead of waiting on
  // the log.
  ASSERT_TRUE(PollUntil([&] { return f.standin->Count("refuse") == 1; }));
  EXPECT_TRUE(capture.Contains("SIP:I'm busy, refuse the call:"));
  EXPECT_EQ(f.log.Statuses().size(), 2u);  // 4 and the first 1 only
  // The held call can still be accepted after the refusal, which moves the state to 3.
  EXPECT_TRUE(f.manager->AcceptCall(first.c_str()));
  ASSERT_TRUE(f.log.WaitStatus(kZVCallEstablished));
  EXPECT_EQ(EndpointTestHooks::CallState(*f.sip()), 3);
}

// Each row first sets the event the library will answer with: the first three register and expect
// text1 "1" for event 16 and "0" for events 15 and 17; the last unregisters and sends event 16,
// which then arrives as "2". text2 always carries the event number.
TEST(SipManager, RegistrationResults) {
  ZvLogCapture capture;
  SipFixture f;
  ASSERT_TRUE(f.Start());
  struct Row {
    int32_t event;
    bool registered;
    const char* text1;
  };
  const Row rows[] = {{16, true, "1"}, {15, true, "0"}, {17, true, "0"}, {16, false, "2"}};
  size_t nth = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.event);
    f.standin->Do("register", r.event);
    if (r.registered) {
      ASSERT_TRUE(f.manager->StartGatekeeper("reg.example", "2000", "alice", "secret", 1));
    } else {
      f.manager->RemoveGatekeeper();
      f.standin->Do("event", r.event);
    }
    // nth counts registration statuses so each row waits for its own, not one an earlier row
    // produced.
    ASSERT_TRUE(f.log.WaitStatus(kZVCallRegistration, ++nth));
    EXPECT_EQ(f.log.Last(kZVCallRegistration).text1, r.text1);
    EXPECT_EQ(f.log.Last(kZVCallRegistration).text2, std::to_string(r.event));
  }
  // The library got the password only as "pass:set", and no captured line may contain the password
  // text.
  EXPECT_EQ(f.standin->Text("text", "register"), "reg.example|alice|2000|pass:set|1");
  EXPECT_EQ(f.standin->Count("unregister"), 1);
  EXPECT_FALSE(capture.Contains("secret"));
}

// Events other than call endings pass the status their row names: -1 for an event with no row and
// for one past the table's end, nothing for event 5.
TEST(SipManager, EveryOtherLibraryEventPassesItsRowsStatus) {
  SipFixture f;
  ASSERT_TRUE(f.Start());
  struct Row {
    const char* name;
    int32_t event;
    std::vector<int32_t> passed;
  };
  const Row rows[] = {
      {"call progress", 2, {kZVCallProgress}},
      {"remote video information: nothing passed", 5, {}},
      {"registration refused", 18, {kZVCallRegistration}},
      {"an event without a row", 13, {-1}},
      {"an event beyond the table", 99, {-1}},
  };
  size_t progress = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const size_t before = f.log.Statuses().size();
    f.standin->Do("event", r.event);
    f.standin->Do("event", 2);  // a marker behind it: events arrive in order
    // The marker adds one progress per row and a row whose own event is 2 adds another, so the
    // count is 2 after the first row and 3 after the second.
    progress += r.event == 2 ? 2 : 1;
    ASSERT_TRUE(f.log.WaitStatus(kZVCallProgress, progress));
    const std::vector<int32_t> all = f.log.Statuses();
    std::vector<int32_t> want = r.passed;
    want.push_back(kZVCallProgress);
    // Everything logged since the row began must be exactly its passed statuses followed by the
    // marker's progress, so an extra or missing status fails here.
    EXPECT_EQ(std::vector<int32_t>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), want);
  }
  // The refused registration, event 18, arrives with text1 "0" and the event number as text2.
  EXPECT_EQ(f.log.Last(kZVCallRegistration).text1, "0");
  EXPECT_EQ(f.log.Last(kZVCallRegistration).text2, "18");
}

// Each row sets the codec name the library reports for the remote video, places a call and reads
// the manager's codec kind once it is established.
TEST(SipManager, CodecKindFromTheRemoteVideoInformation) {
  struct Row {
    const char* codec;
    int32_t kind;
  };
  const Row rows[] = {{"H261", kZVSipCodecH261},
                      {"H263", kZVSipCodecH263},
                      {"H263-1998", kZVSipCodecH2631998},
                      {"H264", kZVSipCodecH264}};
  SipFixture f;
  ASSERT_TRUE(f.Start());
  size_t nth = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.codec);
    f.standin->Do("codec", 0, r.codec);
    char token[kZVCallTokenSize] = "";
    ASSERT_EQ(f.manager->Call("1000@pbx.example", token, 0), 0);
    ASSERT_TRUE(f.log.WaitStatus(kZVCallEstablished, ++nth));
    EXPECT_EQ(EndpointTestHooks::CodecKind(*f.sip()), r.kind);
    EXPECT_TRUE(f.manager->HangUp(token));
    // Waiting for the nth ended status before the next row keeps calls from overlapping, since
    // WaitStatus counts matches over the whole log.
    ASSERT_TRUE(f.log.WaitStatus(kZVCallEndedRemote, nth));
  }
}

// Starting the H.323 manager pushes fixed settings before any call: main format 1920 1080 50 2048
// 30, content format ending in 20 instead, and bandwidth 2048.
TEST(H323Manager, StartsWithTheFixedSettings) {
  ZvLogCapture capture;
  H323Fixture f;
  ASSERT_TRUE(f.Start());
  EXPECT_TRUE(capture.Contains("H323:Success to load h323 dll:"));
  for (const char* name : kZVH323FunctionNames) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(capture.Contains(std::string("H323:LOAD_H323_DLL_FUN ") + name + " address:"));
  }
  EXPECT_TRUE(capture.Contains("H323:CZVH323Manager_StartManager I_BOOL res:1"));
  EXPECT_EQ(f.standin->Text("text", "enable"), "device:2 h239:1 h263:1 h264:1 bind:0.0.0.0 ");
  EXPECT_EQ(f.standin->Text("text", "format"), "1920 1080 50 2048 30");
  EXPECT_EQ(f.standin->Text("text", "h239format"), "1920 1080 50 2048 20");
  EXPECT_EQ(f.standin->Text("text", "bandwidth"), "2048");
  EXPECT_TRUE(EndpointTestHooks::IsLibraryUp(*f.h323()));
  // Unlike SIP, all five SetVideoFromat arguments reach the library unchanged.
  f.manager->SetVideoFromat(640, 360, 60, 768, 25);
  EXPECT_EQ(f.standin->Text("text", "format"), "640 360 60 768 25");
}

TEST(H323Manager, CallAnswerMediaAndHangUp) {
  H323Fixture f;
  ASSERT_TRUE(f.Start());
  char token[kZVCallTokenSize] = "";
  ASSERT_EQ(f.manager->Call("127.0.0.7", token, 1), 0);
  // Call returns with state 2 and the connection in kZVH323ConCalling; the state reaches 3 only
  // once the channels open.
  EXPECT_EQ(EndpointTestHooks::CallState(*f.h323()), 2);
  EXPECT_EQ(f.manager->GetConnectionID(token)->status, kZVH323ConCalling);
  // A second call while one is held is refused.
  char second[kZVCallTokenSize] = "";
  EXPECT_EQ(f.manager->Call("127.0.0.8", second, 1), -1);
  ASSERT_TRUE(f.log.WaitStatus(kZVCallVideoSendChannelOpen));
  const CZVConnection* connection = f.manager->GetConnectionID(token);
  EXPECT_EQ(EndpointTestHooks::CallState(*f.h323()), 3);
  // remote_address comes from the dialled address, while remote_number is the name the library
  // reported for the far side.
  EXPECT_STREQ(connection->remote_address, "127.0.0.7");
  EXPECT_STREQ(connection->remote_number, "standin-mcu");
  EXPECT_TRUE(f.manager->IsRemoteCanRcvVideoData(token));
  EXPECT_EQ(f.log.Last(kZVCallEstablished).kind, kZVCallKindH323);

  auto audio = ZVComPtr<IZVAVFrameInterface_C>::Adopt(f.env.frames()->GetBufferFrame(320, kZVPcm16k16Mono));
  memset(audio->GetData(), 0x42, 320);
  EXPECT_TRUE(f.manager->SendAudioData(token, audio.get()));
  ASSERT_TRUE(WaitFor(f.log.mutex, f.log.cv, [&] { return !f.log.audio.empty(); }));
  EXPECT_EQ(f.log.audio[0], std::vector<uint8_t>(320, 0x42));

  auto video =
      ZVComPtr<IZVAVFrameInterface_C>::Adopt(f.env.frames()->GetVideoFrame(1280, 720, kZVCspCompressedH264, 0, 0));
  const uint8_t coded[] = {0xFF, 9, 8, 7};
  memcpy(video->GetData(), coded, sizeof(coded));
  video->SetLength(sizeof(coded));
  // wantkey makes the library ask for a key frame: the 0xFF-led frame answers it and request reads
  // 0, then the 0x01-led frame leaves request at 1.
  f.standin->Do("wantkey", 1);
  uint8_t request = 0;
  EXPECT_TRUE(f.manager->SendEncodeVideoData(token, video.get(), 0, kZVH323VideoMain, &request));
  EXPECT_EQ(request, 0);  // a key frame went out: no request left
  video->GetData()[0] = 0x01;
  EXPECT_TRUE(f.manager->SendEncodeVideoData(token, video.get(), 0, kZVH323VideoMain, &request));
  EXPECT_EQ(request, 1);
  ASSERT_TRUE(WaitFor(f.log.mutex, f.log.cv, [&] { return f.log.video.size() == 2; }));
  // Width 1280 = 0x0500 goes out as 0x00 0x05 and height 720 = 0x02D0 as 0xD0 0x02, after codec
  // byte 3 and before the four coded bytes.
  const std::vector<uint8_t> expected = {3, 0x00, 0x05, 0xD0, 0x02, 0xFF, 9, 8, 7};
  EXPECT_EQ(f.log.video[0], expected);

  EXPECT_TRUE(f.manager->HangUp(token));
  // HangUp clears the state at once; the ended status only arrives later from the library.
  EXPECT_EQ(EndpointTestHooks::CallState(*f.h323()), 0);
  // The library reports the call it released.
  ASSERT_TRUE(f.log.WaitStatus(kZVCallEndedRemote));
  EXPECT_EQ(f.manager->GetConnectionID(token)->status, kZVH323ConEnded);
}

TEST(H323Manager, IncomingAndBusy) {
  ZvLogCapture capture;
  H323Fixture f;
  ASSERT_TRUE(f.Start());
  const std::string token = f.standin->Text("incoming", "room-a", "1001@$127.0.0.9:1720");
  ASSERT_TRUE(f.log.WaitStatus(kZVCallIncoming));
  const CZVConnection* connection = f.manager->GetConnectionID(token.c_str());
  EXPECT_STREQ(connection->remote_name, "1001");
  EXPECT_STREQ(connection->remote_address, "127.0.0.9");
  EXPECT_STREQ(connection->remote_number, "room-a");
  EXPECT_EQ(EndpointTestHooks::CallState(*f.h323()), 1);
  (void)f.standin->Text("incoming", "room-b", "1002@$127.0.0.10:1720");
  // While the first caller is held, the second is refused by the manager, shown by standin's
  // refuse count and the busy log line.
  ASSERT_TRUE(PollUntil([&] { return f.standin->Count("refuse") == 1; }));
  EXPECT_TRUE(capture.Contains("H323:I'm busy, refuse the call:"));
  EXPECT_TRUE(f.manager->AcceptCall(token.c_str()));
  ASSERT_TRUE(f.log.WaitStatus(kZVCallEstablished));
  EXPECT_EQ(EndpointTestHooks::CallState(*f.h323()), 3);
}

// HandleStatus feeds the manager's status handler directly, so a status can carry any token the
// test chooses.
TEST(H323Manager, EndStatusOfAnotherCallChangesNothing) {
  H323Fixture f;
  ASSERT_TRUE(f.Start());
  char token[kZVCallTokenSize] = "";
  ASSERT_EQ(f.manager->Call("127.0.0.7", token, 1), 0);
  ASSERT_TRUE(f.log.WaitStatus(kZVCallVideoSendChannelOpen));
  const size_t before = f.log.Statuses().size();
  // End statuses for a token the manager does not hold neither end the call nor reach the
  // endpoint.
  for (int32_t status : {2, 3, 6, 7, 8}) {
    SCOPED_TRACE(status);
    EndpointTestHooks::HandleStatus(*f.h323(), 0, status, "x", "y", "another-token");
    EXPECT_EQ(EndpointTestHooks::CallState(*f.h323()), 3);
    EXPECT_EQ(f.log.Statuses().size(), before);
  }
  // Statuses that need a token and carry none are dropped as well.
  EndpointTestHooks::HandleStatus(*f.h323(), 0, 0, "x", "y", "");
  EXPECT_EQ(f.log.Statuses().size(), before);
  // The same end status with the call's token ends it and passes exactly one entry.
  EndpointTestHooks::HandleStatus(*f.h323(), 0, 2, "x", "y", token);
  EXPECT_EQ(EndpointTestHooks::CallState(*f.h323()), 0);
  EXPECT_EQ(f.log.Statuses().size(), before + 1);
}

// SetTick swaps the manager's clock for TestTick, so time changes only when the test changes
// g_tick.
TEST(H323Manager, H239RequestsAreSpacedAndAnswered) {
  ZvLogCapture capture;
  H323Fixture f;
  ASSERT_TRUE(f.Start());
  EndpointTestHooks::SetTick(*f.h323(), &TestTick);
  g_tick = 50000;
  char token[kZVCallTokenSize] = "";
  // Before the main channel opens the request waits.
  f.standin->Do("answer", -1);
  ASSERT_EQ(f.manager->Call("127.0.0.7", token, 1), 0);
  EXPECT_EQ(f.manager->StartH239Send(token), 0);
  EXPECT_TRUE(capture.Contains("waiting for input logic channel open"));
  EXPECT_TRUE(f.manager->HangUp(token));

  f.standin->Do("answer", 0);
  f.standin->Do("h239answer", 0);  // the far side refuses at first
  ASSERT_EQ(f.manager->Call("127.0.0.7", token, 1), 0);
  ASSERT_TRUE(f.log.WaitStatus(kZVCallVideoSendChannelOpen));
  // With the main channel open the request reaches the library and StartH239Send returns 1.
  EXPECT_EQ(f.manager->StartH239Send(token), 1);
  EXPECT_EQ(f.h323()->TimeToDetectH239Status(), 0u);
  // The answer comes later; meanwhile a second request within 3000 ms is not
  // passed to the library.
  g_tick += 2999;
  EXPECT_EQ(f.manager->StartH239Send(token), 0);
  EXPECT_TRUE(capture.Contains("is in receiveing or requesting"));
  ASSERT_TRUE(f.log.WaitStatus(kZVCallH239SendAnswer));
  EXPECT_EQ(f.log.Last(kZVCallH239SendAnswer).text1, "0");
  EXPECT_FALSE(f.manager->IsH239SendingToRemote(token));

  // The refusal ended the pending request, so this one passes at once although the clock has not
  // moved; the grant then opens the content channel, the second video send channel open.
  f.standin->Do("h239answer", 1);
  EXPECT_EQ(f.manager->StartH239Send(token), 1);
  ASSERT_TRUE(f.log.WaitStatus(kZVCallH239SendAnswer, 2));
  EXPECT_EQ(f.log.Last(kZVCallH239SendAnswer).text1, "1");
  ASSERT_TRUE(f.log.WaitStatus(kZVCallVideoSendChannelOpen, 2));
  EXPECT_TRUE(f.manager->IsH239SendingToRemote(token));

  // Content out: the channel is H.264, so an H.263 frame is not sent.
  auto frame =
      ZVComPtr<IZVAVFrameInterface_C>::Adopt(f.env.frames()->GetVideoFrame(1920, 1080, kZVCspCompressedH263, 0, 0));
  frame->GetData()[0] = 1;
  frame->SetLength(1);
  uint8_t request = 0;
  // The content channel runs H.264, so the H.263 frame is refused with false.
  EXPECT_FALSE(f.manager->SendEncodeVideoData(token, frame.get(), 0, kZVH323VideoContent, &request));
  // The clock moves a full 3000 ms before the H.264 send, which brings standin's indication count
  // to 2.
  g_tick += 3000;
  auto h264 =
      ZVComPtr<IZVAVFrameInterface_C>::Adopt(f.env.frames()->GetVideoFrame(1920, 1080, kZVCspCompressedH264, 0, 0));
  h264->GetData()[0] = 1;
  h264->SetLength(1);
  EXPECT_TRUE(f.manager->SendEncodeVideoData(token, h264.get(), 0, kZVH323VideoContent, &request));
  ASSERT_TRUE(WaitFor(f.log.mutex, f.log.cv, [&] { return !f.log.video.empty(); }));
  EXPECT_EQ(f.log.video_content.back(), kZVH323VideoContent);
  EXPECT_EQ(f.standin->Count("indication"), 2);  // one per 3000 ms while sending

  // StopH239Send returns 1 when content sending stopped and 0 when none was running.
  EXPECT_EQ(f.manager->StopH239Send(token), 1);
  EXPECT_FALSE(f.manager->IsH239SendingToRemote(token));
  EXPECT_EQ(f.manager->StopH239Send(token), 0);  // nothing left to stop
}

TEST(H323Manager, ContentFrameNeedsAMatchingChannelCodec) {
  H323Fixture f;
  ASSERT_TRUE(f.Start());
  // With the channel codec text set to "H.263", the content channel opened below is H.263 and an
  // H.264 frame finds no match.
  f.standin->Do("codec", 0, "H.263");
  char token[kZVCallTokenSize] = "";
  ASSERT_EQ(f.manager->Call("127.0.0.7", token, 1), 0);
  ASSERT_TRUE(f.log.WaitStatus(kZVCallVideoSendChannelOpen));
  ASSERT_EQ(f.manager->StartH239Send(token), 1);
  ASSERT_TRUE(f.log.WaitStatus(kZVCallVideoSendChannelOpen, 2));
  auto frame =
      ZVComPtr<IZVAVFrameInterface_C>::Adopt(f.env.frames()->GetVideoFrame(1920, 1080, kZVCspCompressedH264, 0, 0));
  frame->GetData()[0] = 1;
  frame->SetLength(1);
  uint8_t request = 0;
  EXPECT_FALSE(f.manager->SendEncodeVideoData(token, frame.get(), 0, kZVH323VideoContent, &request));
  // The refused frame never reaches the library, whose video count stays 0.
  EXPECT_EQ(f.standin->Count("video"), 0);
}

TEST(H323Manager, CodecTextsAndLongStatusTexts) {
  struct Row {
    const char* text;
    int32_t kind;
    const char* name;
  };
  // ZVH323CodecKind maps texts naming H.261, H.263 and H.264 to 4, 2 and 1 even with extra text
  // such as "ITU " or "+", anything else or null to 0; ZVH323CodecName maps back, and both 0 and 3
  // give "Unknown".
  const Row rows[] = {{"H.261", 4, "H.261"},
                      {"H.263+", 2, "H.263"},
                      {"ITU H.264", 1, "H.264"},
                      {"VP8", 0, "Unknown"},
                      {nullptr, 0, "Unknown"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ZVH323CodecKind(r.text), r.kind);
    EXPECT_STREQ(ZVH323CodecName(r.kind), r.name);
  }
  EXPECT_STREQ(ZVH323CodecName(3), "Unknown");

  // A library status with texts far over the record's room arrives cut.
  H323Fixture f;
  ASSERT_TRUE(f.Start());
  const std::string long_text(3000, 'x');
  // Texts of 3000 characters must reach the endpoint cut to their first 255.
  f.standin->Do("status", kZVCallGatekeeperDiscovery, long_text.c_str(), long_text.c_str());
  ASSERT_TRUE(f.log.WaitStatus(kZVCallGatekeeperDiscovery));
  EXPECT_EQ(f.log.Last(kZVCallGatekeeperDiscovery).text1, std::string(255, 'x'));
  EXPECT_EQ(f.log.Last(kZVCallGatekeeperDiscovery).text2, std::string(255, 'x'));
}

// StopManager takes the library down and Call then fails; a second StartManager brings it up
// again, shown by a second Working status, and calls work once more.
TEST(H323Manager, StopAndRestart) {
  H323Fixture f;
  ASSERT_TRUE(f.Start());
  f.manager->StopManager();
  EXPECT_FALSE(EndpointTestHooks::IsLibraryUp(*f.h323()));
  char token[kZVCallTokenSize];
  EXPECT_EQ(f.manager->Call("127.0.0.7", token, 1), -1);
  ASSERT_TRUE(f.manager->StartManager(1));
  ASSERT_TRUE(f.log.WaitStatus(kZVCallManagerWorking, 2));
  EXPECT_EQ(f.manager->Call("127.0.0.7", token, 1), 0);
}

// Each row of the status table, and statuses it has no row for, through the
// status handler with a call up: what reaches the endpoint and in which
// order, the line logged and what the manager keeps.  The rows run in order,
// each from the state the one before left.
TEST(H323Manager, EveryStatusRowThroughTheHandler) {
  // Every row runs with an outgoing call fully up, in state 3, until the last row ends it.
  ZvLogCapture capture;
  H323Fixture f;
  ASSERT_TRUE(f.Start());
  char token[kZVCallTokenSize] = "";
  ASSERT_EQ(f.manager->Call("127.0.0.7", token, 1), 0);
  ASSERT_TRUE(f.log.WaitStatus(kZVCallVideoSendChannelOpen));
  struct Passed {
    int32_t status;
    std::string text1;
  };
  struct Row {
    const char* name;
    int32_t status;
    const char* text1;
    const char* text2;
    const char* token;           // null: the call's
    std::vector<Passed> passed;  // what reaches the endpoint, in order
    const char* line;            // a line logged; null: none checked
    int32_t call_state;
    bool library_up;
    bool receiving;  // content coming in from the far side
  };
  // The rows share state: "H.239 granted" passes a remote stop first only because the row before
  // left content coming in, and "content channel opens" stops the reception started just before.
  // Text1 "7" on the grant reaches the endpoint as "1", "0" as "0"; for channel opens a leading 3
  // in text2 is the content channel and 1 the main one, as the logged lines show.
  const Row rows[] = {
      {"library log", 200, "first line", "0", nullptr, {{200, "first line"}}, "first line", 3, true, false},
      {"library log appends", 200, "second line", "0", nullptr, {{200, "second line"}}, "second line", 3, true, false},
      {"far side starts content",
       kZVCallH239RemoteStart,
       "",
       "",
       nullptr,
       {{kZVCallH239RemoteStart, ""}},
       "h323:CZVConnection::CleartVideoCodecInfo, ip:127.0.0.7",
       3,
       true,
       true},
      // Granted while content comes in: the stop goes first, through the table.
      {"H.239 granted",
       kZVCallH239SendAnswer,
       "7",
       "",
       nullptr,
       {{kZVCallH239RemoteStop, "7"}, {kZVCallH239SendAnswer, "1"}},
       "H323:Receive send H.239 response:7, nRes:1",
       3,
       true,
       false},
      {"far side stops content",
       kZVCallH239RemoteStop,
       "",
       "",
       nullptr,
       {{kZVCallH239RemoteStop, ""}},
       nullptr,
       3,
       true,
       false},
      {"far side starts content again",
       kZVCallH239RemoteStart,
       "",
       "",
       nullptr,
       {{kZVCallH239RemoteStart, ""}},
       nullptr,
       3,
       true,
       true},
      {"content channel opens",
       kZVCallVideoSendChannelOpen,
       "mcu",
       "3 1280 720",
       nullptr,
       {{kZVCallH239RemoteStop, "mcu"}, {kZVCallVideoSendChannelOpen, "mcu"}},
       "h323:Open content video send channel to 127.0.0.7: 1280*720",
       3,
       true,
       false},
      {"main channel opens",
       kZVCallVideoSendChannelOpen,
       "mcu",
       "1 640 360",
       nullptr,
       {{kZVCallVideoSendChannelOpen, "mcu"}},
       "h323:Open main video send channel to 127.0.0.7: 640*360",
       3,
       true,
       false},
      {"H.239 refused",
       kZVCallH239SendAnswer,
       "0",
       "",
       nullptr,
       {{kZVCallH239SendAnswer, "0"}},
       "H323:Receive send H.239 response:0, nRes:0",
       3,
       true,
       false},
      {"content channel closed",
       kZVCallContentChannelClosed,
       "",
       "",
       nullptr,
       {{kZVCallContentChannelClosed, ""}},
       nullptr,
       3,
       true,
       false},
      {"gatekeeper discovery",
       kZVCallGatekeeperDiscovery,
       "1",
       "0",
       nullptr,
       {{kZVCallGatekeeperDiscovery, "1"}},
       "H323:Discovery h323 GK Res: 1, resCode:0",
       3,
       true,
       false},
      {"registration",
       kZVCallRegistration,
       "1",
       "0",
       nullptr,
       {{kZVCallRegistration, "1"}},
       "H323:Registe h323 GK Res: 1, resCode:0",
       3,
       true,
       false},
      {"progress has no row", kZVCallProgress, "p", "", nullptr, {{kZVCallProgress, "p"}}, nullptr, 3, true, false},
      {"unknown status", 999, "u", "", nullptr, {{999, "u"}}, "H323:OnConnectionStatusCB:nStatus:999", 3, true, false},
      {"library down",
       kZVCallManagerNotWorking,
       "",
       "",
       nullptr,
       {{kZVCallManagerNotWorking, ""}},
       nullptr,
       3,
       false,
       false},
      {"library up", kZVCallManagerWorking, "", "", nullptr, {{kZVCallManagerWorking, ""}}, nullptr, 3, true, false},
      {"incoming while busy",
       kZVCallIncoming,
       "room-b",
       "1002@$127.0.0.10:1720",
       "in-busy",
       {},
       "H323:I'm busy, refuse the call: sRemoteIP :1002@$127.0.0.10:1720",
       3,
       true,
       false},
      {"established",
       kZVCallEstablished,
       "mcu-b",
       "mcu@$127.0.0.11:1720",
       nullptr,
       {{kZVCallEstablished, "mcu-b"}},
       "H323:Connection:127.0.0.11,  established",
       3,
       true,
       false},
      {"ended", kZVCallEndedCleared, "", "", nullptr, {{kZVCallEndedCleared, ""}}, nullptr, 0, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Rows with a null token use the call's token; only "incoming while busy" sends a different
    // one.
    const char* with = r.token != nullptr ? r.token : token;
    const size_t before = f.log.Statuses().size();
    EndpointTestHooks::HandleStatus(*f.h323(), 0, r.status, r.text1, r.text2, with);
    std::vector<StatusLog::Entry> passed;
    {
      std::scoped_lock lock(f.log.mutex);
      // Only the entries added by this row are taken, copied under log.mutex.
      passed.assign(f.log.entries.begin() + static_cast<std::ptrdiff_t>(before), f.log.entries.end());
    }
    // ASSERT stops the row before the loop could index past r.passed.
    ASSERT_EQ(passed.size(), r.passed.size());
    for (size_t i = 0; i < passed.size(); ++i) {
      EXPECT_EQ(passed[i].status, r.passed[i].status);
      EXPECT_EQ(passed[i].text1, r.passed[i].text1);
      // Every entry a row passes carries the token the status came with, including the extra H.239
      // stops.
      EXPECT_EQ(passed[i].token, with);
    }
    if (r.line != nullptr) {
      EXPECT_TRUE(capture.Contains(r.line));
    }
    EXPECT_EQ(EndpointTestHooks::CallState(*f.h323()), r.call_state);
    EXPECT_EQ(EndpointTestHooks::IsLibraryUp(*f.h323()), r.library_up);
    EXPECT_EQ(f.manager->IsRcvingH239ContentFromRemote(token), r.receiving);
  }
  // Only the busy incoming row made the manager refuse a caller.
  EXPECT_EQ(f.standin->Count("refuse"), 1);

  // Every end status ends a call that came in, and only that call.
  for (int32_t status :
       {kZVCallEndedRemote, kZVCallEndedRefused, kZVCallEndedFailed, kZVCallEndedCleared, kZVCallEndedOther}) {
    SCOPED_TRACE(status);
    const std::string in = "in-" + std::to_string(status);
    // With the call ended by the last row the manager is idle, so each incoming status opens a
    // connection split from its caller text and sets state 1; the end status that follows marks it
    // kZVH323ConEnded, returns the state to 0 and reaches the endpoint with that connection's
    // token.
    EndpointTestHooks::HandleStatus(*f.h323(), 0, kZVCallIncoming, "room-c", "1003@$127.0.0.12:1720", in.c_str());
    const CZVConnection* connection = f.manager->GetConnectionID(in.c_str());
    EXPECT_STREQ(connection->remote_name, "1003");
    EXPECT_STREQ(connection->remote_address, "127.0.0.12");
    EXPECT_EQ(connection->status, kZVH323ConIncoming);
    EXPECT_EQ(EndpointTestHooks::CallState(*f.h323()), 1);
    EndpointTestHooks::HandleStatus(*f.h323(), 0, status, "", "", in.c_str());
    EXPECT_EQ(connection->status, kZVH323ConEnded);
    EXPECT_EQ(EndpointTestHooks::CallState(*f.h323()), 0);
    EXPECT_EQ(f.log.Statuses().back(), status);
    EXPECT_EQ(f.log.Last(status).token, in);
  }
}
