// The endpoint glue of the call managers, with both managers running over
// the stand-in libraries and a fake endpoint.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CallTestSupport.h"
#include "ZvLogCapture.h"
#include "av_com/audcodec/CZVAudioED_C.h"
#include "av_com/comHelper/ZVText.h"
#include "av_com/endpoint/CZVH323Manager_C.h"
#include "av_com/endpoint/CZVSipManager_C.h"
#include "av_com/endpoint/ZVEPCallGlue.h"

using namespace zvcalltest;

namespace {

// Bundles a component registry, a test host built on it, and the glue that the host points back
// to. The destructor frees the glue before the host and the registry members are destroyed in
// reverse order.
struct GlueEnv {
  ComEnv env;
  FakeHost host{env.registry()};
  ZVEPCallGlue* glue = nullptr;
  GlueEnv() {
    glue = ZV_EP_CreateCallGlue(&host);
    host.glue = glue;
  }
  ~GlueEnv() { ZV_EP_DestroyCallGlue(glue); }

  // Picks the library to control by the kind's library name: H.323 or SIP.
  StandIn Control(int32_t kind) { return StandIn(kind == kZVCallKindH323 ? kZVH323LibraryName : kZVSipLibraryName); }
  uint32_t Number(int32_t kind) {
    // Converts the connection that the kind's manager returns for an empty token into its number.
    // Tests compare this number with the host's peer ids.
    return ZVCallConnectionNumber(ZV_EP_GetCallManager(glue, kind)->GetConnectionID(""));
  }
  bool WaitConnected(uint32_t number) {
    // True once the host holds a connected event whose first 32-bit word is this call's number.
    return host.Wait([&] {
      for (const auto& e : host.events) {
        if (e.code == kZVEventCallConnected && Words(e.data)[0] == static_cast<int32_t>(number)) return true;
      }
      return false;
    });
  }
  // Places a call the far side answers, up to the connected event.
  uint32_t Connect(int32_t kind, const char* destination) {
    // Any non-zero result from placing the call is a failure. Failures return 0, so callers only
    // need to assert a non-zero number.
    if (ZV_EP_CallH323SIP(glue, destination, kind) != 0) return 0;
    const uint32_t number = Number(kind);
    return WaitConnected(number) ? number : 0;
  }
};

const char* KindName(int32_t kind) { return kind == kZVCallKindH323 ? "h323" : "sip"; }

// Returns the four bytes of v in native order, used to build media headers and expected payloads.
std::vector<uint8_t> U32(uint32_t v) {
  std::vector<uint8_t> out(4);
  memcpy(out.data(), &v, 4);
  return out;
}

}  // namespace

