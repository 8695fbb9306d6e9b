// Screen casting between two SDK core records on the local meeting server:
// Alice (1001) casts from the test capture component with the test LZMA
// encoder; Bob (1002) decodes with the system's LZMA codec and his screen
// receiver, and his facade gets every region.  Carol (1003) and Dave (1004)
// are raw members for remote control.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "CoreSendSink.h"
#include "CoreServerSupport.h"
#include "CoreTestSupport.h"
#include "ScreenTestComponents.h"
#include "ZvLogCapture.h"
#include "ZvRawRoomMember.h"
#include "ZvWait.h"
#include "av_com/comHelper/ZVBase64.h"
#include "av_com/comHelper/ZVCodecList.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "av_com/vidcodec/CZVScreenDec_C.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalConfig.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/core/CGlobalStatusWords.h"
#include "sdk/core/CZVScrCapEncSend.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kLobby = 101;
constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;
constexpr uint32_t kCarol = 1003;
constexpr uint32_t kDave = 1004;
constexpr uint32_t kRemoteInputWord = 0x2341500;  // channel 21

struct Region {
  uint32_t source;
  int32_t x, y, width, height, bits;
  std::vector<uint8_t> pixels;  // the decoder's whole buffer
};

// Bob's facade: copies of the decoded regions handed to it.
class ScreenFacade final : public IZVSDKFacade {
 public:
  void SendMsg_EWBData(I_GraphDraw*) override {}
  void SendMsg_ScreenData(I_SCREEN_DEC_FRAME* f) override {
    std::scoped_lock lock(mutex_);
    regions_.push_back(Region{f->source_id, f->x, f->y, f->region_width, f->region_height, f->bits_per_pixel,
                              std::vector<uint8_t>(f->pixels, f->pixels + f->pixel_bytes)});
  }
  void SendMsg_ChatData(I_ChatFrame*) override {}
  void SendMsg_DownloadOK(const char*, void*, uint32_t, const char*) override {}
  uint8_t IsCastVideo(int32_t) override { return 0; }
  uint8_t SVideoIsPreview() override { return 0; }
  bool IsCanRcvNewVideo(uint32_t, int32_t, int32_t) override { return false; }
  void CreateRVideoView() override {}
  void OnStartRcvVideo(uint32_t, int32_t, int32_t) override {}
  void OnStopRcvVideo(uint32_t, int32_t, int32_t) override {}
  std::vector<Region> Regions() {
    std::scoped_lock lock(mutex_);
    return regions_;
  }
  void Clear() {
    std::scoped_lock lock(mutex_);
    regions_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Region> regions_;
};

// In-room data by source, channel and sub-command.
class Tutor {
 public:
  static int Forward(uint32_t source, uint32_t channel, uint32_t sub, const uint8_t*, uint32_t, void*, void* user) {
    auto* self = static_cast<Tutor*>(user);
    std::scoped_lock lock(self->mutex_);
    self->seen_.push_back({source, channel, sub});
    return 0;
  }
  size_t Count(uint32_t source, uint32_t channel, uint32_t sub) {
    std::scoped_lock lock(mutex_);
    return static_cast<size_t>(std::count(seen_.begin(), seen_.end(), std::array<uint32_t, 3>{source, channel, sub}));
  }

