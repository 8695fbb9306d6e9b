// Video receive and display against the recording fake renderer and the
// recording sink behind the core's send door: aspect fit and rectangles,
// the remote video array's lookups, reopening on a new picture size,
// disabled and failing windows, unbinding, key-frame requests in both
// forms and recorded stream numbers, with real H.264 decoding.
#include "sdk/core/CZVVideoDecAndDisplay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreRoomFixture.h"
#include "FakeVideoRender.h"
#include "RemoteVideoCore.h"
#include "VidRegistry.h"
#include "VidTestUtil.h"
#include "VideoStreamSupport.h"
#include "ZvLogCapture.h"
#include "ZvWait.h"
#include "av_com/vidcodec/CZVVideoDec_C.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/core/CZVVideoDisplay.h"
#include "sdk/core/CZVVideoEncAndSend.h"

namespace {

// The local member's own id; the user-form key-frame request below carries it as the sender.
constexpr uint32_t kMe = 0x12345;

using Ops = std::vector<FakeRenderOp>;
// Short names for the fake renderer's recorded operations, so expected sequences read as plain
// lists.
constexpr FakeRenderOp kOpen = FakeRenderOp::kOpen;
constexpr FakeRenderOp kClose = FakeRenderOp::kClose;
constexpr FakeRenderOp kRect = FakeRenderOp::kRect;
constexpr FakeRenderOp kPicture = FakeRenderOp::kPicture;

// A room with me, a registry with the video codec and the fake renderer,
// the decoder table and the remote video array.
class RVideoFixture : public ::testing::Test {
 protected:
  // Every test starts with kMe already in the room as an attendee, which the user-form request in
  // KeyFrameRequestForms needs as its sender.
  RVideoFixture() { room_.Me(kMe, kZVUserTypeAttendee); }
  // Destroys every remote video object the test made, so no test has to clean up its own, then
  // clears any record hook a test set on this record.
  ~RVideoFixture() override {
    CGlobal_RVideoDestroyAll(&g());
    CGlobal_SetRecordHook(&g(), nullptr, nullptr);
  }

  CGlobal& g() { return room_.g(); }
  // The address of one of eight ints serves only as a view key for the fake renderer, so i must
  // stay within 0 .. 7.
  void* View(int i) { return &views_[i]; }
  // Makes a remote video object over view number view, then gives it a 640 x 480 rectangle with
  // keep aspect on; the index is returned even when creation failed (-1), after the EXPECT has
  // flagged it.
  int32_t Create(int view) {
    const int32_t index = CGlobal_RVideoCreate(&g(), &CLSID_ZVOpenGLRender, View(view), 0);
    EXPECT_GE(index, 0);
    CGlobal_RVideoSetDisplayRect(&g(), index, 1, 0, 0, 640, 480);
    return index;
  }
  // A display of its own with windows 0 .. n - 1 over views 0 .. n - 1.
  CZVVideoDisplay* Display(int n) {
    // Creating the display already makes window 0 over View(0), so the loop adds windows only from
    // 1 on, and every window, 0 included, gets the same rectangle.
    CZVVideoDisplay* d = CZVVideoDisplay_Create(&g(), CLSID_ZVOpenGLRender, View(0), 0);
    EXPECT_NE(d, nullptr);
    for (int i = 0; i < n; ++i) {
      if (i > 0) {
        EXPECT_TRUE(CZVVideoDisplay_AddWnd(d, CLSID_ZVOpenGLRender, View(i), i));
      }
      EXPECT_TRUE(ZVDisplayWnd_SetDisplayRect(d, i, 1, 0, 0, 640, 480));
    }
    return d;
  }
  // The picture numbered index is wrapped by the registry as a frame and handed to the display.
  void Show(CZVVideoDisplay* d, int w, int h, int index = 0) {
    std::vector<uint8_t> pic = vidtest::MakePicture(w, h, index);
    auto frame = reg_.Wrap(pic, w, h);
    CZVVideoDisplay_ShowPicture(d, frame.get());
  }
  // Packets go in in stream order, one receive call each.
  void Feed(int32_t index, const std::vector<VideoWirePacket>& packets) {
    for (const VideoWirePacket& p : packets) {
      CGlobal_RVideoOnRcvData(&g(), index, p.bytes.data(), static_cast<int32_t>(p.bytes.size()));
    }
  }
  // Waits until the object's decoder has taken the last of the packets.
  bool Decoded(int32_t index, const std::vector<VideoWirePacket>& packets) {
    // packets must not be empty, since its last packet's sequence number is the target.
    const auto& last = packets.back().bytes;
    const int32_t seq = CZVVideoDec_GetPacketSeq(last.data(), static_cast<int32_t>(last.size()));
    CZVVideoDecAndDisplay* o = CGlobal_RVideoAt(&g(), index);
    // Decoding runs apart from the receive call, so the test polls until the decoder's last
    // decoded sequence number reaches that of the last packet fed.
    return ZvWaitUntil([&] { return CZVVideoDec_GetLastDecodedSeq(o->decoder) == seq; });
  }
  // Only packets that went the data path count; other send paths are left out.
  std::vector<std::vector<uint8_t>> DataSent() {
    std::vector<std::vector<uint8_t>> out;
    for (const CoreSentPacket& p : room_.sink.Packets()) {
      if (p.path == CGlobalSendPath::kData) out.push_back(p.bytes);
    }
    return out;
  }