TEST(CallGlue, PlaceAnswerAndHangUpBothKinds) {
  struct Row {
    int32_t kind;
    const char* destination;
    uint32_t address;
  };
  // A SIP call leaves the recorded address at 0. An H.323 call to dotted text records ZVInetAddr_C
  // of that text.
  const Row rows[] = {
      {kZVCallKindSip, "1000@pbx.example", 0},
      {kZVCallKindH323, "127.0.0.7", ZVInetAddr_C("127.0.0.7")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(KindName(r.kind));
    GlueEnv g;
    ASSERT_TRUE(ZV_EP_CreateCallManager(g.glue, r.kind));
    EXPECT_TRUE(ZV_EP_CreateCallManager(g.glue, r.kind));  // already there
    StandIn control = g.Control(r.kind);
    ASSERT_TRUE(control.ok());
    control.Do("answer", r.kind == kZVCallKindH323 ? -1 : 0);  // ring until told
    ASSERT_EQ(ZV_EP_CallH323SIP(g.glue, r.destination, r.kind), 0);
    const uint32_t number = g.Number(r.kind);
    {
      std::scoped_lock lock(g.host.mutex);
      ASSERT_EQ(g.host.calls.size(), 1u);
      const FakeHost::Call& call = g.host.calls[0];
      EXPECT_EQ(call.peer_id, number);
      EXPECT_EQ(call.code, 23);
      EXPECT_EQ(call.direction, 1);
      EXPECT_EQ(call.address, r.address);
      EXPECT_EQ(call.nickname, r.destination);
      EXPECT_EQ(call.kind, r.kind);
      ASSERT_EQ(g.host.records.count(number), 1u);
      // Before the answer, the outgoing call's record holds call_state 2 and the host state is 1.
      // After the connected event, both read 3.
      EXPECT_EQ(g.host.records[number].call_state, 2);
      EXPECT_EQ(g.host.state, 1);
      EXPECT_EQ(g.host.peer_sessions, 1);
    }
    char token[kZVCallTokenSize];
    EXPECT_TRUE(ZV_EP_GetCallManagerInCall(g.glue, token));
    // The token reported for the call in progress matches the one stored in the host's record for
    // this number.
    EXPECT_STREQ(token, g.host.records[number].token);
    // The far side answers.
    if (r.kind == kZVCallKindH323) {
      // The H.323 library answers through a status carrying a name and an address text; the SIP
      // library answers through event 6.
      control.Do("status", 0, "standin-mcu", "mcu@$127.0.0.7:1720");
    } else {
      control.Do("event", 6);
    }
    ASSERT_TRUE(g.WaitConnected(number));
    const std::vector<int32_t> connected = Words(g.host.EventsOf(kZVEventCallConnected)[0].data);
    // The connected event carries four words: the number, two zeros, a word that comes from the
    // library, and 1.
    EXPECT_EQ(connected, (std::vector<int32_t>{static_cast<int32_t>(number), 0, 0x5A5A1234, 1}));
    EXPECT_EQ(g.host.GetState(), 3);
    {
      std::scoped_lock lock(g.host.mutex);
      EXPECT_EQ(g.host.records[number].call_state, 3);
    }
    // This side hangs up: the endpoint drops the record and the manager
    // hangs the call up in the library.
    g.host.DisconnectConnectionByID(number, 0, true);
    // The manager hangs the call up in the library exactly once.
    EXPECT_EQ(control.Count("hangup"), 1);
    // With the record gone, no manager reports a call in progress.
    EXPECT_FALSE(ZV_EP_GetCallManagerInCall(g.glue, token));
  }
}

TEST(CallGlue, FarSideEndsTheCall) {
  for (int32_t kind : {kZVCallKindSip, kZVCallKindH323}) {
    SCOPED_TRACE(KindName(kind));
    GlueEnv g;
    ASSERT_TRUE(ZV_EP_CreateCallManager(g.glue, kind));
    StandIn control = g.Control(kind);
    const uint32_t number = g.Connect(kind, kind == kZVCallKindH323 ? "127.0.0.7" : "1000@pbx.example");
    ASSERT_NE(number, 0u);
    if (kind == kZVCallKindH323) {
      // The H.323 far side ends the call through an ended-remote status; the SIP far side through
      // event 7.
      control.Do("status", kZVCallEndedRemote);
    } else {
      control.Do("event", 7);
    }
    ASSERT_TRUE(g.host.Wait([&] { return !g.host.disconnects.empty(); }));
    std::scoped_lock lock(g.host.mutex);
    // One disconnect arrives for the number, with reason 0 and notify set, and the host's record
    // is gone.
    EXPECT_EQ(g.host.disconnects[0].peer_id, number);
    EXPECT_EQ(g.host.disconnects[0].reason, 0);
    EXPECT_TRUE(g.host.disconnects[0].notify);
    EXPECT_TRUE(g.host.records.empty());
  }
}

TEST(CallGlue, IncomingCallsAreOfferedAcceptedOrRefused) {
  struct Row {
    const char* name;
    int32_t kind;
    bool accept;
  };
  const Row rows[] = {
      {"sip accepted", kZVCallKindSip, true},
      {"sip refused", kZVCallKindSip, false},
      {"h323 accepted", kZVCallKindH323, true},
      {"h323 refused", kZVCallKindH323, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    GlueEnv g;
    ASSERT_TRUE(ZV_EP_CreateCallManager(g.glue, r.kind));
    StandIn control = g.Control(r.kind);
    const std::string token = control.Text("incoming", "room-a", "1001@$127.0.0.5:1720");
    ASSERT_TRUE(g.host.Wait([&] { return !g.host.calls.empty(); }));
    const uint32_t number = g.Number(r.kind);
    {
      std::scoped_lock lock(g.host.mutex);
      const FakeHost::Call& call = g.host.calls[0];
      EXPECT_EQ(call.peer_id, number);
      EXPECT_EQ(call.code, 23);
      // An incoming call records direction 0 and call_state 1, where an outgoing one records 1 and
      // 2.
      EXPECT_EQ(call.direction, 0);
      EXPECT_EQ(call.address, ZVInetAddr_C("127.0.0.5"));
      EXPECT_EQ(call.nickname, "room-a");
      EXPECT_EQ(g.host.records[number].call_state, 1);
      EXPECT_STREQ(g.host.records[number].token, token.c_str());
      EXPECT_EQ(g.host.state, 1);
    }
    const CZVConnection* connection = ZV_EP_GetCallManager(g.glue, r.kind)->GetConnectionID(token.c_str());
    EXPECT_STREQ(connection->remote_name, "1001");
    EXPECT_STREQ(connection->remote_address, "127.0.0.5");
    if (r.accept) {
      // Answering with true leads to the connected event and host state 3.
      EXPECT_TRUE(ZV_EP_CallManagerAnswer(g.glue, r.kind, token.c_str(), true));
      ASSERT_TRUE(g.WaitConnected(number));
      EXPECT_EQ(g.host.GetState(), 3);
    } else {
      EXPECT_TRUE(ZV_EP_CallManagerAnswer(g.glue, r.kind, token.c_str(), false));
      // The endpoint drops a refused call itself.
      g.host.DisconnectConnectionByID(number, 0, true);
      // A refusal reaches the library once, no connected event follows, and the host state falls
      // back to 0.
      EXPECT_EQ(control.Count("refuse"), 1);
      EXPECT_TRUE(g.host.EventsOf(kZVEventCallConnected).empty());
      EXPECT_EQ(g.host.GetState(), 0);
    }
  }
}

TEST(CallGlue, BusyEndpointRefusesIncomingCalls) {
  struct Row {
    const char* name;
    int32_t state;
    bool in_room;
  };
  // Host state 3 (in a call), state 1 (ringing), or being in a server room each make the glue
  // refuse the offer in the library. The host is never told, so no call and no record appear.
  const Row rows[] = {{"in a peer call", 3, false}, {"ringing", 1, false}, {"in a room on a server", 0, true}};
  for (int32_t kind : {kZVCallKindSip, kZVCallKindH323}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(KindName(kind)) + " " + r.name);
      GlueEnv g;
      ASSERT_TRUE(ZV_EP_CreateCallManager(g.glue, kind));
      g.host.state = r.state;
      g.host.in_server_room = r.in_room;
      StandIn control = g.Control(kind);
      (void)control.Text("incoming", "room-a", "1001@$127.0.0.5:1720");
      // Polls until the library has counted exactly one refusal before the host is checked.
      ASSERT_TRUE(PollUntil([&] { return control.Count("refuse") == 1; }));
      std::scoped_lock lock(g.host.mutex);
      EXPECT_TRUE(g.host.calls.empty());
      EXPECT_TRUE(g.host.records.empty());
    }
  }
}