 private:
  std::mutex mutex_;
  std::vector<std::array<uint32_t, 3>> seen_;
};

struct Member {
  ZvTempDir work;
  ZVMemorySecretStore store;
  CoreEvents events;
  ScreenFacade facade;
  Tutor tutor;
  Record g;
};

// The inner command word of a relayed packet (user or group relay head).
uint32_t InnerWord(const std::vector<uint8_t>& p) { return p.size() >= 16 ? LE32(p, 12) : 0; }

// Screen packets Alice sent (relay head of mode 2 left off).
std::vector<std::vector<uint8_t>> ScreenPackets(const std::vector<ZVServerTapRecord>& tap) {
  std::vector<std::vector<uint8_t>> out;
  for (const ZVServerTapRecord& r : tap) {
    if (!r.to_member && InnerWord(r.packet) == kScreenDataWord) {
      out.emplace_back(r.packet.begin() + kZVGroupHeadSize, r.packet.end());
    }
  }
  return out;
}

size_t CountInner(const std::vector<ZVServerTapRecord>& tap, uint32_t inner, bool to_member = false) {
  return static_cast<size_t>(std::count_if(tap.begin(), tap.end(), [&](const ZVServerTapRecord& r) {
    return r.to_member == to_member && InnerWord(r.packet) == inner;
  }));
}

class ScreenOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{}));
    // Extra TCP connections introduce themselves with their heartbeat: one
    // a second keeps the TCP cases short.
    server_.SetLinkInterval(2000);
  }
  void TearDown() override {
    if (HasFailure()) ReportLogTail(log_, 80);
    server_.Stop();
    SZVProtocolAM_SetLoginKey(nullptr, 0);
  }

  void Enter(Member& m, const std::string& user, const std::string& password) {
    ASSERT_NO_FATAL_FAILURE(CreateMemberRecord(m.g, m.work, m.store, server_.MasterPort(), user, password));
    CGlobal_RegisterStaticComponents(m.g.get());
    CGlobal_InitCodecTables(m.g.get());
    m.g->facade = &m.facade;
    CGlobal_SetTutorCallback(m.g.get(), &Tutor::Forward, &m.tutor);
    CGlobal_RegisterTutorChannels(m.g.get());
    CGlobal_SetProtocolStatusCallback(m.g.get(), &CoreEvents::Forward, &m.events);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(m.g->status));
      m.g->param->bWantMemberList = 1;
    }
    ASSERT_NO_FATAL_FAILURE(CoreLoginServer(m.g.get(), m.events));
    ASSERT_NO_FATAL_FAILURE(CoreEnterRoom(m.g.get(), m.events, kLobby));
  }

  // Alice and Bob in the Lobby, each listing the other; Alice has the test
  // components, codec 2 of her screen table is the test encoder and her
  // screen control is made.
  void EnterBoth(const GUID& encoder = kTestScreenLzmaClsid) {
    Enter(alice_, "alice", "alice123");
    Enter(bob_, "bob", "bob123");
    ASSERT_TRUE(ZvWaitUntil([&] { return Lists(alice_.g.get(), kBob) && Lists(bob_.g.get(), kAlice); }));
    RegisterScreenTestComponents(alice_.g->registry);
    UseEncoder(encoder);
    ASSERT_EQ(CGlobal_CreateScreenControl(alice_.g.get(), kTestScreenCapClsid), 1);
    capture_ = ScreenTestCapture::Last();
    ASSERT_TRUE(capture_);
  }

  void UseEncoder(const GUID& encoder) {
    CZOvaPtrArray_C* table = alice_.g->screen_codecs;
    for (int i = 0; i < table->GetSize(); ++i) {
      auto* e = static_cast<ZVCodecListEntry*>(table->GetAt(i));
      if (e->codec_id == 2) e->clsid = encoder;
    }
  }

  static bool Lists(CGlobal* g, uint32_t user_id) {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    const ZV_USERINFO* u = CUserList_Find(g->status->pUserList, user_id);
    return u != nullptr && u->bOnline != 0;
  }
  static void SetTransport(CGlobal* g, int32_t udp) {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    g->param->ScreenSendProtocol = udp;
  }

  // Tiny frame sets until Bob has decoded one (a TCP connection of the
  // caster relays only once the server knows whose it is).  Their region,
  // 8 x 8 at the corner, is told apart from the regions under test.
  void Prime() {
    ScreenTestFrames tiny;
    tiny.rects = {{0, 0, 8, 8}};
    tiny.pictures = {MakeScreenTestPicture(8, 8, 24, 0, 99)};
    tiny.area = {0, 0, 64, 48};
    bool seen = false;
    for (int i = 0; i < 40 && !seen; ++i) {
      ASSERT_TRUE(capture_->Emit(tiny));
      seen = ZvWaitUntil([&] { return !TestRegions().empty() || !bob_.facade.Regions().empty(); }, 500);
    }
    ASSERT_TRUE(seen);
  }
  static bool IsPrimer(int32_t x, int32_t y, int32_t width, int32_t height) {
    return x == 0 && y == 0 && width == 8 && height == 8;
  }
  // Bob's regions other than the primers.
  std::vector<Region> TestRegions() {
    std::vector<Region> out;
    for (const Region& r : bob_.facade.Regions()) {
      if (!IsPrimer(r.x, r.y, r.width, r.height)) out.push_back(r);
    }
    return out;
  }
  // Alice's screen packets other than the primers.
  static std::vector<std::vector<uint8_t>> TestPackets(const std::vector<ZVServerTapRecord>& tap) {
    std::vector<std::vector<uint8_t>> out;
    for (std::vector<uint8_t>& p : ScreenPackets(tap)) {
      ZVScreenPacketHead head;
      ZVScreenRegion first;
      size_t at = 0;
      if (ZVScreenReadHead(p.data(), p.size(), &head)) {
        at = head.regions_offset;
        if (ZVScreenReadRegion(p.data(), p.size(), &at, &first) &&
            IsPrimer(first.x, first.y, first.width, first.height)) {
          continue;
        }
      }
      out.push_back(std::move(p));
    }
    return out;
  }

  ZvLogCapture log_;
  ZVMeetingServer server_;
  ProgramDir program_;
  Member alice_;
  Member bob_;
  ZVComPtr<ScreenTestCapture> capture_;
};