  CoreRoom room_;
  // video_ is declared after room_ and built on its record, so room_ must come first; reg_ refers
  // into video_ and so comes after it.
  RemoteVideoCore video_{room_.g()};
  VidRegistry& reg_ = video_.reg;
  // Only the addresses of these slots are used, never their values.
  int views_[8] = {};
};

TEST(VideoDisplay, AspectFit) {
  struct Row {
    const char* name;
    int32_t w, h;
    ZVDisplayRect in, out;
  };
  // Rows check a tolerance on height * 100 / width: 352 x 288 gives 81 and 400 x 300 gives 75,
  // which differ by 6 and stay; 640 x 360 gives 56, so the width shrinks to 360 * 352 / 288 = 440
  // and is centred at (640 - 440) / 2 = 100. A 640 x 360 picture in 400 x 400 gets height 225, and
  // 87 on top rounds down from 87.5.
  const Row rows[] = {
      {"CIF in 400 x 300: ratios 81 and 75 stay", 352, 288, {0, 0, 400, 300}, {0, 0, 400, 300}},
      {"CIF in 640 x 360: narrowed and centred", 352, 288, {0, 0, 640, 360}, {100, 0, 540, 360}},
      {"wide picture in a square: lowered and centred", 640, 360, {0, 0, 400, 400}, {0, 87, 400, 312}},
      {"rectangle without height", 352, 288, {10, 20, 400, 20}, {10, 20, 400, 20}},
      {"rectangle without width", 352, 288, {30, 0, 30, 300}, {30, 0, 30, 300}},
      {"ratios 75 and 72 differ by less than 10", 320, 240, {0, 0, 400, 290}, {0, 0, 400, 290}},
      {"offset rectangle keeps its offset", 352, 288, {50, 10, 690, 370}, {150, 10, 590, 370}},
  };
  // Rectangles without width or height come back unchanged, and an offset rectangle is fitted as
  // if at zero and shifted: 100 + 50 = 150.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ZVDisplayWnd_AspectFit(r.w, r.h, r.in), r.out);
  }
}