TEST(CallGlue, AudioAndVideoFlowBothWays) {
  struct Row {
    const char* name;
    int32_t kind;
    bool content;
  };
  const Row rows[] = {
      {"sip main video", kZVCallKindSip, false},
      {"sip content video", kZVCallKindSip, true},
      {"h323 main video", kZVCallKindH323, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    GlueEnv g;
    ASSERT_TRUE(ZV_EP_CreateCallManager(g.glue, r.kind));
    const uint32_t number = g.Connect(r.kind, r.kind == kZVCallKindH323 ? "127.0.0.7" : "1000@pbx.example");
    ASSERT_NE(number, 0u);
    // Media goes out once the far side's main channel is open.
    ASSERT_TRUE(g.host.Wait([&] { return !g.host.tutors.empty(); }));
    // Cleared so that only the blocks produced by the packets below are counted.
    g.host.Clear();

    // Audio: two 320-byte frames of 16 kHz PCM in one session packet.
    const int32_t index = CZVAudioED_FormatToIndex(kZVPcm16k16Mono);
    std::vector<uint8_t> audio = U32(0x02040300);
    const std::vector<uint8_t> source = U32(77);
    audio.insert(audio.end(), source.begin(), source.end());
    audio.push_back(static_cast<uint8_t>(index << 4));
    audio.push_back(2);
    audio.push_back(0x40);
    audio.push_back(0x01);
    for (int i = 0; i < 640; ++i) audio.push_back(static_cast<uint8_t>(i * 7));
    ZV_EP_SendMediaToCallManager(g.glue, 0, audio.data(), static_cast<int32_t>(audio.size()), false);
    ASSERT_TRUE(g.host.Wait([&] {
      int n = 0;
      // The channel is the channel word shifted right by 8.
      for (const auto& t : g.host.tutors) n += (t.channel_word >> 8) == kZVChannelAudio;
      return n == 2;
    }));
    const auto blocks = g.host.TutorsOn(kZVChannelAudio);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(blocks[i].channel_word, kZVChannelAudio << 8);
      EXPECT_EQ(blocks[i].source, number);
      // Each frame becomes its own block. The first byte gains 4 in its low nibble, the count
      // drops to 1 and the size stays 320. The payload is that frame's 320 bytes, counted from
      // byte 12 (4 + 4 + 4) of the packet.
      std::vector<uint8_t> expected = {static_cast<uint8_t>(index * 16 + 4), 1, 0x40, 0x01};
      expected.insert(expected.end(), audio.begin() + 12 + i * 320, audio.begin() + 12 + (i + 1) * 320);
      EXPECT_EQ(blocks[i].data, expected);
    }

    // Video: one H.264 picture of 352 x 288.
    const uint8_t parameter = r.content ? ZVVideoChannelParameter(kZVContentVideoChannel) : 0;
    EXPECT_EQ(ZVVideoChannelParameter(kZVContentVideoChannel), 0xE9);
    std::vector<uint8_t> video = U32(0x02040200u | parameter);
    video.insert(video.end(), source.begin(), source.end());
    const std::vector<uint8_t> picture = {3, 0x60, 0x01, 0x20, 0x01, 0xFF, 10, 20, 30, 40, 0, 0, 1, 0, 2, 0, 0, 0};
    video.insert(video.end(), picture.begin(), picture.end());
    // Video goes to the call's number while the audio went to 0, yet both arrive with the call's
    // number as source. The picture block passes through unchanged.
    ZV_EP_SendMediaToCallManager(g.glue, number, video.data(), static_cast<int32_t>(video.size()), true);
    ASSERT_TRUE(g.host.Wait([&] {
      for (const auto& t : g.host.tutors) {
        if ((t.channel_word >> 8) == kZVChannelVideo) return true;
      }
      return false;
    }));
    const auto pictures = g.host.TutorsOn(kZVChannelVideo);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].channel_word, (kZVChannelVideo << 8) | parameter);
    EXPECT_EQ(pictures[0].source, number);
    EXPECT_EQ(pictures[0].data, picture);
  }
}

