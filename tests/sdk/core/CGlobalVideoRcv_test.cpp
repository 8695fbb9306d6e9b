// Remote video binding in the core: the video user list, the receive gate
// (wanted streams, the combined stream's header, the width limit), and a
// packet from the core's own data dispatch bound and decoded with a facade
// that only makes views and hears the notices, against the fake renderer,
// real H.264 and the recording sink behind the core's send door.
#include "sdk/core/CGlobalVideoRcv.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "CoreRoomFixture.h"
#include "FakeVideoRender.h"
#include "RemoteVideoCore.h"
#include "VidRegistry.h"
#include "VideoStreamSupport.h"
#include "ZvLogCapture.h"
#include "ZvWait.h"
#include "av_com/vidcodec/CZVVideoDec_C.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/core/CZVVideoDecAndDisplay.h"
#include "sdk/core/IZVSDKFacade.h"

namespace {

constexpr uint32_t kMe = 1002;
constexpr uint32_t kAlice = 1001;
constexpr uint32_t kAttendee = 1003;
constexpr uint32_t kCombined = 0xFFFFFFF0;

// The facade's whole share of remote video: it answers whether a new
// stream may have a view, makes the view's remote video when asked, and
// writes down what it is told.  No video user list, no binding.
class ViewMakingFacade final : public IZVSDKFacade {
 public:
  ViewMakingFacade(CGlobal* g, int* views) : g_(g), views_(views) {}
  void SendMsg_EWBData(I_GraphDraw*) override {}
  void SendMsg_ScreenData(I_SCREEN_DEC_FRAME*) override {}
  void SendMsg_ChatData(I_ChatFrame*) override {}
  void SendMsg_DownloadOK(const char*, void*, uint32_t, const char*) override {}
  uint8_t IsCastVideo(int32_t) override { return 0; }
  uint8_t SVideoIsPreview() override { return 0; }
  bool IsCanRcvNewVideo(uint32_t user, int32_t channel, int32_t count) override {
    Add("IsCanRcvNewVideo(" + N(user) + "," + N(channel) + "," + N(count) + ")");
    return allow;
  }
  void CreateRVideoView() override {
    const int32_t index = CGlobal_RVideoCount(g_);
    Add("CreateRVideoView()");
    if (CGlobal_RVideoCreate(g_, &CLSID_ZVOpenGLRender, &views_[index], 0) == index) {
      CGlobal_RVideoSetDisplayRect(g_, index, 1, 0, 0, 640, 480);
    }
  }
  void OnStartRcvVideo(uint32_t user, int32_t channel, int32_t index) override {
    Add("OnStartRcvVideo(" + N(user) + "," + N(channel) + "," + N(index) + ")");
  }
  void OnStopRcvVideo(uint32_t user, int32_t channel, int32_t index) override {
    Add("OnStopRcvVideo(" + N(user) + "," + N(channel) + "," + N(index) + ")");
  }

  std::vector<std::string> Calls() {
    std::scoped_lock lock(mutex_);
    return calls_;
  }
  bool allow = true;

 private:
  static std::string N(int64_t v) { return std::to_string(v); }
  void Add(std::string c) {
    std::scoped_lock lock(mutex_);
    calls_.push_back(std::move(c));
  }
  CGlobal* g_;
  int* views_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// What still reaches the tutor forward, by channel.
struct Forwarded {
  static int Forward(uint32_t, uint32_t channel, uint32_t, const uint8_t*, uint32_t, void*, void* user) {
    auto* self = static_cast<Forwarded*>(user);
    std::scoped_lock lock(self->mutex);
    self->channels.push_back(channel);
    return 0;
  }
  std::vector<uint32_t> Channels() {
    std::scoped_lock lock(mutex);
    return channels;
  }
  std::mutex mutex;
  std::vector<uint32_t> channels;
};

class VideoRcv : public ::testing::Test {
 protected:
  VideoRcv() {
    room_.Me(kMe, kZVUserTypeAttendee);
    room_.User(kAlice, kZVUserTypeAttendee);
    room_.User(kAttendee, kZVUserTypeAttendee);
  }
  ~VideoRcv() override {
    g().facade = nullptr;
    CGlobal_RVideoDestroyAll(&g());
  }

