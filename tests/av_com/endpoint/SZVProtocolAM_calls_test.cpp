// H.323 and SIP calls through the session protocol object and its peer
// endpoint, with both call managers running over the stand-in call
// libraries (copied into the "lib" folder beside this program): placing,
// answering, refusing and hanging up calls, media both ways, and the call
// libraries' statuses turned into the session's events and in-room data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CallTestSupport.h"
#include "SessionTestSupport.h"
#include "av_com/audcodec/CZVAudioED_C.h"
#include "av_com/comHelper/ZVText.h"
#include "av_com/net/IZVSocketPackerInterface.h"
#include "av_com/endpoint/CZVH323Manager_C.h"
#include "av_com/endpoint/CZVSipManager_C.h"
#include "av_com/endpoint/ZVPeerEndpoint.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionRecords.h"

namespace {

constexpr uint32_t kOwnHid = 0x0C0C0C0C;
constexpr uint32_t kKeyFrameEvent = kZVEventMultiCmd | (static_cast<uint32_t>(kZVMultiKeyFrameRequest) << 16);

const char* KindName(int32_t kind) { return kind == kZVPeerH323 ? "h323" : "sip"; }

Bytes LE32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

uint32_t At32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && at + i < b.size(); ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return v;
}

std::vector<uint32_t> Words(const Bytes& b) {
  std::vector<uint32_t> out;
  for (size_t at = 0; at + 4 <= b.size(); at += 4) out.push_back(At32(b, at));
  return out;
}

// Event 1015 as the SDK core reads it.
struct CallEvent {
  uint32_t peer_id = 0, code = 0, direction = 0;
  std::string address, nickname;
  uint32_t utf8 = 0, own_hid = 0;
  bool whole = false;
};

CallEvent ParseCall(const Bytes& b) {
  CallEvent e;
  if (b.size() < 16) return e;
  e.peer_id = At32(b, 0);
  e.code = At32(b, 4);
  e.direction = At32(b, 8);
  size_t at = 12;
  const uint32_t n = At32(b, at);
  at += 4;
  if (at + n + 4 > b.size()) return e;
  e.address.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
  at += n;
  const uint32_t m = At32(b, at);
  at += 4;
  if (at + m + 8 != b.size()) return e;
  e.nickname.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + m));
  at += m;
  e.utf8 = At32(b, at);
  e.own_hid = At32(b, at + 4);
  e.whole = true;
  return e;
}

// A protocol object as the SDK core sets it up for calls: a registry with
// the socket manager, the packer and the shared frame manager, the status
// callback and the in-room handlers of the channels calls deliver on.
struct CallSession {
  CallSession() {
    const ZVComBuiltInProvider rows[] = {CZVSocketManager_C_BuiltIn(), CZVSocketPacker_C_BuiltIn(),
                                         CZVAVFrameManager_C_BuiltIn()};
    registry = ZVComPtr<ZVComManagerInterface>::Adopt(ZVInitComManager_C(rows, 3));
    (void)registry->CreateInstance(CLSID_ZVAVFrameManager, frames.OutPtr());
    frames->SetComManager(registry.get());
    registry->SetAVFrameManager(frames.get());
    am = SZVProtocolAM_Create(registry.get(), &ZV_EP_CreateSessionPeer);
    owner.Attach(am);
    am->m_pAMParam->HID = kOwnHid;
    for (int32_t channel : {2, 3, 8, 14, 43}) {
      SZVProtocolAM_RegisterTutorCallback(am, kZVTutorOwnerCore, channel, &TutorRecorder::Callback,
                                          tutors.User(channel));
    }
  }
  ~CallSession() {
    Destroy();
    registry->SetAVFrameManager(nullptr);
  }
  void Destroy() {
    SZVProtocolAM_Destroy(am);
    am = nullptr;
  }