TEST(CallGlue, StatusCodesBecomeEventsAndInRoomData) {
  GlueEnv g;
  ASSERT_TRUE(ZV_EP_CreateCallManager(g.glue, kZVCallKindH323));
  ASSERT_TRUE(ZV_EP_CreateCallManager(g.glue, kZVCallKindSip));
  const uint32_t number = g.Connect(kZVCallKindH323, "127.0.0.7");
  ASSERT_NE(number, 0u);
  ASSERT_TRUE(g.host.Wait([&] { return !g.host.tutors.empty(); }));  // its main channel
  char token[kZVCallTokenSize];
  ASSERT_TRUE(ZV_EP_GetCallManagerInCall(g.glue, token));

  const std::string main_json = "{\"h241Level\":31,\"h241Profile\":100,\"br\":2000}";
  std::vector<uint8_t> main_data = {0x80, 0x07, 0x38, 0x04, 0x80, 0x07, 0x38, 0x04, 0, 0, 0,
                                    0,    0,    0,    0,    0,    0,    0,    0,    0, 0};
  // The JSON length goes in as a 16-bit little-endian count just before the text.
  main_data.push_back(static_cast<uint8_t>(main_json.size()));
  main_data.push_back(0);
  main_data.insert(main_data.end(), main_json.begin(), main_json.end());
  std::vector<uint8_t> mcu_data = {0x22, 1, 8, 0, 0, 0, 0xF4, 0x01, 0, 0, 0, 0, 0, 0};
  struct Row {
    const char* name;
    int32_t kind;
    int32_t status;
    const char* text1;
    const char* text2;
    int32_t event;               // 0: none expected
    std::vector<int32_t> words;  // its payload as 32-bit words
    uint32_t channel_word;       // 0: no in-room data expected
    uint32_t source;
    std::vector<uint8_t> data;
  };
  // For content channels the fourth and fifth numbers come out swapped: 3 1280 720 22 64 512 gives
  // words 1, 1280, 720, 64, 22, 512. Sizes over 1920 x 1080 are capped to it, and missing numbers
  // default to 64, 22, 512. A main channel that is too large produces in-room data instead of an
  // event.
  const Row rows[] = {
      {"h323 registered", kZVCallKindH323, 301, "1", "0", 1020, {5, 1}, 0, 0, {}},
      {"sip registration failed", kZVCallKindSip, 301, "0", "15", 1020, {6, 0}, 0, 0, {}},
      {"content channel",
       kZVCallKindH323,
       205,
       "mcu",
       "3 1280 720 22 64 512",
       1021,
       {1, 1280, 720, 64, 22, 512},
       0,
       0,
       {}},
      {"content channel too large",
       kZVCallKindH323,
       205,
       "mcu",
       "4 4096 2160 31 100 2000",
       1021,
       {1, 1920, 1080, 100, 31, 2000},
       0,
       0,
       {}},
      {"content defaults", kZVCallKindH323, 205, "mcu", "3 640 360", 1021, {1, 640, 360, 64, 22, 512}, 0, 0, {}},
      {"main channel too large",
       kZVCallKindH323,
       205,
       "mcu",
       "1 4096 2160 31 100 2000",
       0,
       {},
       0x0E01,
       0xFFFFFFF0u,
       main_data},
      {"main channel unusable", kZVCallKindH323, 205, "mcu", "1 0 0", 1022, {}, 0, 0, {}},
      {"H.239 refused", kZVCallKindH323, 201, "0", "", 1021, {0}, 0, 0, {}},
      {"far side starts content", kZVCallKindH323, 202, "", "", 0, {}, 0x0801, number, U32(110)},
      {"far side stops content", kZVCallKindH323, 203, "", "", 0, {}, 0x0800, number, U32(110)},
      {"content channel closed", kZVCallKindH323, 204, "", "", 0, {}, 0x2B00, number, mcu_data},
      {"progress", kZVCallKindSip, 100, "", "", 0, {}, 0, 0, {}},
      {"library log", kZVCallKindH323, 200, "text", "1", 0, {}, 0, 0, {}},
      {"gatekeeper discovery", kZVCallKindH323, 300, "1", "0", 0, {}, 0, 0, {}},
      {"working", kZVCallKindH323, 4, "", "", 0, {}, 0, 0, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g.host.Clear();
    ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManager(g.glue, r.kind);
    // The status callback is called directly, with the call's token and the glue as its user
    // value, and its effects are checked as soon as it returns.
    ZV_EP_OnConnectionStatusCB(manager.get(), nullptr, r.status, r.text1, r.text2, token, r.kind, g.glue);
    std::scoped_lock lock(g.host.mutex);
    if (r.event != 0) {
      ASSERT_EQ(g.host.events.size(), 1u);
      EXPECT_EQ(g.host.events[0].code, r.event);
      if (r.event == 1022) {
        // Event 1022 carries a single byte rather than 32-bit words.
        EXPECT_EQ(g.host.events[0].data, std::vector<uint8_t>{1});
      } else {
        EXPECT_EQ(Words(g.host.events[0].data), r.words);
      }
    } else {
      EXPECT_TRUE(g.host.events.empty());
    }
    if (r.channel_word != 0) {
      ASSERT_EQ(g.host.tutors.size(), 1u);
      EXPECT_EQ(g.host.tutors[0].channel_word, r.channel_word);
      EXPECT_EQ(g.host.tutors[0].source, r.source);
      EXPECT_EQ(g.host.tutors[0].data, r.data);
    } else {
      EXPECT_TRUE(g.host.tutors.empty());
    }
  }
}

TEST(CallGlue, CallsByAddressOrByName) {
  struct Row {
    const char* destination;
    int by_address;
  };
  const Row rows[] = {
      {"127.0.0.7", 1}, {"10.1.2", 1}, {"pbx.example", 0}, {"1000@10.0.0.1", 0}, {"1000", 0},
  };
  GlueEnv g;
  ASSERT_TRUE(ZV_EP_CreateCallManager(g.glue, kZVCallKindH323));
  StandIn control = g.Control(kZVCallKindH323);
  control.Do("answer", -1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.destination);
    g.host.Clear();
    ASSERT_EQ(ZV_EP_CallH323(g.glue, r.destination), 0);
    // The library echoes the destination and a flag. The flag is 1 for dotted numeric text, even
    // the three-part 10.1.2, and 0 for names and for anything containing @.
    EXPECT_EQ(control.Text("text", "call"), std::string(r.destination) + "|" + std::to_string(r.by_address));
    const uint32_t number = g.Number(kZVCallKindH323);
    uint32_t address;
    {
      std::scoped_lock lock(g.host.mutex);
      ASSERT_EQ(g.host.calls.size(), 1u);
      address = g.host.calls[0].address;
    }
    // An address is recorded only for calls placed by address.
    EXPECT_EQ(address, r.by_address != 0 ? ZVInetAddr_C(r.destination) : 0u);
    // Dropped so each row starts with no call recorded.
    g.host.DisconnectConnectionByID(number, 0, false);
  }
}