// Rectangles under 10 pixels are ignored and the old one stays in force.
TEST_F(RVideoFixture, DisplayRectangles) {
  CZVVideoDisplay* d = Display(1);
  // Sets the picture size to 352 x 288 so the first row's rectangle is fitted to it, giving 100 ..
  // 540.
  CZVVideoDisplay_Reset(d, 352, 288);
  struct Row {
    const char* name;
    uint8_t keep;
    ZVDisplayRect given;
    ZVDisplayRect stored;  // the window's
    ZVDisplayRect shown;   // the renderer's last
    uint8_t invalid;
  };
  // Rows build on one another: each rejected rectangle leaves the first row's stored and shown
  // rectangles in place and only sets invalid, while the last row, without keep aspect, is stored
  // and shown as given.
  const Row rows[] = {
      {"fitted to the picture", 1, {0, 0, 640, 360}, {0, 0, 640, 360}, {100, 0, 540, 360}, 0},
      {"5 wide: ignored", 1, {0, 0, 5, 300}, {0, 0, 640, 360}, {100, 0, 540, 360}, 1},
      {"9 high: ignored", 1, {0, 0, 300, 9}, {0, 0, 640, 360}, {100, 0, 540, 360}, 1},
      {"10 x 10 without keep aspect", 0, {0, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 10, 10}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(ZVDisplayWnd_SetDisplayRect(d, 0, r.keep, r.given.left, r.given.top, r.given.right, r.given.bottom));
    // The window list holds untyped pointers, so the entry is cast to the window type to read its
    // stored rectangle.
    auto* w = static_cast<ZVDisplayWnd*>(d->windows.GetAt(0));
    EXPECT_EQ((ZVDisplayRect{w->left, w->top, w->right, w->bottom}), r.stored);
    EXPECT_EQ(w->invalid, r.invalid);
    EXPECT_EQ(FakeRenderBook::Get().LastRect(View(0)), r.shown);
  }
  // An index past the windows made returns false.
  EXPECT_FALSE(ZVDisplayWnd_SetDisplayRect(d, 7, 1, 0, 0, 100, 100)) << "no window 7";
  CZVVideoDisplay_Destroy(d);
}

// A picture of a new size closes and reopens every window once before it
// is drawn; the same size again only draws.
TEST_F(RVideoFixture, NewPictureSizeReopensEveryWindowOnce) {
  CZVVideoDisplay* d = Display(2);
  struct Row {
    const char* name;
    int w, h;
    Ops ops;  // per view, since the previous row
  };
  const Row rows[] = {
      {"first picture opens", 320, 240, {kOpen, kRect, kPicture}},
      {"same size draws", 320, 240, {kPicture}},
      {"new size reopens", 176, 144, {kClose, kOpen, kRect, kPicture}},
  };
  // Counts each view's operations already checked, so each row compares only the operations its
  // own picture caused.
  size_t seen[2] = {0, 0};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Show(d, r.w, r.h);
    for (int v = 0; v < 2; ++v) {
      const Ops all = FakeRenderBook::Get().Ops(View(v));
      EXPECT_EQ(Ops(all.begin() + static_cast<std::ptrdiff_t>(seen[v]), all.end()), r.ops) << "view " << v;
      seen[v] = all.size();
      EXPECT_EQ(FakeRenderBook::Get().OpenSize(View(v)), std::make_pair(r.w, r.h));
    }
  }
  CZVVideoDisplay_Destroy(d);
}

// A renderer that cannot open leaves its window dark, without reopening the
// others at every picture; it is tried again at the next size.
TEST_F(RVideoFixture, FailingRendererLeavesItsWindowDark) {
  CZVVideoDisplay* d = Display(2);
  // View 1's renderer fails to open, so three pictures of one size must give one failure line, not
  // one per picture, while view 0 opens once and draws three times.
  FakeRenderBook::Get().FailOpen(View(1), true);
  ZvLogCapture log;
  for (int i = 0; i < 3; ++i) Show(d, 320, 240, i);
  EXPECT_EQ(FakeRenderBook::Get().Ops(View(0)), (Ops{kOpen, kRect, kPicture, kPicture, kPicture}));
  EXPECT_TRUE(FakeRenderBook::Get().Ops(View(1)).empty());
  size_t failures = 0;
  for (const std::string& line : log.Lines()) failures += line.find("Failed to Open Render") != std::string::npos;
  EXPECT_EQ(failures, 1u);

  // With the failure lifted, a picture of a new size is what makes view 1 try again and open.
  FakeRenderBook::Get().FailOpen(View(1), false);
  Show(d, 176, 144);
  EXPECT_EQ(FakeRenderBook::Get().Ops(View(1)), (Ops{kOpen, kRect, kPicture}));
  CZVVideoDisplay_Destroy(d);
}

// The renderer's answer 4 (monitor changed) reopens the display before the
// next picture.
TEST_F(RVideoFixture, MonitorChangeReopensBeforeTheNextPicture) {
  CZVVideoDisplay* d = Display(1);
  Show(d, 320, 240, 0);
  // Only the next picture gets the monitor-changed answer; it still counts as drawn, and the
  // picture after it is preceded by close, open and rectangle.
  FakeRenderBook::Get().AnswerPictures(View(0), kZVRenderMonitorChanged, 1);
  ZvLogCapture log;
  Show(d, 320, 240, 1);
  EXPECT_TRUE(log.Contains("Video Display ERROR_RENDERER_MON_CHG"));
  Show(d, 320, 240, 2);
  EXPECT_EQ(FakeRenderBook::Get().Ops(View(0)),
            (Ops{kOpen, kRect, kPicture, kPicture, kClose, kOpen, kRect, kPicture}));
  CZVVideoDisplay_Destroy(d);
}