  ZV_EP_CONTEXT* endpoint() const { return ZV_EP_OfSession(am); }
  ZVEPCallGlue* calls() const { return ZV_EP_OfSession(am)->calls; }
  zvcalltest::StandIn Control(int32_t kind) const {
    return zvcalltest::StandIn(kind == kZVPeerH323 ? kZVH323LibraryName : kZVSipLibraryName);
  }
  // The manager keeps one connection record; its address is the call's
  // peer id.
  uint32_t Number(int32_t kind) const {
    return ZVCallConnectionNumber(ZV_EP_GetCallManager(calls(), kind)->GetConnectionID(""));
  }
  // A copy of the listed record, under the endpoint lock.
  bool Record(uint32_t peer_id, ZV_EP_CONNECTION* out) const {
    std::scoped_lock lock(endpoint()->lock);
    const ZV_EP_CONNECTION* record = ZV_EP_FindConnection(endpoint(), peer_id);
    if (record == nullptr) return false;
    out->peer_id = record->peer_id;
    out->address = record->address;
    out->kind = record->kind;
    out->call_state = record->call_state;
    out->incoming = record->incoming;
    std::memcpy(out->nickname, record->nickname, sizeof(out->nickname));
    std::memcpy(out->call_token, record->call_token, sizeof(out->call_token));
    return true;
  }
  bool WaitConnected(uint32_t number) {
    return WaitUntil([&] {
      for (const FakeOwner::Event& e : owner.With(kZVEventPeerConnected)) {
        if (At32(e.data, 0) == number) return true;
      }
      return false;
    });
  }
  // Places a call the far side answers at once, up to its 1017.
  uint32_t Connect(int32_t kind, const char* destination) {
    if (kind == kZVPeerH323) Control(kind).Do("answer", 0);
    if (ZV_EP_CallH323SIP(calls(), destination, kind) != 0) return 0;
    const uint32_t number = Number(kind);
    return WaitConnected(number) ? number : 0;
  }
  std::vector<TutorRecorder::Data> On(uint32_t channel) {
    std::vector<TutorRecorder::Data> out;
    for (const TutorRecorder::Data& d : tutors.Got()) {
      if ((d.channel & 0xFF) == channel) out.push_back(d);
    }
    return out;
  }
  bool WaitOn(uint32_t channel, size_t count = 1) {
    return WaitUntil([&] { return On(channel).size() >= count; });
  }

  ZVComPtr<ZVComManagerInterface> registry;
  ZVComPtr<IZVAVFrameManagerInterface_C> frames;
  FakeOwner owner;
  TutorRecorder tutors;
  SZVProtocolAM* am = nullptr;
};

}  // namespace