TEST(CallGlue, KeyFrameRequestsReachTheSessionAtMostEvery3001Ms) {
  GlueEnv g;
  ASSERT_TRUE(ZV_EP_CreateCallManager(g.glue, kZVCallKindSip));
  const uint32_t number = g.Connect(kZVCallKindSip, "1000@pbx.example");
  ASSERT_NE(number, 0u);
  StandIn control = g.Control(kZVCallKindSip);
  control.Do("wantkey", 1);
  std::vector<uint8_t> video = U32(0x02040200);
  const std::vector<uint8_t> rest = {0, 0, 0, 0, 3, 16, 0, 16, 0, 1, 2, 3};
  video.insert(video.end(), rest.begin(), rest.end());
  struct Row {
    uint32_t tick;
    int32_t requests;
  };
  // A request reaches the session only when more than 3000 ms have passed since the last one that
  // got through. 100000 passes, and 103000 (3000 later) is held back. 103001 passes and 103002 is
  // held. 106002, which is 3001 after 103001, passes.
  const Row rows[] = {{100000, 1}, {103000, 1}, {103001, 2}, {103002, 2}, {106002, 3}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tick);
    g.host.tick = r.tick;
    ZV_EP_SendMediaToCallManager(g.glue, 0, video.data(), static_cast<int32_t>(video.size()), true);
    std::scoped_lock lock(g.host.mutex);
    EXPECT_EQ(g.host.key_frame_requests, r.requests);
  }
}