  CGlobal& g() { return room_.g(); }
  // A packet as the session hands it to the core's data dispatch.
  void Dispatch(uint32_t source, uint32_t channel, uint32_t sub, const std::vector<uint8_t>& data) {
    (void)CGlobal_OnTutorData(source, channel | (sub << 16), data.empty() ? nullptr : data.data(),
                              static_cast<uint32_t>(data.size()), nullptr, &g());
  }
  std::optional<CGlobalVideoPayload> Gate(uint32_t source, uint16_t sub, const std::vector<uint8_t>& data) {
    return CGlobal_RcvVideoGate(&g(), source, sub, data.empty() ? nullptr : data.data(),
                                static_cast<uint32_t>(data.size()));
  }
  static std::vector<uint8_t> Bytes(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

  ZvLogCapture log_;
  CoreRoom room_;
  RemoteVideoCore video_{room_.g()};
  VidRegistry& reg_ = video_.reg;
  int views_[8] = {};
  ViewMakingFacade facade_{&room_.g(), views_};
};

TEST_F(VideoRcv, VideoUserListMatchesChannelsAndWildcards) {
  CGlobal_AddVideoUser(&g(), 7, -1);
  EXPECT_TRUE(CGlobal_FindVideoUser(&g(), 7, 3));
  CGlobal_AddVideoUser(&g(), 7, 3);  // covered by the wildcard: not added
  EXPECT_EQ(CGlobal_VideoUsers(&g()).size(), 1u);
  CGlobal_AddVideoUser(&g(), 8, 1);
  CGlobal_AddVideoUser(&g(), 8, 2);
  EXPECT_TRUE(CGlobal_FindVideoUser(&g(), 8, -1));
  EXPECT_FALSE(CGlobal_FindVideoUser(&g(), 8, 3));
  CGlobal_DelVideoUser(&g(), 8, 2);
  EXPECT_FALSE(CGlobal_FindVideoUser(&g(), 8, 2));
  EXPECT_TRUE(CGlobal_FindVideoUser(&g(), 8, 1));
  CGlobal_DelVideoUser(&g(), 7, -1);
  EXPECT_FALSE(CGlobal_FindVideoUser(&g(), 7, 3));
  CGlobal_RemoveAllVideoUser(&g());
  EXPECT_TRUE(CGlobal_VideoUsers(&g()).empty());
}

TEST_F(VideoRcv, TheGateLetsThroughOnlyWantedStreamsWithinTheLimit) {
  // Channel of sub-command 0x10: 1.
  const std::vector<uint8_t> wide = {0, 0x60, 0x01, 9, 9};   // width 352
  const std::vector<uint8_t> small = {0, 0x40, 0x01, 9, 9};  // width 320
  EXPECT_FALSE(Gate(kAttendee, 0x10, wide)) << "not wanted: dropped first";
  CGlobal_AddVideoUser(&g(), kAttendee, 1);
  g().RcvVideoMaxSizeWidth = 320;
  const std::optional<CGlobalVideoPayload> passed = Gate(kAttendee, 0x10, small);
  ASSERT_TRUE(passed);
  EXPECT_EQ(Bytes(passed->payload), small);
  EXPECT_EQ(passed->channel, 1);
  EXPECT_FALSE(Gate(kAttendee, 0x10, wide));
  EXPECT_FALSE(CGlobal_FindVideoUser(&g(), kAttendee, 1));
  EXPECT_TRUE(log_.Contains("Rcv Video Max Size limited [320 352]"));
  const std::vector<std::vector<uint8_t>> asked = {
      CGlobal_UserRelayPacket(kMe, 0x2340E00, kAttendee, LeBytes().U32(1).b),
      CGlobal_UserRelayPacket(kMe, 0x2340E06, kAttendee, LeBytes().U32s({1, 1, 0}).b)};
  EXPECT_EQ(room_.sink.Bytes(), asked);
  // Without a limit every width passes; a wanted packet too short for its
  // width is dropped only while a limit is set.
  g().RcvVideoMaxSizeWidth = 0;
  CGlobal_AddVideoUser(&g(), kAttendee, 1);
  EXPECT_TRUE(Gate(kAttendee, 0x10, wide));
  EXPECT_TRUE(Gate(kAttendee, 0x10, {0}));
  g().RcvVideoMaxSizeWidth = 320;
  EXPECT_FALSE(Gate(kAttendee, 0x10, {0, 1}));
}

TEST_F(VideoRcv, TheCombinedStreamCarriesItsChannelAndHeader) {
  CGlobal_AddVideoUser(&g(), kCombined, 0x0301);
  struct Row {
    const char* name;
    std::vector<uint8_t> data;
    std::vector<uint8_t> payload;  // empty: dropped
  };
  const Row rows[] = {
      {"short header", {3, 1, 0, 0xAA, 0xBB}, {0xAA, 0xBB}},
      {"one layout entry",
       [] {
         std::vector<uint8_t> d = {3, 1, 1, 1};
         d.insert(d.end(), 13, 0);
         d.push_back(0xCC);
         return d;
       }(),
       {0xCC}},
      {"layout entries beyond the packet", {3, 1, 1, 2, 0, 0}, {}},
      {"no room for the count", {3, 1, 1}, {}},
      {"two bytes", {3, 1}, {}},
      {"another mould", {4, 1, 0, 0xAA}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::optional<CGlobalVideoPayload> passed = Gate(kCombined, 0, r.data);
    if (r.payload.empty()) {
      EXPECT_FALSE(passed);
    } else {
      ASSERT_TRUE(passed);
      EXPECT_EQ(Bytes(passed->payload), r.payload);
      EXPECT_EQ(passed->channel, 0x0301);
    }
  }
}

// A remote video packet never leaves the core before it is decoded: the
// core's data dispatch takes it, the core binds the stream and decodes,
// and the facade is asked only for one more view and told that the
// stream started and stopped.
TEST_F(VideoRcv, APacketIsBoundAndDecodedInTheCoreWithAFacadeThatOnlyMakesViews) {
  // Key frames at 0 and 10.
  const std::vector<VideoWirePacket> stream = VideoStream::Make(reg_, 176, 144, 20, 10);
  ASSERT_EQ(stream.size(), 20u);
  ASSERT_TRUE(stream[0].key);
  ASSERT_TRUE(stream[10].key);
  g().facade = &facade_;
  Forwarded forwarded;
  CGlobal_SetTutorCallback(&g(), &Forwarded::Forward, &forwarded);

  // Not asked for: dropped before the facade hears of it.
  Dispatch(kAlice, kCGlobalChannelVideo, 0, stream[0].bytes);
  EXPECT_TRUE(facade_.Calls().empty());

  CGlobal_ViewUserVideo(&g(), kAlice, 0, true);
  // The first packet finds no remote video: the facade makes one and the
  // packet is dropped; the stream is bound from the next packet on and
  // shows from the next key frame.  Both video channels carry it.
  for (size_t i = 0; i < stream.size(); ++i) {
    Dispatch(kAlice, i < 10 ? kCGlobalChannelVideo : kCGlobalChannelVideo80, 0, stream[i].bytes);
  }
  EXPECT_EQ(facade_.Calls(), (std::vector<std::string>{"IsCanRcvNewVideo(1001,0,0)", "CreateRVideoView()",
                                                       "OnStartRcvVideo(1001,0,0)"}));
  EXPECT_TRUE(forwarded.Channels().empty()) << "no video packet reaches the forward";
  CZVVideoDecAndDisplay* o = CGlobal_RVideoAt(&g(), 0);
  ASSERT_NE(o, nullptr);
  const auto& last = stream.back().bytes;
  const int32_t seq = CZVVideoDec_GetPacketSeq(last.data(), static_cast<int32_t>(last.size()));
  ASSERT_TRUE(ZvWaitUntil([&] { return CZVVideoDec_GetLastDecodedSeq(o->decoder) == seq; }));
  ASSERT_TRUE(ZvWaitUntil([&] { return FakeRenderBook::Get().Count(&views_[0], FakeRenderOp::kPicture) >= 10; }));
  EXPECT_EQ(FakeRenderBook::Get().OpenSize(&views_[0]), std::make_pair(176, 144));

  // Other channels still go to the forward.
  Dispatch(kAlice, 8, 1, LeBytes().U32(0).b);
  EXPECT_EQ(forwarded.Channels(), std::vector<uint32_t>{8});

  CGlobal_ViewUserVideo(&g(), kAlice, 0, false);
  EXPECT_EQ(facade_.Calls().back(), "OnStopRcvVideo(1001,0,0)");
  EXPECT_FALSE(CGlobal_RVideoIsDecoding(&g(), 0));
  EXPECT_TRUE(CGlobal_VideoUsers(&g()).empty());
}

// Without a facade the core binds nothing: video goes to the tutor forward
// as every channel does.
TEST_F(VideoRcv, WithoutAFacadeVideoGoesToTheForward) {
  Forwarded forwarded;
  CGlobal_SetTutorCallback(&g(), &Forwarded::Forward, &forwarded);
  CGlobal_AddVideoUser(&g(), kAlice, 0);
  Dispatch(kAlice, kCGlobalChannelVideo, 0, {0, 0x40, 0x01, 9});
  Dispatch(kAlice, kCGlobalChannelVideo80, 0, {0, 0x40, 0x01, 9});
  EXPECT_EQ(forwarded.Channels(), (std::vector<uint32_t>{2, 80}));
  EXPECT_EQ(CGlobal_RVideoCount(&g()), 0);
}

// Refused by the application: the stream leaves the list and its sender is
// asked to stop.
TEST_F(VideoRcv, ARefusedNewStreamIsStoppedAtItsSender) {
  g().facade = &facade_;
  facade_.allow = false;
  CGlobal_AddVideoUser(&g(), kAlice, 0);
  Dispatch(kAlice, kCGlobalChannelVideo, 0, {0, 0x40, 0x01, 9});
  EXPECT_EQ(facade_.Calls(), std::vector<std::string>{"IsCanRcvNewVideo(1001,0,0)"});
  EXPECT_FALSE(CGlobal_FindVideoUser(&g(), kAlice, 0));
  EXPECT_EQ(room_.sink.Bytes(),
            (std::vector<std::vector<uint8_t>>{CGlobal_UserRelayPacket(kMe, 0x2340E00, kAlice, LeBytes().U32(0).b)}));
}

}  // namespace