TEST(ProtocolCalls, PlacedCallsRingAreAnsweredAndHungUp) {
  enum class HangUpBy { kHangupOne, kHangupAll, kDisconnect };
  struct Row {
    const char* name;
    int32_t kind;
    const char* destination;
    const char* shown;  // the address text of 1015
    uint32_t address;
    HangUpBy by;
  };
  const Row rows[] = {
      {"sip by number, hang up this call", kZVPeerSip, "1000@pbx.example", "sip:1000@pbx.example", 0,
       HangUpBy::kHangupOne},
      {"sip by address, hang up all", kZVPeerSip, "127.0.0.9", "sip:127.0.0.9", ZVInetAddr_C("127.0.0.9"),
       HangUpBy::kHangupAll},
      {"h323 by address, hang up this call", kZVPeerH323, "127.0.0.7", "h323:127.0.0.7", ZVInetAddr_C("127.0.0.7"),
       HangUpBy::kHangupOne},
      {"h323 by number, disconnected by id", kZVPeerH323, "2000", "h323:2000", 0, HangUpBy::kDisconnect},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CallSession s;
    ASSERT_TRUE(ZV_EP_CreateCallManager(s.calls(), r.kind));
    zvcalltest::StandIn control = s.Control(r.kind);
    ASSERT_TRUE(control.ok());
    control.Do("answer", r.kind == kZVPeerH323 ? -1 : 0);  // rings until told
    ASSERT_EQ(ZV_EP_CallH323SIP(s.calls(), r.destination, r.kind), 0);
    const uint32_t number = s.Number(r.kind);
    ASSERT_NE(number, 0u);

    // Ringing: the call is listed, 1015 tells the SDK, this side is a peer
    // session of a call room.
    const std::vector<FakeOwner::Event> offered = s.owner.With(kZVEventPeerCall);
    ASSERT_EQ(offered.size(), 1u);
    const CallEvent call = ParseCall(offered[0].data);
    ASSERT_TRUE(call.whole);
    EXPECT_EQ(call.peer_id, number);
    EXPECT_EQ(call.code, static_cast<uint32_t>(kZVCallRinging));
    EXPECT_EQ(call.direction, 1u);
    EXPECT_EQ(call.address, r.shown);
    EXPECT_EQ(call.nickname, r.destination);
    EXPECT_EQ(call.utf8, 0u);
    EXPECT_EQ(call.own_hid, kOwnHid);
    ZV_EP_CONNECTION record;
    ASSERT_TRUE(s.Record(number, &record));
    EXPECT_EQ(record.kind, r.kind);
    EXPECT_EQ(record.call_state, kZVCallStateCallingOut);
    EXPECT_EQ(record.address, r.address);
    EXPECT_EQ(record.incoming, 0);
    EXPECT_STREQ(record.nickname, r.destination);
    EXPECT_STRNE(record.call_token, "");
    EXPECT_EQ(ZV_EP_GetState(s.endpoint()), kZVEPRinging);
    EXPECT_EQ(SZVProtocolAM_GetLoginState(s.am), kZVLoginStatePeer);
    EXPECT_EQ(SZVProtocolAM_OwnUserID(s.am), kOwnHid);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(s.am->status));
      EXPECT_EQ(s.am->status->CurRoom.bRoomType, 1);
      EXPECT_NE(s.am->status->CurRoom.dwRoomStatus & 0x400u, 0u);
    }
    char token[kZVCallTokenSize];
    EXPECT_TRUE(r.kind == kZVPeerH323 ? ZV_EP_GetH323Token(s.endpoint(), token)
                                      : ZV_EP_GetSipToken(s.endpoint(), token));
    EXPECT_STREQ(token, record.call_token);

    // The far side answers.
    if (r.kind == kZVPeerH323) {
      control.Do("status", kZVCallEstablished, "standin-mcu", "mcu@$127.0.0.7:1720");
    } else {
      control.Do("event", 6);
    }
    ASSERT_TRUE(s.WaitConnected(number));
    EXPECT_EQ(Words(s.owner.With(kZVEventPeerConnected)[0].data), (std::vector<uint32_t>{number, 0, kOwnHid, 1}));
    EXPECT_EQ(ZV_EP_GetState(s.endpoint()), kZVEPInCall);
    ASSERT_TRUE(s.Record(number, &record));
    EXPECT_EQ(record.call_state, kZVCallStateConnected);

    // This side hangs up: the library is told once, the call leaves the
    // list and the session is idle again.
    switch (r.by) {
      case HangUpBy::kHangupOne:
        EXPECT_TRUE(ZV_EP_HangupCall(s.endpoint(), number));
        break;
      case HangUpBy::kHangupAll:
        EXPECT_TRUE(ZV_EP_HangupCall(s.endpoint(), 0));
        break;
      case HangUpBy::kDisconnect:
        ZV_EP_DisconnectConnectionByID(s.endpoint(), number, kZVPeerGoneNormal, 1);
        break;
    }
    EXPECT_EQ(control.Count("hangup"), 1);
    const std::vector<FakeOwner::Event> gone = s.owner.With(kZVEventPeerGone);
    if (r.by == HangUpBy::kHangupAll) {
      EXPECT_TRUE(gone.empty());
    } else {
      ASSERT_EQ(gone.size(), 1u);
      EXPECT_EQ(Words(gone[0].data), (std::vector<uint32_t>{number, 0, 0}));
    }
    EXPECT_EQ(ZV_EP_GetConnectionCount(s.endpoint()), 0);
    EXPECT_EQ(ZV_EP_GetState(s.endpoint()), kZVEPIdle);
    EXPECT_EQ(SZVProtocolAM_GetLoginState(s.am), kZVLoginStateIdle);
    EXPECT_FALSE(ZV_EP_HasH323SipConnection(s.endpoint()));
  }
}