TEST(CallGlue, MediaHeadersAreCheckedBothWays) {
  ZvLogCapture capture;
  GlueEnv g;
  ASSERT_TRUE(ZV_EP_CreateCallManager(g.glue, kZVCallKindSip));
  const uint32_t number = g.Connect(kZVCallKindSip, "1000@pbx.example");
  ASSERT_NE(number, 0u);
  ZVComPtr<IZVCallManager> sip = ZV_EP_GetCallManager(g.glue, kZVCallKindSip);
  char token[kZVCallTokenSize];
  ASSERT_TRUE(ZV_EP_GetCallManagerInCall(g.glue, token));
  // A media record holding the glue and the call's token, as the library's media callbacks receive
  // it.
  const ZVCallMediaRecord record{g.glue, token, 0};

  struct AudioRow {
    int32_t length;
    bool delivered;
  };
  // Library audio of up to 10112 bytes is delivered with a 4-byte header added. 10113 bytes is
  // dropped, and so is 0, while a single byte still goes through.
  const AudioRow audio_rows[] = {{10112, true}, {10113, false}, {0, false}, {1, true}};
  std::vector<uint8_t> samples(20000, 0x11);
  for (const AudioRow& r : audio_rows) {
    SCOPED_TRACE(r.length);
    g.host.Clear();
    ZV_EP_OnCallAudioData(sip.get(), 0, samples.data(), r.length, kZVPcm8k16Mono, kZVCallKindSip, &record);
    const auto blocks = g.host.TutorsOn(kZVChannelAudio);
    ASSERT_EQ(blocks.size(), r.delivered ? 1u : 0u);
    if (r.delivered) {
      EXPECT_EQ(blocks[0].data.size(), static_cast<size_t>(r.length) + 4);
    }
  }

  struct VideoRow {
    const char* name;
    std::vector<uint8_t> packet;
    bool delivered;
  };
  // Library video needs the full header plus at least one more byte. Width and height must both be
  // non-zero and within the cap; the over-cap rows raise one side past it while the rest stay 16
  // by 16.
  const VideoRow video_rows[] = {
      {"whole header and frame type", {3, 16, 0, 16, 0, 0xFF}, true},
      {"header only", {3, 16, 0, 16, 0}, false},
      {"zero width", {3, 0, 0, 16, 0, 0xFF}, false},
      {"width over the cap", {3, 0x88, 0x13, 16, 0, 0xFF}, false},
      {"height over the cap", {3, 16, 0, 0x01, 0x10, 0xFF}, false},
  };
  for (const VideoRow& r : video_rows) {
    SCOPED_TRACE(r.name);
    g.host.Clear();
    ZV_EP_OnCallVideoData(sip.get(), 0, r.packet.data(), static_cast<int32_t>(r.packet.size()), 0, 0, 0, kZVCallKindSip,
                          &record);
    EXPECT_EQ(g.host.TutorsOn(kZVChannelVideo).size(), r.delivered ? 1u : 0u);
  }

  // From the session: packets that do not hold what they declare go nowhere.
  StandIn control = g.Control(kZVCallKindSip);
  const int32_t audio_before = control.Count("audio");
  const int32_t video_before = control.Count("video");
  struct SessionRow {
    const char* name;
    std::vector<uint8_t> packet;
    bool video;
  };
  std::vector<uint8_t> too_big = {0, 2, 4, 2, 0, 0, 0, 0, 3, 16, 0, 16, 0};
  too_big.resize(13 + 385, 1);  // 16 x 16 holds 384 bytes
  const SessionRow session_rows[] = {
      {"video without picture", {0, 2, 4, 2, 0, 0, 0, 0, 3, 16, 0, 16, 0}, true},
      {"video of zero width", {0, 2, 4, 2, 0, 0, 0, 0, 3, 0, 0, 16, 0, 1}, true},
      {"video wider than the cap", {0, 2, 4, 2, 0, 0, 0, 0, 3, 0x01, 0x10, 16, 0, 1}, true},
      {"video larger than its picture", too_big, true},
      {"audio header cut", {0, 3, 4, 2, 0, 0, 0, 0, 0, 1, 2}, false},
      {"audio frames beyond the packet", {0, 3, 4, 2, 0, 0, 0, 0, 0, 2, 4, 0, 1, 2, 3, 4, 5, 6, 7}, false},
      {"audio frames of zero bytes", {0, 3, 4, 2, 0, 0, 0, 0, 0, 2, 0, 0}, false},
  };
  for (const SessionRow& r : session_rows) {
    SCOPED_TRACE(r.name);
    ZV_EP_SendMediaToCallManager(g.glue, 0, r.packet.data(), static_cast<int32_t>(r.packet.size()), r.video);
  }
  // Neither count moves, so none of the malformed session packets reached the library.
  EXPECT_EQ(control.Count("audio"), audio_before);
  EXPECT_EQ(control.Count("video"), video_before);
}

TEST(CallGlue, GatekeeperPasswordIsNeverLogged) {
  for (int32_t kind : {kZVCallKindSip, kZVCallKindH323}) {
    SCOPED_TRACE(KindName(kind));
    ZvLogCapture capture;
    GlueEnv g;
    ASSERT_TRUE(ZV_EP_CreateCallManager(g.glue, kind));
    const bool ok = kind == kZVCallKindH323
                        ? ZV_EP_H323StartGatekeeper(g.glue, "gk.example", "2000", "alice", "s3cr3t-pw", 1)
                        : ZV_EP_SipStartGatekeeper(g.glue, "gk.example", "2000", "alice", "s3cr3t-pw", 1);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(g.host.WaitEvent(kZVEventCallRegistration));
    EXPECT_EQ(Words(g.host.EventsOf(kZVEventCallRegistration)[0].data), (std::vector<int32_t>{kind, 1}));
    EXPECT_TRUE(
        capture.Contains(std::string("ZV_EP: ") + KindName(kind) +
                         " IZVCallManager_StartGatekeeper, 2000@gk.example, userName:alice, pass:[set], res: 1 !"));
    EXPECT_FALSE(capture.Contains("s3cr3t-pw"));
    EXPECT_NE(g.Control(kind).Text("text", "register").find("pass:set"), std::string::npos);
    if (kind == kZVCallKindH323) {
      ZV_EP_H323RemoveGatekeeper(g.glue);
    } else {
      ZV_EP_SipRemoveGatekeeper(g.glue);
    }
    // Removing the gatekeeper unregisters exactly once in that kind's library.
    EXPECT_EQ(g.Control(kind).Count("unregister"), 1);
  }
}