TEST_F(ScreenOnServer, GroupCastAnnouncesOnceAndSetsTheStatusBit) {
  EnterBoth();
  server_.SetTap(kAlice, true);
  ASSERT_EQ(CGlobal_StartCastScreen(alice_.g.get(), kScreenModeGroup, kZVRelayWholeRoom, 0, 0, 0, 0, nullptr), 1);
  EXPECT_EQ(CGlobal_IsCastingScreen(alice_.g.get()), 1);
  ASSERT_TRUE(ZvWaitUntil([&] { return bob_.tutor.Count(kAlice, 10, 1) == 1; }));
  ASSERT_TRUE(ZvWaitUntil([&] { return (server_.UserStatus(kAlice) & ST_SCREENCAST) != 0; }));

  CGlobal_StopCastScreen(alice_.g.get());
  EXPECT_EQ(CGlobal_IsCastingScreen(alice_.g.get()), 0);
  ASSERT_TRUE(ZvWaitUntil([&] { return bob_.tutor.Count(kAlice, 10, 0) == 1; }));
  ASSERT_TRUE(ZvWaitUntil([&] { return (server_.UserStatus(kAlice) & ST_SCREENCAST) == 0; }));
  // A second stop of the idle control announces nothing.
  CGlobal_StopCastScreen(alice_.g.get());
  const std::vector<ZVServerTapRecord> tap = server_.TakeTap(kAlice);
  EXPECT_EQ(CountInner(tap, kScreenGroupCastStart), 1u);
  EXPECT_EQ(CountInner(tap, kScreenGroupCastStop), 1u);

  // The capture component got the screen settings and the caller's values.
  ASSERT_EQ(CGlobal_StartCastScreen(alice_.g.get(), kScreenModeGroup, kZVRelayWholeRoom, 7, 1, 8, 9, nullptr), 1);
  const ZVScreenCapStartParam start = capture_->LastStart();
  EXPECT_EQ(start.frame_rate, alice_.g->ImageFPS);
  EXPECT_EQ(start.quality, alice_.g->ImageQuality);
  EXPECT_EQ(start.key_seconds, alice_.g->ScrKeySec);
  EXPECT_EQ(start.b, 7);
  EXPECT_EQ(start.c, 1);
  EXPECT_EQ(start.d[0], 8);
  EXPECT_EQ(start.d[1], 9);
  // Leaving the room ends the cast.
  CGlobal_LogoutServer(alice_.g.get());
  EXPECT_EQ(CGlobal_IsCastingScreen(alice_.g.get()), 0);
}