TEST(ProtocolCalls, IncomingCallsAreAcceptedOrRefused) {
  struct Row {
    const char* name;
    int32_t kind;
    bool accept;
  };
  const Row rows[] = {
      {"sip accepted", kZVPeerSip, true},
      {"sip refused", kZVPeerSip, false},
      {"h323 accepted", kZVPeerH323, true},
      {"h323 refused", kZVPeerH323, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CallSession s;
    ASSERT_TRUE(ZV_EP_CreateCallManager(s.calls(), r.kind));
    zvcalltest::StandIn control = s.Control(r.kind);
    const std::string token = control.Text("incoming", "room-a", "1001@$127.0.0.5:1720");
    ASSERT_TRUE(s.owner.WaitFor(kZVEventPeerCall));
    const uint32_t number = s.Number(r.kind);
    const CallEvent call = ParseCall(s.owner.With(kZVEventPeerCall)[0].data);
    ASSERT_TRUE(call.whole);
    EXPECT_EQ(call.peer_id, number);
    EXPECT_EQ(call.code, static_cast<uint32_t>(kZVCallRinging));
    EXPECT_EQ(call.direction, 0u);
    EXPECT_EQ(call.address, std::string(KindName(r.kind)) + ":127.0.0.5");
    EXPECT_EQ(call.nickname, "room-a");
    EXPECT_EQ(call.own_hid, kOwnHid);
    ZV_EP_CONNECTION record;
    ASSERT_TRUE(s.Record(number, &record));
    EXPECT_EQ(record.call_state, kZVCallStateRingingHere);
    EXPECT_EQ(record.address, ZVInetAddr_C("127.0.0.5"));
    EXPECT_STREQ(record.call_token, token.c_str());
    EXPECT_EQ(ZV_EP_GetState(s.endpoint()), kZVEPRinging);
    EXPECT_EQ(SZVProtocolAM_GetLoginState(s.am), kZVLoginStatePeer);

    // The manager answers; the endpoint's own answer reports nothing sent.
    EXPECT_FALSE(ZV_EP_AcceptCall(s.endpoint(), number, r.accept ? 1 : 0));
    if (r.accept) {
      EXPECT_EQ(control.Count("accept"), 1);
      ASSERT_TRUE(s.WaitConnected(number));
      EXPECT_EQ(Words(s.owner.With(kZVEventPeerConnected)[0].data), (std::vector<uint32_t>{number, 0, kOwnHid, 1}));
      EXPECT_EQ(ZV_EP_GetState(s.endpoint()), kZVEPInCall);
      ASSERT_TRUE(s.Record(number, &record));
      EXPECT_EQ(record.call_state, kZVCallStateConnected);
      // Answering again does nothing: the call no longer rings.
      EXPECT_FALSE(ZV_EP_AcceptCall(s.endpoint(), number, 1));
      EXPECT_EQ(control.Count("accept"), 1);
    } else {
      EXPECT_TRUE(WaitUntil([&] { return control.Count("refuse") == 1; }));
      // Dropped once, whether the refusal or the library's report of the
      // released call got there first.  The event comes before the
      // endpoint and the session have settled: those are awaited.
      ASSERT_TRUE(s.owner.WaitFor(kZVEventPeerGone));
      EXPECT_TRUE(WaitUntil([&] {
        return ZV_EP_GetConnectionCount(s.endpoint()) == 0 && ZV_EP_GetState(s.endpoint()) == kZVEPIdle &&
               SZVProtocolAM_GetLoginState(s.am) == kZVLoginStateIdle;
      }));
      const std::vector<FakeOwner::Event> gone = s.owner.With(kZVEventPeerGone);
      ASSERT_EQ(gone.size(), 1u);
      EXPECT_EQ(Words(gone[0].data), (std::vector<uint32_t>{number, 0, 0}));
      EXPECT_TRUE(s.owner.With(kZVEventPeerConnected).empty());
    }
  }
}

TEST(ProtocolCalls, FarSideEndsTheCall) {
  for (int32_t kind : {kZVPeerSip, kZVPeerH323}) {
    SCOPED_TRACE(KindName(kind));
    CallSession s;
    ASSERT_TRUE(ZV_EP_CreateCallManager(s.calls(), kind));
    const uint32_t number = s.Connect(kind, kind == kZVPeerH323 ? "127.0.0.7" : "1000@pbx.example");
    ASSERT_NE(number, 0u);
    zvcalltest::StandIn control = s.Control(kind);
    if (kind == kZVPeerH323) {
      control.Do("status", kZVCallEndedRemote);
    } else {
      control.Do("event", 7);
    }
    ASSERT_TRUE(s.owner.WaitFor(kZVEventPeerGone));
    EXPECT_EQ(Words(s.owner.With(kZVEventPeerGone)[0].data), (std::vector<uint32_t>{number, 0, 0}));
    EXPECT_TRUE(WaitUntil([&] { return SZVProtocolAM_GetLoginState(s.am) == kZVLoginStateIdle; }));
    EXPECT_EQ(ZV_EP_GetConnectionCount(s.endpoint()), 0);
    EXPECT_EQ(ZV_EP_GetState(s.endpoint()), kZVEPIdle);
  }
}

TEST(ProtocolCalls, BusyEndpointTurnsAwayCalls) {
  CallSession s;
  ASSERT_TRUE(ZV_EP_CreateCallManager(s.calls(), kZVPeerSip));
  ASSERT_TRUE(ZV_EP_CreateCallManager(s.calls(), kZVPeerH323));
  const uint32_t number = s.Connect(kZVPeerSip, "1000@pbx.example");
  ASSERT_NE(number, 0u);
  // An H.323 call coming in during the SIP call is refused by the endpoint.
  zvcalltest::StandIn h323 = s.Control(kZVPeerH323);
  (void)h323.Text("incoming", "room-b", "1002@$127.0.0.6:1720");
  ASSERT_TRUE(zvcalltest::PollUntil([&] { return h323.Count("refuse") == 1; }));
  EXPECT_EQ(s.owner.With(kZVEventPeerCall).size(), 1u);  // only the SIP call's own
  EXPECT_EQ(ZV_EP_GetConnectionCount(s.endpoint()), 1);
  EXPECT_TRUE(ZV_EP_HasH323SipConnection(s.endpoint()));
}

TEST(ProtocolCalls, AudioAndVideoFlowBothWays) {
  struct Row {
    const char* name;
    int32_t kind;
    bool content;
  };
  const Row rows[] = {
      {"sip main video", kZVPeerSip, false},
      {"sip content video", kZVPeerSip, true},
      {"h323 main video", kZVPeerH323, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CallSession s;
    ASSERT_TRUE(ZV_EP_CreateCallManager(s.calls(), r.kind));
    const uint32_t number = s.Connect(r.kind, r.kind == kZVPeerH323 ? "127.0.0.7" : "1000@pbx.example");
    ASSERT_NE(number, 0u);
    // Media goes out once the far side's main video channel is open.
    ASSERT_TRUE(s.WaitOn(kZVChannelMonitorVideo));
    zvcalltest::StandIn control = s.Control(r.kind);

    // Audio: two 320-byte frames of 16 kHz PCM in one session packet.
    const int32_t index = CZVAudioED_FormatToIndex(kZVPcm16k16Mono);
    Bytes audio = LE32(0x02040300);
    const Bytes source = LE32(kOwnHid);
    audio.insert(audio.end(), source.begin(), source.end());
    audio.push_back(static_cast<uint8_t>(index << 4));
    audio.push_back(2);
    audio.push_back(0x40);
    audio.push_back(0x01);
    for (int i = 0; i < 640; ++i) audio.push_back(static_cast<uint8_t>(i * 7));
    // Media from the call itself is not sent back to it.
    ZV_EP_ForwardMediaData(s.endpoint(), audio.data(), static_cast<int32_t>(audio.size()), 0, number);
    EXPECT_EQ(control.Count("audio"), 0);
    ZV_EP_ForwardMediaData(s.endpoint(), audio.data(), static_cast<int32_t>(audio.size()), 0, 0);
    EXPECT_EQ(control.Count("audio"), 2);
    ASSERT_TRUE(s.WaitOn(kZVChannelAudio, 2));
    const auto blocks = s.On(kZVChannelAudio);
    ASSERT_EQ(blocks.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(blocks[i].channel, kZVChannelAudio);
      EXPECT_EQ(blocks[i].source, number);
      Bytes expected = {static_cast<uint8_t>(index * 16 + 4), 1, 0x40, 0x01};
      expected.insert(expected.end(), audio.begin() + 12 + i * 320, audio.begin() + 12 + (i + 1) * 320);
      EXPECT_EQ(blocks[i].bytes, expected);
    }

    // Video: one H.264 picture of 352 x 288.
    const uint8_t parameter = r.content ? ZVVideoChannelParameter(kZVContentVideoChannel) : 0;
    Bytes video = LE32(0x02040200u | parameter);
    video.insert(video.end(), source.begin(), source.end());
    const Bytes picture = {3, 0x60, 0x01, 0x20, 0x01, 0xFF, 10, 20, 30, 40, 0, 0, 1, 0, 2, 0, 0, 0};
    video.insert(video.end(), picture.begin(), picture.end());
    ZV_EP_ForwardMediaData(s.endpoint(), video.data(), static_cast<int32_t>(video.size()), 1, 0);
    EXPECT_EQ(control.Count("video"), 1);
    ASSERT_TRUE(s.WaitOn(kZVChannelVideo));
    const auto pictures = s.On(kZVChannelVideo);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].channel, kZVChannelVideo | (static_cast<uint32_t>(parameter) << 16));
    EXPECT_EQ(pictures[0].source, number);
    EXPECT_EQ(pictures[0].bytes, picture);
  }
}