TEST_F(RVideoFixture, ChannelLookup) {
  const int32_t a = Create(0), b = Create(1), c = Create(2), e = Create(3);
  // User 7 is bound on channels 16 and 20, user 8 on 32, user 9 on 36, which leaves no free view.
  ASSERT_TRUE(CGlobal_RVideoBindUser(&g(), a, 7, 16));
  ASSERT_TRUE(CGlobal_RVideoBindUser(&g(), b, 7, 20));
  ASSERT_TRUE(CGlobal_RVideoBindUser(&g(), c, 8, 32));
  ASSERT_TRUE(CGlobal_RVideoBindUser(&g(), e, 9, 36));
  struct Row {
    const char* name;
    uint32_t user;
    int32_t channel;
    int32_t index;
    int32_t channel_after;
  };
  // Per the rows, channels 0 and 4 may be found at 16 or 32 above them, while 20 is matched only
  // as itself; the channel found is written back through the pointer, and a miss leaves it
  // unchanged.
  const Row rows[] = {
      {"channel 0 finds the view on 16", 7, 0, a, 16},
      {"channel 16 itself", 7, 16, a, 16},
      {"channel 4 finds 20 by + 16", 7, 4, b, 20},
      {"channel 20 only as 20", 7, 20, b, 20},
      {"channel 0 finds 32 by + 32", 8, 0, c, 32},
      {"channel 20 never tries 36", 9, 20, -1, 20},
      {"unknown user", 99, 0, -1, 0},
      {"user 0 never names a free view", 0, 0, -1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int32_t channel = r.channel;
    EXPECT_EQ(CGlobal_RVideoFindIndex(&g(), r.user, &channel), r.index);
    EXPECT_EQ(channel, r.channel_after);
  }
  // User 7 shows on a and b; the lookup gives a.
  EXPECT_EQ(CGlobal_RVideoFindUser(&g(), 7), a);
  EXPECT_EQ(CGlobal_RVideoFindUser(&g(), 0), -1);
  EXPECT_EQ(CGlobal_RVideoFindFree(&g()), -1);
  uint32_t user = 0;
  int32_t channel = 0;
  ASSERT_TRUE(CGlobal_RVideoGetUserFromIndex(&g(), c, &user, &channel));
  EXPECT_EQ(user, 8u);
  EXPECT_EQ(channel, 32);
  // 9 is no index of an object, so the lookup fails.
  EXPECT_FALSE(CGlobal_RVideoGetUserFromIndex(&g(), 9, &user, &channel));
  // Unlike the channel lookup, this one takes the channel as given: 8 on channel 0 finds nothing.
  EXPECT_EQ(CGlobal_RVideoGetFromUser(&g(), 8, 32, 0), View(2));
  EXPECT_EQ(CGlobal_RVideoGetFromUser(&g(), 8, 0, 0), nullptr);

  // Unbinding b stops only its decoding and makes it the free view; StopAll then stops every one.
  CGlobal_RVideoUnbind(&g(), b);
  EXPECT_FALSE(CGlobal_RVideoIsDecoding(&g(), b));
  EXPECT_TRUE(CGlobal_RVideoIsDecoding(&g(), a));
  EXPECT_EQ(CGlobal_RVideoFindFree(&g()), b);
  CGlobal_RVideoStopAll(&g());
  for (int32_t i : {a, b, c, e}) EXPECT_FALSE(CGlobal_RVideoIsDecoding(&g(), i));
}

TEST_F(RVideoFixture, UserFromView) {
  const int32_t a = Create(0), b = Create(1);
  ASSERT_TRUE(CGlobal_RVideoBindUser(&g(), a, 7, 3));
  (void)b;
  struct Row {
    const char* name;
    void* view;
    uint64_t key;
  };
  int unknown = 0;
  const Row rows[] = {
      {"a bound view", View(0), uint64_t{3} << 32 | 7},
      {"an unbound view", View(1), 0},
      {"a view no object shows", &unknown, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CGlobal_RVideoGetUserFromView(&g(), r.view), r.key);
  }
  // An unbound object still keeps its view.
  EXPECT_EQ(CGlobal_RVideoGetView(&g(), b), View(1));
}

// Decoded pictures reach the view at the stream's size; a disabled window
// gets none while decoding goes on; unbinding closes the renderer and the
// next stream opens it at its own size.
TEST_F(RVideoFixture, DecodedStreamDisableAndRebind) {
  // The first 20 of the 40 packets start with a key frame; the 176 x 144 stream is a separate one
  // whose first packet is its own key frame.
  const std::vector<VideoWirePacket> whole = VideoStream::Make(reg_, 320, 240, 40);
  ASSERT_EQ(whole.size(), 40u);
  const std::vector<VideoWirePacket> big(whole.begin(), whole.begin() + 20);
  const std::vector<VideoWirePacket> small = VideoStream::Make(reg_, 176, 144, 10);
  ASSERT_TRUE(big[0].key);
  const int32_t index = Create(0);
  ASSERT_TRUE(CGlobal_RVideoBindUser(&g(), index, 5, 0));
  Feed(index, big);
  ASSERT_TRUE(Decoded(index, big));
  // One picture per packet: 20 packets fed give 20 pictures drawn.
  ASSERT_TRUE(ZvWaitUntil([&] { return FakeRenderBook::Get().Count(View(0), kPicture) == 20; }));
  EXPECT_EQ(FakeRenderBook::Get().OpenSize(View(0)), std::make_pair(320, 240));
  const std::vector<uint8_t> last = FakeRenderBook::Get().LastPicture(View(0));
  // A 320 x 240 picture in 4:2:0 is 320 * 240 * 3 / 2 = 115200 bytes.
  ASSERT_EQ(last.size(), 320u * 240 * 3 / 2);
  // The last picture shown should match source picture 19, the last of big, in content and not
  // only in size.
  const std::vector<uint8_t> source = vidtest::MakePicture(320, 240, 19);
  EXPECT_GT(vidtest::LumaPsnr(source.data(), last.data(), 320, 240), 30.0);

  // Render switch off for the whole record: the decoder still takes every packet, but the picture
  // count stays at 20.
  CGlobal_RVideoEnableRender(&g(), 0);
  const std::vector<VideoWirePacket> tail(whole.begin() + 20, whole.end());
  Feed(index, tail);
  ASSERT_TRUE(Decoded(index, tail)) << "decoding goes on";
  EXPECT_EQ(FakeRenderBook::Get().Count(View(0), kPicture), 20);
  CGlobal_RVideoEnableRender(&g(), 1);

  // Unbinding closes the renderer; rebinding to user 6 and a 176 x 144 stream opens it again at
  // that size, for two opens in all.
  CGlobal_RVideoUnbind(&g(), index);
  EXPECT_EQ(FakeRenderBook::Get().Ops(View(0)).back(), kClose);
  ASSERT_TRUE(CGlobal_RVideoBindUser(&g(), index, 6, 0));
  Feed(index, small);
  ASSERT_TRUE(Decoded(index, small));
  ASSERT_TRUE(ZvWaitUntil([&] { return FakeRenderBook::Get().OpenSize(View(0)) == std::make_pair(176, 144); }));
  EXPECT_EQ(FakeRenderBook::Get().Count(View(0), kOpen), 2);
}

TEST_F(RVideoFixture, KeyFrameRequestForms) {
  struct Row {
    const char* name;
    uint32_t user;
    int32_t channel;
    std::vector<uint8_t> packet;
  };
  // A user command from kMe to user 2 with the request word, then user 2 and channel 1 as two
  // little-endian 32-bit words, 28 bytes in all.
  const std::vector<uint8_t> to_user = [] {
    std::vector<uint8_t> p = UserCmdPacket(kMe, 2, kRVideoAskKeyFrame);
    const std::vector<uint8_t> body = LeBytes().U32s({2, 1}).b;
    p.insert(p.end(), body.begin(), body.end());
    return p;
  }();
  const Row rows[] = {
      {"to the user, 28 bytes", 2, 1, to_user},
      {"combined stream: the server form, channel high byte first", kRVideoCombinedUser, 0x0102,
       LeBytes().U32s({kRVideoAskKeyFrame, CoreRoom::kRoom}).U8(1).U8(2).b},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Cleared per row so exactly that row's packet is left to compare.
    room_.sink.Clear();
    ZvLogCapture log;
    CGlobal_RVideoAskKeyFrame(&g(), r.user, r.channel);
    EXPECT_EQ(DataSent(), (std::vector<std::vector<uint8_t>>{r.packet}));
    EXPECT_TRUE(
        log.Contains("RVideo Ask User KeyFrame[" + std::to_string(r.user) + " - " + std::to_string(r.channel) + "]"));
  }
  EXPECT_EQ(to_user.size(), 28u);
}

// Packets that never bring a key frame make the decoder ask once; the
// request goes out once, since the core clears it after sending.
TEST_F(RVideoFixture, OneRequestPerRaise) {
  const std::vector<VideoWirePacket> stream = VideoStream::Make(reg_, 176, 144, 16);
  const int32_t index = Create(0);
  ASSERT_TRUE(CGlobal_RVideoBindUser(&g(), index, 2, 1));
  room_.sink.Clear();
  // Starting at packet 1 skips the stream's key frame, so the decoder has no picture to start
  // from.
  Feed(index, std::vector<VideoWirePacket>(stream.begin() + 1, stream.end()));  // no key frame
  // Read right after Feed with no wait, so the request must have gone out within the receive
  // calls.
  const std::vector<std::vector<uint8_t>> sent = DataSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 28u);
  // The flag is cleared once the request is sent, so the later packets raise no second request.
  EXPECT_FALSE(CZVVideoDec_IsNeedKeyFrame(CGlobal_RVideoAt(&g(), index)->decoder));
}