TEST_F(ScreenOnServer, RegionsDecodedAtTheOtherMemberEqualThePictures) {
  struct Row {
    const char* name;
    int32_t udp;
    uint8_t block_by_block;
    int bits;
    uint32_t colours;
  };
  const Row rows[] = {
      {"UDP, one packet, 24 bits", 1, 0, 24, 0},
      {"UDP, block by block, 8 bits with 256 colours", 1, 1, 8, 0},
      {"TCP, block by block, 24 bits", 0, 1, 24, 0},
      {"TCP, one packet, 8 bits with 16 colours", 0, 0, 8, 16},
  };
  EnterBoth();
  server_.SetTap(kAlice, true);
  uint32_t seed = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetTransport(alice_.g.get(), r.udp);
    alice_.g->SendScrBlockByBlock = r.block_by_block;
    ASSERT_EQ(CGlobal_StartCastScreen(alice_.g.get(), kScreenModeGroup, kZVRelayWholeRoom, 0, 0, 0, 0, nullptr), 1);
    Prime();

    ScreenTestFrames frames;
    frames.rects = {{0, 0, 32, 16}, {40, 8, 64, 16}, {8, 24, 48, 44}};
    for (const ZVScreenRect& rect : frames.rects) {
      frames.pictures.push_back(
          MakeScreenTestPicture(rect.right - rect.left, rect.bottom - rect.top, r.bits, r.colours, ++seed));
    }
    frames.area = {0, 0, 640, 480};
    frames.key_frame = 1;
    ASSERT_TRUE(capture_->Emit(frames));
    ASSERT_TRUE(ZvWaitUntil([&] { return TestRegions().size() >= 3; }));

    // The packets' shapes: one of three regions, or three of one.
    const std::vector<std::vector<uint8_t>> packets = TestPackets(server_.TakeTap(kAlice));
    ASSERT_EQ(packets.size(), r.block_by_block != 0 ? 3u : 1u);
    for (const std::vector<uint8_t>& p : packets) {
      ZVScreenPacketHead head;
      ASSERT_TRUE(ZVScreenReadHead(p.data(), p.size(), &head));
      EXPECT_EQ(head.codec_id, 2);
      EXPECT_EQ(head.width, 640);
      EXPECT_EQ(head.height, 480);
      EXPECT_EQ(head.bits_per_pixel, r.bits);
      EXPECT_EQ(head.palette_count, r.bits == 8 ? (r.colours != 0 ? r.colours : 256u) : 0u);
      EXPECT_EQ(head.region_count, r.block_by_block != 0 ? 1 : 3);
    }

    // The regions at Bob are the pictures.
    const std::vector<Region> got = TestRegions();
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      const ZVScreenRect& rect = frames.rects[i];
      const std::vector<uint8_t>& want = frames.pictures[i].pixels;
      EXPECT_EQ(got[i].source, kAlice);
      EXPECT_EQ(got[i].x, rect.left);
      EXPECT_EQ(got[i].y, rect.top);
      EXPECT_EQ(got[i].width, rect.right - rect.left);
      EXPECT_EQ(got[i].height, rect.bottom - rect.top);
      EXPECT_EQ(got[i].bits, r.bits);
      ASSERT_GE(got[i].pixels.size(), want.size());
      EXPECT_TRUE(std::equal(want.begin(), want.end(), got[i].pixels.begin())) << "region " << i;
    }
    // Over TCP the packets went on the caster's own connection.
    if (r.udp == 0) {
      EXPECT_TRUE(log_.Contains("carries the in-room data of user[1001]"));
    }
    CGlobal_StopCastScreen(alice_.g.get());
    bob_.facade.Clear();
  }
  // Every packet sent was counted.
  EXPECT_GT(alice_.g->traffic[1].load(), 0);
}

TEST_F(ScreenOnServer, TheX86FilteredStreamDecodesToo) {
  EnterBoth(kTestScreenLzmaX86Clsid);
  SetTransport(alice_.g.get(), 1);
  ASSERT_EQ(CGlobal_StartCastScreen(alice_.g.get(), kScreenModeGroup, kZVRelayWholeRoom, 0, 0, 0, 0, nullptr), 1);
  ScreenTestFrames frames;
  frames.rects = {{16, 16, 80, 48}};
  frames.pictures = {MakeScreenTestPicture(64, 32, 24, 0, 5)};
  frames.area = {0, 0, 320, 240};
  ASSERT_TRUE(capture_->Emit(frames));
  ASSERT_TRUE(ZvWaitUntil([&] { return !bob_.facade.Regions().empty(); }));
  const Region got = bob_.facade.Regions()[0];
  const std::vector<uint8_t>& want = frames.pictures[0].pixels;
  ASSERT_GE(got.pixels.size(), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), got.pixels.begin()));
  CGlobal_StopCastScreen(alice_.g.get());
}