TEST(ProtocolCalls, StatusesBecomeEventsAndInRoomData) {
  CallSession s;
  ASSERT_TRUE(ZV_EP_CreateCallManager(s.calls(), kZVPeerH323));
  ASSERT_TRUE(ZV_EP_CreateCallManager(s.calls(), kZVPeerSip));
  zvcalltest::StandIn h323 = s.Control(kZVPeerH323);

  // Registration results, for both kinds: 1020 with the kind and the result.
  struct RegRow {
    int32_t kind;
    bool expected_ok;
  };
  for (const RegRow& r : {RegRow{kZVPeerH323, true}, RegRow{kZVPeerSip, true}}) {
    SCOPED_TRACE(KindName(r.kind));
    s.owner.Clear();
    const bool ok = r.kind == kZVPeerH323
                        ? ZV_EP_H323StartGatekeeper(s.calls(), "gk.example", "2000", "alice", "s3cr3t", 1)
                        : ZV_EP_SipStartGatekeeper(s.calls(), "gk.example", "2000", "alice", "s3cr3t", 1);
    EXPECT_EQ(ok, r.expected_ok);
    ASSERT_TRUE(s.owner.WaitFor(kZVEventCallRegistration));
    EXPECT_EQ(Words(s.owner.With(kZVEventCallRegistration)[0].data),
              (std::vector<uint32_t>{static_cast<uint32_t>(r.kind), 1}));
  }

  const uint32_t number = s.Connect(kZVPeerH323, "127.0.0.7");
  ASSERT_NE(number, 0u);
  // The main video channel the far side opened: channel 14 from the main
  // video source, with the far side's size, level, profile and bitrate.
  ASSERT_TRUE(s.WaitOn(kZVChannelMonitorVideo));
  {
    const auto opened = s.On(kZVChannelMonitorVideo);
    const std::string json = "{\"h241Level\":22,\"h241Profile\":64,\"br\":1024}";
    Bytes expected = {0x00, 0x05, 0xD0, 0x02, 0x00, 0x05, 0xD0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    expected.push_back(static_cast<uint8_t>(json.size()));
    expected.push_back(0);
    expected.insert(expected.end(), json.begin(), json.end());
    EXPECT_EQ(opened[0].channel, kZVChannelMonitorVideo | (1u << 16));
    EXPECT_EQ(opened[0].source, 0xFFFFFFF0u);
    EXPECT_EQ(opened[0].bytes, expected);
  }

  // H.239: our request is granted and the content channel opens: 1021.
  s.owner.Clear();
  EXPECT_NE(ZV_EP_StartH239Send(s.calls()), 0);
  ASSERT_TRUE(s.owner.WaitFor(kZVEventCallContentFormat));
  EXPECT_EQ(Words(s.owner.With(kZVEventCallContentFormat)[0].data),
            (std::vector<uint32_t>{1, 1920, 1080, 64, 22, 512}));

  // The far side's content, then its content channel closing.
  struct DataRow {
    const char* name;
    int32_t status;
    uint32_t channel;  // as the handler sees it: channel | parameter << 16
    Bytes bytes;
  };
  const DataRow data_rows[] = {
      {"content starts", kZVCallH239RemoteStart, kZVChannelVideoCast | (1u << 16), LE32(110)},
      {"content stops", kZVCallH239RemoteStop, kZVChannelVideoCast, LE32(110)},
      {"content channel closed",
       kZVCallContentChannelClosed,
       kZVChannelMiniMcu,
       {0x22, 1, 8, 0, 0, 0, 0xF4, 0x01, 0, 0, 0, 0, 0, 0}},
  };
  for (const DataRow& r : data_rows) {
    SCOPED_TRACE(r.name);
    s.tutors.Clear();
    h323.Do("status", r.status);
    const uint32_t channel = r.channel & 0xFF;
    ASSERT_TRUE(s.WaitOn(channel));
    const auto got = s.On(channel);
    EXPECT_EQ(got[0].channel, r.channel);
    EXPECT_EQ(got[0].source, number);
    EXPECT_EQ(got[0].bytes, r.bytes);
  }

  // The far side wants a key frame: the session gets the request the room
  // server would send, naming the own user.  (The picture is no key frame:
  // a key frame would answer the wish at once.)
  h323.Do("wantkey", 1);
  Bytes video = LE32(0x02040200u);
  const Bytes rest = {0, 0, 0, 0, 3, 16, 0, 16, 0, 0x01, 2, 3};
  video.insert(video.end(), rest.begin(), rest.end());
  ZV_EP_ForwardMediaData(s.endpoint(), video.data(), static_cast<int32_t>(video.size()), 1, 0);
  EXPECT_EQ(h323.Count("video"), 1);
  ASSERT_TRUE(s.owner.WaitFor(kKeyFrameEvent));
  EXPECT_EQ(s.owner.With(kKeyFrameEvent)[0].data, LE32(kOwnHid));

  // A main channel the far side opens without a usable size: 1022.
  s.owner.Clear();
  h323.Do("status", kZVCallVideoSendChannelOpen, "standin-mcu", "1 0 0");
  ASSERT_TRUE(s.owner.WaitFor(kZVEventCallMainVideoUnusable));
  EXPECT_EQ(s.owner.With(kZVEventCallMainVideoUnusable)[0].data, Bytes{1});
}

TEST(ProtocolCalls, DestroyStopsTheManagersWithCallsUp) {
  ZvLogCapture capture;
  CallSession s;
  ASSERT_TRUE(ZV_EP_CreateCallManager(s.calls(), kZVPeerH323));
  ASSERT_TRUE(ZV_EP_CreateCallManager(s.calls(), kZVPeerSip));
  // A call up and media flowing in it when the object goes.
  const uint32_t number = s.Connect(kZVPeerH323, "127.0.0.7");
  ASSERT_NE(number, 0u);
  ASSERT_TRUE(s.WaitOn(kZVChannelMonitorVideo));
  Bytes audio = LE32(0x02040300);
  const Bytes rest = {0, 0, 0, 0, static_cast<uint8_t>(CZVAudioED_FormatToIndex(kZVPcm16k16Mono) << 4), 1, 4, 0,
                      1, 2, 3, 4};
  audio.insert(audio.end(), rest.begin(), rest.end());
  for (int i = 0; i < 20; ++i) {
    ZV_EP_ForwardMediaData(s.endpoint(), audio.data(), static_cast<int32_t>(audio.size()), 0, 0);
  }
  s.Destroy();
  EXPECT_TRUE(capture.Contains("ZV_EP: h323 stop manager OK!"));
  EXPECT_TRUE(capture.Contains("ZV_EP: sip stop manager OK!"));
  EXPECT_TRUE(capture.Contains("EP:Disconnection UID:" + std::to_string(number)));
  // Nothing calls back once the object is gone (both libraries unloaded).
  const size_t events = s.owner.Events().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(s.owner.Events().size(), events);
}