// A registration result beyond the int range from a library saturates
// instead of overflowing.
TEST(CallGlue, RegistrationResultTextSaturates) {
  GlueEnv g;
  ASSERT_TRUE(ZV_EP_CreateCallManager(g.glue, kZVCallKindSip));
  ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManager(g.glue, kZVCallKindSip);
  const struct {
    const char* text;
    int32_t word;
  } rows[] = {{"1", 1}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"x", 0}};
  size_t seen = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    // Each call should add one registration event whose words are the kind and the clamped number:
    // 1 stays 1, values past the int32 range become INT32_MAX or INT32_MIN, and non-numeric text
    // becomes 0.
    ZV_EP_OnConnectionStatusCB(manager.get(), nullptr, kZVCallRegistration, r.text, "0", "", kZVCallKindSip, g.glue);
    ASSERT_EQ(g.host.EventsOf(kZVEventCallRegistration).size(), seen + 1);
    EXPECT_EQ(Words(g.host.EventsOf(kZVEventCallRegistration)[seen].data),
              (std::vector<int32_t>{kZVCallKindSip, r.word}));
    ++seen;
  }
}

TEST(CallGlue, WithoutManagersAndAfterStop) {
  ZvLogCapture capture;
  GlueEnv g;
  // With no manager created, these calls return 0 or false, and the status callback only logs that
  // no manager was found.
  EXPECT_EQ(ZV_EP_CallSip(g.glue, "1000"), 0);
  EXPECT_EQ(ZV_EP_StartH239Send(g.glue), 0);
  EXPECT_EQ(ZV_EP_SendUserInput(g.glue, "1"), 0);
  EXPECT_FALSE(ZV_EP_AskForKeyFrame(g.glue));
  ZV_EP_OnConnectionStatusCB(nullptr, nullptr, 1, "a", "b", "t", kZVCallKindSip, g.glue);
  EXPECT_TRUE(capture.Contains("h323/sip:Not Found call manager, DevType:6, nStatus:1 !!!"));
  EXPECT_TRUE(g.host.calls.empty());

  ASSERT_TRUE(ZV_EP_CreateCallManager(g.glue, kZVCallKindH323));
  ASSERT_TRUE(ZV_EP_CreateCallManager(g.glue, kZVCallKindSip));
  // Settings go to every created manager. The SIP library receives only width, height and
  // bandwidth as its local format.
  ZV_EP_SetMaxBandwidth(g.glue, 768);
  ZV_EP_SetH323SipVideoFromat(g.glue, 640, 360, 60, 768, 25);
  ZV_EP_SetH323SipH239VideoFromat(g.glue, 1280, 720, 50, 1024, 10);
  EXPECT_EQ(g.Control(kZVCallKindH323).Text("text", "bandwidth"), "768");
  EXPECT_EQ(g.Control(kZVCallKindH323).Text("text", "format"), "640 360 60 768 25");
  EXPECT_EQ(g.Control(kZVCallKindH323).Text("text", "h239format"), "1280 720 50 1024 10");
  EXPECT_EQ(g.Control(kZVCallKindSip).Text("text", "local"), "640 360 768");
  EXPECT_TRUE(capture.Contains("h323:ZV_EP_SetH323SipH239VideoFromat, size:1280*720, Br:1024, fps:10"));

  // With both kinds in call the H.323 one is the call in use.
  const uint32_t sip_number = g.Connect(kZVCallKindSip, "1000@pbx.example");
  ASSERT_NE(sip_number, 0u);
  char token[kZVCallTokenSize];
  // Only the SIP call is up at this point, so SIP is the manager in call.
  EXPECT_EQ(ZV_EP_GetCallManagerInCall(g.glue, token).get(), ZV_EP_GetCallManager(g.glue, kZVCallKindSip).get());
  EXPECT_EQ(ZV_EP_SendUserInput(g.glue, "5*"), 1);
  EXPECT_EQ(g.Control(kZVCallKindSip).Text("text", "dtmf"), "5*");
  EXPECT_EQ(ZV_EP_StartH239Send(g.glue), 0);  // SIP has no H.239
  EXPECT_TRUE(capture.Contains("H323/SIP:Remote device don't support h.239!!"));
  const uint32_t h323_number = g.Connect(kZVCallKindH323, "127.0.0.7");
  ASSERT_NE(h323_number, 0u);
  EXPECT_EQ(ZV_EP_GetCallManagerInCall(g.glue, token).get(), ZV_EP_GetCallManager(g.glue, kZVCallKindH323).get());
  EXPECT_TRUE(ZV_EP_AskForKeyFrame(g.glue));
  EXPECT_EQ(g.Control(kZVCallKindH323).Count("keyframe"), 1);

  // An established status for a call the endpoint does not hold hangs it up.
  g.host.DisconnectConnectionByID(sip_number, 0, false);
  const int32_t hangups = g.Control(kZVCallKindSip).Count("hangup");
  ZV_EP_OnConnectionStatusCB(ZV_EP_GetCallManager(g.glue, kZVCallKindSip).get(), nullptr, 0, "", "", "gone",
                             kZVCallKindSip, g.glue);
  // The status for a token the endpoint no longer holds makes the SIP manager hang it up once more
  // in the library.
  EXPECT_EQ(g.Control(kZVCallKindSip).Count("hangup"), hangups + 1);

  ZV_EP_StopCallManager(g.glue, kZVCallKindSip);
  EXPECT_TRUE(capture.Contains("ZV_EP: sip Try stop manager .... !"));
  EXPECT_TRUE(capture.Contains("ZV_EP: sip stop manager OK!"));
  // Stopping logs both lines and removes the manager from the glue.
  EXPECT_FALSE(ZV_EP_GetCallManager(g.glue, kZVCallKindSip));
  EXPECT_EQ(ZV_EP_CallSip(g.glue, "1000"), 0);
}