TEST_F(ScreenOnServer, RemoteControlGoesToOneHolderAndOnlyHisInputIsObeyed) {
  EnterBoth();
  ZvRawRoomMember carol(kCarol, "carol", "carol123");
  ZvRawRoomMember dave(kDave, "dave", "dave123");
  ASSERT_TRUE(carol.Enter(server_.MasterPort(), server_.RoomPort(0), kLobby));
  ASSERT_TRUE(dave.Enter(server_.MasterPort(), server_.RoomPort(0), kLobby));
  ASSERT_TRUE(ZvWaitUntil([&] { return Lists(alice_.g.get(), kCarol) && Lists(alice_.g.get(), kDave); }));
  // This client does not listen on channel 21; the test does, as a client
  // that takes remote control would.
  SZVProtocolAM_RegisterTutorCallback(alice_.g->protocol, kZVTutorOwnerCore, 21, &CGlobal_OnTutorData, alice_.g.get());
  ASSERT_EQ(CGlobal_StartCastScreen(alice_.g.get(), kScreenModeGroup, kZVRelayWholeRoom, 0, 0, 0, 0, nullptr), 1);

  server_.SetTap(kAlice, true);
  CGlobal_ScreenSendRemoteControl(alice_.g.get(), kCarol, 1);
  EXPECT_EQ(CGlobal_ScreenRemoteControlHolder(alice_.g.get()), kCarol);
  CGlobal_ScreenSendRemoteControl(alice_.g.get(), kDave, 1);
  EXPECT_EQ(CGlobal_ScreenRemoteControlHolder(alice_.g.get()), kDave);

  // Carol is granted control, then told it is withdrawn; Dave is granted.
  const std::vector<uint8_t> grant_carol = UserCmdPacket(kAlice, kCarol, kScreenRemoteControlWord | 1);
  const std::vector<uint8_t> withdraw_carol = UserCmdPacket(kAlice, kCarol, kScreenRemoteControlWord);
  const std::vector<uint8_t> grant_dave = UserCmdPacket(kAlice, kDave, kScreenRemoteControlWord | 1);
  const uint32_t relay_word = LE32(grant_carol, 0);
  EXPECT_EQ(carol.cmd().ReadWord(relay_word), grant_carol);
  EXPECT_EQ(carol.cmd().ReadWord(relay_word), withdraw_carol);
  EXPECT_EQ(dave.cmd().ReadWord(relay_word), grant_dave);
  std::vector<std::vector<uint8_t>> sent;
  for (const ZVServerTapRecord& r : server_.TakeTap(kAlice)) {
    if (!r.to_member && InnerWord(r.packet) >> 8 == kScreenRemoteControlWord >> 8) sent.push_back(r.packet);
  }
  EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{grant_carol, withdraw_carol, grant_dave}));

  // Input from Carol, who no longer holds control, and Dave's input without
  // its type byte never reach the capture component; Dave's input does.
  auto input = [](uint32_t from, std::vector<uint8_t> body) {
    std::vector<uint8_t> p = UserCmdPacket(from, kAlice, kRemoteInputWord);
    p.insert(p.end(), body.begin(), body.end());
    return p;
  };
  ASSERT_TRUE(carol.cmd().Send(input(kCarol, {3, 1, 2, 3})));
  ASSERT_TRUE(ZvWaitUntil([&] { return log_.Contains("Screen RcvRemoteControl from user[1003] dropped"); }));
  ASSERT_TRUE(dave.cmd().Send(input(kDave, {})));
  ASSERT_TRUE(ZvWaitUntil([&] { return log_.Contains("Screen RcvRemoteControl from user[1004] without its type"); }));
  ASSERT_TRUE(dave.cmd().Send(input(kDave, {4, 9, 8})));
  ASSERT_TRUE(ZvWaitUntil([&] { return !capture_->Controls().empty(); }));
  const std::vector<ScreenTestCapture::Control> controls = capture_->Controls();
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].type, 4);
  EXPECT_EQ(controls[0].data, (std::vector<uint8_t>{9, 8}));

  // Withdrawn from Dave, his input is dropped too.
  CGlobal_ScreenSendRemoteControl(alice_.g.get(), kDave, 0);
  EXPECT_EQ(CGlobal_ScreenRemoteControlHolder(alice_.g.get()), 0u);
  ASSERT_TRUE(dave.cmd().Send(input(kDave, {5})));
  ASSERT_TRUE(ZvWaitUntil([&] { return log_.Contains("Screen RcvRemoteControl from user[1004] dropped"); }));
  EXPECT_EQ(capture_->Controls().size(), 1u);

  // Re-sync asks reach the capture component.
  CGlobal_ScreenRelastStatus(alice_.g.get(), 1, 2, 3, 4, 5);
  EXPECT_EQ(capture_->LastReSync(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  CGlobal_StopCastScreen(alice_.g.get());
}

}  // namespace