// Recorded video packets carry the stream number view index + 1, the
// bound user and channel.
TEST_F(RVideoFixture, RecordedStreamsNumberedByViewIndex) {
  struct Recorded {
    uint32_t tag;
    int32_t stream, user, channel, length;
  };
  // Static because the hook is a lambda without captures, passed as a plain function pointer with
  // no user pointer; cleared here since a static outlives the test.
  static std::vector<Recorded> recorded;
  recorded.clear();
  CGlobal_SetRecordHook(
      &g(),
      [](int32_t op, uint32_t tag, int32_t v2, const uint8_t*, int32_t length, int32_t v3, int32_t v4, void*) {
        // Only operation 1 is recorded; the others are answered 1. v2 is the stream number, v3 the
        // user and v4 the channel.
        if (op == 1) recorded.push_back({tag, v2, v3, v4, length});
        return int32_t{1};
      },
      nullptr);
  const std::vector<VideoWirePacket> stream = VideoStream::Make(reg_, 176, 144, 1);
  // In a fresh fixture a gets index 0 and b index 1; b is bound and fed first, so recorded[0] is
  // b's with stream 1 + 1 = 2.
  const int32_t a = Create(0), b = Create(1);
  ASSERT_TRUE(CGlobal_RVideoBindUser(&g(), b, 5, 2));
  ASSERT_TRUE(CGlobal_RVideoBindUser(&g(), a, 6, 0));
  Feed(b, stream);
  Feed(a, stream);
  const auto length = static_cast<int32_t>(stream[0].bytes.size());
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].tag, CGlobal_RecordTag("VIDO"));
  EXPECT_EQ(recorded[0].tag, kVideoRecordTag);
  EXPECT_EQ((std::vector<int32_t>{recorded[0].stream, recorded[0].user, recorded[0].channel, recorded[0].length}),
            (std::vector<int32_t>{2, 5, 2, length}));
  EXPECT_EQ((std::vector<int32_t>{recorded[1].stream, recorded[1].user, recorded[1].channel}),
            (std::vector<int32_t>{1, 6, 0}));
}

TEST_F(RVideoFixture, CreationFailures) {
  ZvLogCapture log;
  // A class id with no registered component: creation returns -1, logs it and leaves the remote
  // video array empty.
  const GUID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(CGlobal_RVideoCreate(&g(), &unknown, View(0), 0), -1);
  EXPECT_TRUE(log.Contains("CZVVideoDecAndDisplay:Failed to Create Video Display!"));
  EXPECT_EQ(g().remote_videos->GetSize(), 0);
  // Without a class id: decoding only, no display.
  const int32_t index = CGlobal_RVideoCreate(&g(), nullptr, nullptr, 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(CGlobal_RVideoGetView(&g(), index), nullptr);
  // No object at index 5, and null data of length 0, must cause nothing.
  CGlobal_RVideoOnRcvData(&g(), 5, nullptr, 0);  // no object there: nothing happens
}

}  // namespace