// The status rows the other tests leave out, and statuses without a row:
// H.239 granted with and without content coming in, a connect or an end of
// a call the endpoint never recorded, and statuses it ignores.
TEST(CallGlue, StatusRowsForGrantedContentUnrecordedCallsAndUnknownStatuses) {
  GlueEnv g;
  ASSERT_TRUE(ZV_EP_CreateCallManager(g.glue, kZVCallKindH323));
  ASSERT_TRUE(ZV_EP_CreateCallManager(g.glue, kZVCallKindSip));
  StandIn h323 = g.Control(kZVCallKindH323);
  StandIn sip = g.Control(kZVCallKindSip);
  const uint32_t number = g.Connect(kZVCallKindH323, "127.0.0.7");
  ASSERT_NE(number, 0u);
  ASSERT_TRUE(g.host.Wait([&] { return !g.host.tutors.empty(); }));  // its main channel
  char token[kZVCallTokenSize];
  ASSERT_TRUE(ZV_EP_GetCallManagerInCall(g.glue, token));
  struct Row {
    const char* name;
    int32_t kind;
    bool content_in;  // the far side sends content first
    int32_t status;
    const char* text1;
    const char* token;      // null: the call's
    uint32_t channel_word;  // 0: no in-room data expected
    int32_t hang_ups;       // library hang-ups of that kind
  };
  // H.239 granted sends in-room data 0x0800 with the content channel, but only while the far side
  // is sending content. A connected status for an unknown token hangs it up in the library, while
  // an ended status for one does nothing. Statuses 5 and 999 change nothing.
  const Row rows[] = {
      {"H.239 granted, no content coming in", kZVCallKindH323, false, 201, "1", nullptr, 0, 0},
      {"H.239 granted while content comes in", kZVCallKindH323, true, 201, "1", nullptr, 0x0800, 0},
      {"connected, no such call", kZVCallKindSip, false, 0, "x", "stray", 0, 1},
      {"ended, no such call", kZVCallKindSip, false, 7, "x", "stray", 0, 0},
      {"library not working", kZVCallKindH323, false, 5, "", nullptr, 0, 0},
      {"unknown status", kZVCallKindH323, false, 999, "1", nullptr, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    StandIn& control = r.kind == kZVCallKindH323 ? h323 : sip;
    if (r.content_in) {
      g.host.Clear();
      // The far side starts content first, and the test waits for the in-room data that reports
      // it.
      control.Do("status", kZVCallH239RemoteStart);
      ASSERT_TRUE(g.host.Wait([&] { return !g.host.tutors.empty(); }));
    }
    g.host.Clear();
    const int32_t hang_ups = control.Count("hangup");
    ZVComPtr<IZVCallManager> manager = ZV_EP_GetCallManager(g.glue, r.kind);
    ZV_EP_OnConnectionStatusCB(manager.get(), nullptr, r.status, r.text1, "", r.token != nullptr ? r.token : token,
                               r.kind, g.glue);
    // Counts library hang-ups made by this status alone, relative to the count before the
    // callback.
    EXPECT_EQ(control.Count("hangup") - hang_ups, r.hang_ups);
    std::scoped_lock lock(g.host.mutex);
    EXPECT_TRUE(g.host.events.empty());
    EXPECT_TRUE(g.host.disconnects.empty());
    EXPECT_TRUE(g.host.calls.empty());
    if (r.channel_word != 0) {
      ASSERT_EQ(g.host.tutors.size(), 1u);
      EXPECT_EQ(g.host.tutors[0].channel_word, r.channel_word);
      EXPECT_EQ(g.host.tutors[0].source, number);
      EXPECT_EQ(g.host.tutors[0].data, U32(kZVContentVideoChannel));
    } else {
      EXPECT_TRUE(g.host.tutors.empty());
    }
  }
  // The call the endpoint holds is still up.
  EXPECT_EQ(g.host.GetState(), 3);
}
