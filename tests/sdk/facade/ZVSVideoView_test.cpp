// The camera view: every pixel format of one pattern gives the same planar
// picture, packed frames of a height off the multiple of 8 repeat their
// last rows, the throttle on an injected tick, and the view's edge cases
// inside a started SDK object (sizes into the configuration, cast and ban,
// size classes, no camera, cast and view requests that come before the
// first frame), with the core's recording send door; and the V4L2
// camera's open failure.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "CoreSendSink.h"
#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalStatusWords.h"
#include "sdk/core/CZVVideoEncAndSend.h"
#include "sdk/facade/ZVHeadlessViewFactory.h"
#include "sdk/facade/ZVSVideoView.h"
#include "sdk/facade/ZVSyntheticCameraSource.h"
#include "sdk/facade/ZVV4L2CameraSource.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/HeadlessMainQueue.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"

namespace {

constexpr uint32_t kMe = 1002;

// A view without a record: the frame path and the conversion alone.
struct BareView {
  // A view with no camera source, no core record and no main queue, so only OnFrame and the
  // conversion run. KeepConverted(true) keeps the planar result for LastConverted. The tick source
  // returns 1000, 2000, 3000 and so on, so every fed frame is well past the 40 ms starting
  // interval and the throttle never drops one.
  BareView() : view(factory.CreateImageView("ZVSVideoView"), nullptr, {0, 0, 300, 200}, nullptr, 0, nullptr) {
    view.KeepConverted(true);
    view.SetTickSource([this] { return tick += 1000; });
  }
  // The storage buffer is handed to MakeFrame and outlives the OnFrame call. The result is read
  // back through LastConverted, whose height stays 0 when the frame was dropped.
  ZVSVideoView::Converted Feed(ZVCameraFormat format, int32_t w, int32_t h) {
    std::vector<uint8_t> storage;
    view.OnFrame(ZVSyntheticCameraSource::MakeFrame(format, w, h, 3, storage));
    return view.LastConverted();
  }
  uint32_t tick = 0;
  ZVHeadlessViewFactory factory;
  ZVSVideoView view;
};

// The BGRA conversion of each size is the reference, and every other format must match it to
// within 2 per byte. All four heights are multiples of 8, so no format pads rows here and the
// heights must come out equal.
TEST(CameraView, EveryFormatGivesTheSamePlanarPicture) {
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{320, 240}, {352, 288}, {640, 480}, {176, 144}};
  const ZVCameraFormat formats[] = {ZVCameraFormat::kUYVY, ZVCameraFormat::kYUYV, ZVCameraFormat::kNV12};
  for (const Size& size : sizes) {
    // Each conversion uses a fresh BareView, so no earlier frame or tick carries over into the
    // comparison.
    BareView bgra;
    const ZVSVideoView::Converted want = bgra.Feed(ZVCameraFormat::kBGRA, size.w, size.h);
    ASSERT_EQ(want.height, size.h);
    for (ZVCameraFormat format : formats) {
      SCOPED_TRACE(::testing::Message() << size.w << "x" << size.h << " format " << static_cast<int>(format));
      BareView b;
      const ZVSVideoView::Converted got = b.Feed(format, size.w, size.h);
      ASSERT_EQ(got.width, size.w);
      ASSERT_EQ(got.height, size.h);
      int worst = 0;
      // The loop runs over the reference's length. The asserted width and height give both
      // pictures the same plane layout.
      for (size_t i = 0; i < want.planes.size(); ++i) worst = std::max(worst, std::abs(want.planes[i] - got.planes[i]));
      EXPECT_LE(worst, 2);
    }
  }
}

// The preview's picture is converted at the size the view shows it
// (aspect filled, the overflow cut off), never above the camera's.
TEST(CameraView, ThePreviewIsConvertedAtTheSizeItIsShown) {
  struct Row {
    const char* name;
    ZVRect frame;
    int32_t w, h;
  };
  // Worked case for the square row: a 320 x 240 camera filling 100 x 100 scales by max(100/320,
  // 100/240) ≈ 0.417. That gives 133.3 x 100, shown as 134 x 100 with the sides cut. In the 800 x
  // 600 row the picture stays at the camera's 320 x 240.
  const Row rows[] = {
      {"half the camera's sides", {0, 0, 160, 120}, 160, 120},
      {"square: the height fills, the sides are cut", {0, 0, 100, 100}, 134, 100},
      {"larger than the camera", {0, 0, 800, 600}, 320, 240},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVHeadlessViewFactory factory;
    HeadlessMainQueue queue;
    // With a queue given, the picture is only set when RunPending runs the posted task. Views()[0]
    // is the one view this factory made.
    ZVSVideoView view(factory.CreateImageView("ZVSVideoView"), nullptr, r.frame, nullptr, 0, &queue);
    std::vector<uint8_t> storage;
    view.OnFrame(ZVSyntheticCameraSource::MakeFrame(ZVCameraFormat::kNV12, 320, 240, 3, storage));
    queue.RunPending();
    const std::shared_ptr<const ZVImage> shown = factory.Views()[0].image;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->width, r.w);
    EXPECT_EQ(shown->height, r.h);
    // Still the pattern: red at the top left, white at the bottom left.
    const uint8_t* top_left = shown->pixels.data();
    // Four bytes per pixel: the first byte high and the second low is the red quadrant as the
    // image lays out its bytes.
    EXPECT_GT(top_left[0], 150);
    EXPECT_LT(top_left[1], 90);
    // The last row starts at (h - 1) * w * 4, which also requires rows to be exactly w * 4 bytes
    // with no padding.
    const uint8_t* bottom_left = shown->pixels.data() + static_cast<size_t>(r.h - 1) * r.w * 4;
    EXPECT_GT(bottom_left[1], 150);
    EXPECT_GT(bottom_left[2], 150);
  }
}

// An image view as the headless factory makes it, that says whether it
// paints its pictures.
class PaintingSwitch final : public IZVImagePlatformView {
 public:
  // Every call is forwarded to the wrapped headless view except PaintsPictures, which answers the
  // fixed flag. This lets one test drive the view's paint check both ways.
  PaintingSwitch(std::unique_ptr<IZVImagePlatformView> view, bool paints) : view_(std::move(view)), paints_(paints) {}
  void SetFrame(const ZVRect& frame) override { view_->SetFrame(frame); }
  ZVRect Frame() const override { return view_->Frame(); }
  void SetResizeHandler(std::function<void(const ZVRect&)> handler) override {
    view_->SetResizeHandler(std::move(handler));
  }
  void SetHidden(bool hidden) override { view_->SetHidden(hidden); }
  void* NativeView() override { return view_->NativeView(); }
  void SetImageRect(const ZVRect& rect) override { view_->SetImageRect(rect); }
  void SetImage(std::shared_ptr<const ZVImage> image) override { view_->SetImage(std::move(image)); }
  bool PaintsPictures() const override { return paints_; }

 private:
  // Owned wrapped view; its lifetime is this wrapper's.
  std::unique_ptr<IZVImagePlatformView> view_;
  bool paints_;
};

// A preview picture is made only for a view that paints it: one that never
// does gets none, and nothing goes to the main thread for it.
TEST(CameraView, APreviewIsMadeOnlyForAViewThatPaintsIt) {
  struct Row {
    const char* name;
    bool paints;
    int images;
  };
  // A painting view gets one posted task and one image. A non-painting view gets neither.
  const Row rows[] = {{"painting view", true, 1}, {"view that never paints", false, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVHeadlessViewFactory factory;
    HeadlessMainQueue queue;
    ZVSVideoView view(std::make_unique<PaintingSwitch>(factory.CreateImageView("ZVSVideoView"), r.paints), nullptr,
                      {0, 0, 160, 120}, nullptr, 0, &queue);
    std::vector<uint8_t> storage;
    view.OnFrame(ZVSyntheticCameraSource::MakeFrame(ZVCameraFormat::kNV12, 320, 240, 3, storage));
    // RunPending returns the number of tasks it ran, so zero here means nothing was posted to the
    // main thread at all.
    EXPECT_EQ(queue.RunPending(), static_cast<size_t>(r.images));
    EXPECT_EQ(factory.Views()[0].images_set, r.images);
    EXPECT_EQ(factory.Views()[0].image != nullptr, r.images != 0);
  }
}

// 474 is not a multiple of 8, so the packed formats are padded to 480 rows. Rows 474 to 479 must
// copy row 473. In the half-height chroma, 237 real rows are padded to 240, so rows 237 to 239
// must copy row 236.
TEST(CameraView, APackedFrameOffTheMultipleOf8RepeatsItsLastRows) {
  for (ZVCameraFormat format : {ZVCameraFormat::kBGRA, ZVCameraFormat::kUYVY, ZVCameraFormat::kYUYV}) {
    SCOPED_TRACE(static_cast<int>(format));
    BareView b;
    const ZVSVideoView::Converted got = b.Feed(format, 640, 474);
    ASSERT_EQ(got.height, 480);
    const size_t w = 640;
    const uint8_t* y = got.planes.data();
    for (size_t r = 474; r < 480; ++r) {
      EXPECT_EQ(std::vector<uint8_t>(y + r * w, y + (r + 1) * w), std::vector<uint8_t>(y + 473 * w, y + 474 * w));
    }
    // The first chroma plane follows the 640 x 480 luma bytes and has rows of 320 bytes.
    const uint8_t* u = y + w * 480;
    for (size_t r = 237; r < 240; ++r) {
      EXPECT_EQ(std::vector<uint8_t>(u + r * 320, u + (r + 1) * 320),
                std::vector<uint8_t>(u + 236 * 320, u + 237 * 320));
    }
  }
  BareView nv12;
  EXPECT_EQ(nv12.Feed(ZVCameraFormat::kNV12, 640, 474).height, 474) << "the two-plane format keeps its height";
}

// Two kOther frames in a row log one line. The NV12 frame between them resets that state, so the
// last kOther logs again, which makes two lines. After only dropped frames there is no converted
// picture, so the height is 0.
TEST(CameraView, AnUnknownFormatIsDroppedWithOneLinePerChange) {
  ZvLogCapture log;
  BareView b;
  b.Feed(ZVCameraFormat::kOther, 64, 48);
  b.Feed(ZVCameraFormat::kOther, 64, 48);
  EXPECT_EQ(b.view.LastConverted().height, 0);
  b.Feed(ZVCameraFormat::kNV12, 64, 48);
  b.Feed(ZVCameraFormat::kOther, 64, 48);
  size_t lines = 0;
  for (const std::string& l : log.Lines()) lines += l.find("format other dropped") != std::string::npos ? 1 : 0;
  EXPECT_EQ(lines, 2u);
}

TEST(CameraView, AFrameWithShortRowsIsDroppedNotOverread) {
  struct Row {
    const char* name;
    ZVCameraFormat format;
    std::function<void(ZVCameraFrame&)> spoil;
  };
  // Each spoiler lowers a declared stride or row count below what width and height need. The
  // storage is still full size, so the drop must come from checking the declared values.
  const Row rows[] = {
      {"BGRA rows shorter than width x 4", ZVCameraFormat::kBGRA, [](ZVCameraFrame& f) { f.row_bytes[0] -= 4; }},
      {"YUYV with too few rows", ZVCameraFormat::kYUYV, [](ZVCameraFrame& f) { f.plane_rows[0] -= 1; }},
      {"NV12 chroma rows too short", ZVCameraFormat::kNV12, [](ZVCameraFrame& f) { f.row_bytes[1] -= 2; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    BareView b;
    std::vector<uint8_t> storage;
    ZVCameraFrame f = ZVSyntheticCameraSource::MakeFrame(r.format, 64, 48, 0, storage);
    r.spoil(f);
    b.view.OnFrame(f);
    EXPECT_EQ(b.view.LastConverted().height, 0);
    EXPECT_TRUE(log.Contains("Video frame 64x48 with short rows dropped"));
  }
}

// No tick source beyond the test's clock and no queue, so only the throttle decides. From the
// steps: 1000 is taken, 1020 and 1039 are dropped, and 1040, exactly 40 later, is taken. Then 1079
// is dropped and 1080 is taken. A frame is taken once 40 ms have passed since the last one taken.
TEST(CameraView, TheThrottleDropsFramesCloserThanTheInterval) {
  ZVHeadlessViewFactory factory;
  ZVSVideoView view(factory.CreateImageView("ZVSVideoView"), nullptr, {}, nullptr, 0, nullptr);
  uint32_t now = 0;
  view.SetTickSource([&] { return now; });
  ASSERT_EQ(view.IntervalTime(), 40);  // 25 frames a second at start
  std::vector<uint8_t> storage;
  const ZVCameraFrame f = ZVSyntheticCameraSource::MakeFrame(ZVCameraFormat::kNV12, 32, 16, 0, storage);
  struct Step {
    uint32_t at;
    uint64_t taken;
  };
  const Step steps[] = {{1000, 1}, {1020, 1}, {1039, 1}, {1040, 2}, {1079, 2}, {1080, 3}};
  for (const Step& s : steps) {
    now = s.at;
    view.OnFrame(f);
    EXPECT_EQ(view.FramesTaken(), s.taken) << "at " << s.at;
  }
}

// Open fails on the missing node, Start then fails too and nothing runs. Across both calls the
// path appears in exactly one log line.
TEST(V4L2Camera, AMissingDeviceNodeFailsWithOneLine) {
  ZvLogCapture log;
  ZVV4L2CameraSource camera("/dev/zv-no-such-camera");
  EXPECT_FALSE(camera.Open(640, 480, 15));
  EXPECT_FALSE(camera.Start([](const ZVCameraFrame&) {}));
  EXPECT_FALSE(camera.IsRunning());
  size_t lines = 0;
  for (const std::string& l : log.Lines()) lines += l.find("/dev/zv-no-such-camera") != std::string::npos ? 1 : 0;
  EXPECT_EQ(lines, 1u);
}

// ---------------------------------------------------------------- in the SDK object

class SDKCamera : public ::testing::Test {
 protected:
  // The file audio backend keeps the SDK off any sound device. SetPlatform must come before
  // InitSDK. The session lock is held while writing MyUserInfo, and the recording sink is created
  // only once the core record exists.
  void SetUp() override {
    ZVAudioBackendSettings audio;
    audio.kind = ZVAudioBackendKind::kFile;
    ZVSetAudioBackendSettings(audio);
    // The maker runs when the SDK makes its camera. It records the source in source_ and reads
    // devices_ at that moment, so a test must set devices_ before SVideoCreate.
    views_.SetCameraMaker([this] {
      auto source = std::make_unique<ZVSyntheticCameraSource>();
      source_ = source.get();
      source_->SetDeviceCount(devices_);
      return source;
    });
    sdk_.SetPlatform(&queue_, &center_, &store_, &views_);
    ASSERT_TRUE(sdk_.InitSDK(kZVAppTypeDesktop, nullptr));
    g_ = sdk_.Global();
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
      g_->status->MyUserInfo.dwUserID = kMe;
    }
    sink_ = std::make_unique<CoreRecordingSink>(g_);
  }
  void TearDown() override {
    // The encoder's thread may be sending until the SDK shuts down.
    if (sink_) sink_->Detach();
    sdk_.UnInitSDK();
    sink_.reset();
    // The audio backend settings go back to their defaults, so later tests start from them.
    ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  }
  // The sink is cleared before and after, so the result holds only what fn sent and nothing leaks
  // into the next capture.
  std::vector<std::vector<uint8_t>> SentBy(const std::function<void()>& fn) {
    sink_->Clear();
    fn();
    auto out = sink_->Bytes();
    sink_->Clear();
    return out;
  }
  // Has the core send one status packet for kMe and returns it as the expected bytes. The result
  // is empty if nothing was sent.
  std::vector<uint8_t> StatusPacket(uint32_t bit, uint8_t set) {
    const auto p = SentBy([&] { CGlobal_SetUserStatus(g_, kMe, bit, set); });
    return p.empty() ? std::vector<uint8_t>{} : p[0];
  }
  static bool Has(const std::vector<std::vector<uint8_t>>& sent, const std::vector<uint8_t>& p) {
    return std::find(sent.begin(), sent.end(), p) != sent.end();
  }
  // The sender's viewers with the size each asked for.
  static std::vector<std::pair<uint32_t, uint32_t>> Viewers(CZVVideoEncAndSend* sender) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    std::scoped_lock lock(sender->viewer_lock);
    for (int i = 0; i < sender->viewer_ids.GetSize(); ++i) {
      out.emplace_back(sender->viewer_ids.GetAt(i), sender->viewer_sizes.GetAt(i));
    }
    return out;
  }
  // The size the sender's encoder was opened with (0 x 0: not open).
  static std::pair<int32_t, int32_t> EncoderSize(CZVVideoEncAndSend* sender) {
    std::scoped_lock lock(sender->encoder_lock);
    return {sender->open_width, sender->open_height};
  }
  void Frame(ZVSVideoView* view, int32_t w, int32_t h) {
    std::vector<uint8_t> storage;
    view->OnFrame(ZVSyntheticCameraSource::MakeFrame(ZVCameraFormat::kNV12, w, h, 0, storage));
  }

  ZvLogCapture log_;
  TempHome home_;
  ProgramDir program_;
  HeadlessMainQueue queue_;
  ZVNotificationCenter center_;
  ZVMemorySecretStore store_;
  ZVHeadlessViewFactory views_;
  int32_t devices_ = 1;
  ZVSyntheticCameraSource* source_ = nullptr;
  dARazaravARA sdk_;
  CGlobal* g_ = nullptr;
  std::unique_ptr<CoreRecordingSink> sink_;
};

// A cast started before any frame is only marked pending and returns false. A stop before the
// frame clears that mark, so the first frame sets the configured size but starts no encoding. Once
// a frame exists, start and stop send the ST_VIDEOCAST status packets.
TEST_F(SDKCamera, TheFirstFrameSetsTheSizeAndACastStoppedBeforeItStaysOff) {
  ZVSVideoView* view = sdk_.SVideoCreate();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(sdk_.SVideoCreate(), view) << "made once";
  // The camera view is made with a 300 x 200 frame.
  EXPECT_EQ(views_.Views().back().frame, (ZVRect{0, 0, 300, 200}));
  EXPECT_FALSE(sdk_.StartCastVideo(true, 0)) << "no frame yet: waiting, not casting";
  EXPECT_FALSE(sdk_.IsCastVideo(0));
  EXPECT_TRUE(view->PendingCast());
  EXPECT_FALSE(sdk_.StartCastVideo(false, 0));
  EXPECT_FALSE(view->PendingCast()) << "the stop drops the waiting start";
  Frame(view, 640, 480);
  EXPECT_EQ(g_->video_config.size.cx, 640);
  EXPECT_EQ(g_->video_config.size.cy, 480);
  EXPECT_FALSE(view->IsCapture()) << "not encoding while not cast";
  std::vector<std::vector<uint8_t>> sent;
  bool cast = false;
  sent = SentBy([&] { cast = sdk_.StartCastVideo(true, 0); });
  EXPECT_TRUE(cast);
  EXPECT_TRUE(sdk_.IsCastVideo(0));
  EXPECT_TRUE(Has(sent, StatusPacket(ST_VIDEOCAST, 1)));
  sent = SentBy([&] { cast = sdk_.StartCastVideo(false, 0); });
  EXPECT_FALSE(cast);
  EXPECT_TRUE(Has(sent, StatusPacket(ST_VIDEOCAST, 0)));
}

// The ban is written straight into the configuration. The quality change through ConfigAVParam is
// the call after which the view must stop capturing and send the camera bit cleared. Later starts
// fail while the ban holds.
TEST_F(SDKCamera, ABanStopsTheCastAndClearsTheCameraBit) {
  ZVSVideoView* view = sdk_.SVideoCreate();
  Frame(view, 320, 240);
  ASSERT_TRUE(sdk_.StartCastVideo(true, 0));
  g_->video_config.ban_view = 1;
  SZVAVParam p;
  p.dwMask = kZVAVVideoQuality;
  p.nVideoQuality = 50;
  const auto sent = SentBy([&] { sdk_.ConfigAVParam(&p, true); });
  EXPECT_FALSE(view->IsCapture());
  EXPECT_TRUE(Has(sent, StatusPacket(ST_CAMERA, 0)));
  EXPECT_FALSE(sdk_.StartCastVideo(true, 0)) << "no cast while banned";
}

// A width of 704 falls in class 1 and opens the source at 640. Setting 640 stays in the same class
// and must not reopen. With only 352 x 288 offered, class 2 falls back to 352.
TEST_F(SDKCamera, SizeClassesFollowTheWidth) {
  ZVSVideoView* view = sdk_.SVideoCreate();
  ASSERT_NE(source_, nullptr);
  view->SetVideoSize(704);
  EXPECT_EQ(view->VideoSizeClass(), 1);
  EXPECT_EQ(source_->OpenWidth(), 640);
  const int opens = source_->Opens();
  view->SetVideoSize(640);
  EXPECT_EQ(source_->Opens(), opens) << "same class: nothing changes";
  source_->SetSizes({{352, 288}});
  view->SetVideoSize(1280);
  EXPECT_EQ(view->VideoSizeClass(), 2);
  EXPECT_EQ(source_->OpenWidth(), 352) << "neither 1280x720, 640x480 nor 320x240 offered";
}

TEST_F(SDKCamera, ARateFromTheSettingsSetsTheThrottle) {
  ZVSVideoView* view = sdk_.SVideoCreate();
  SZVAVParam p;
  p.dwMask = kZVAVVideoFPS;
  p.nVideoFPS = 10;
  sdk_.ConfigAVParam(&p, true);
  // 10 frames a second gives 1000 / 10 = 100 ms between taken frames.
  EXPECT_EQ(view->IntervalTime(), 100);
}

// devices_ is set before SVideoCreate, so the source is made with no device and the preview never
// starts.
TEST_F(SDKCamera, NoCameraNoSession) {
  devices_ = 0;
  ZVSVideoView* view = sdk_.SVideoCreate();
  sdk_.SVideoPreview(true);
  EXPECT_FALSE(view->IsPreview());
  EXPECT_FALSE(sdk_.SVideoIsPreview());
  EXPECT_TRUE(log_.Contains("Video setupCaptureSession: no camera"));
}

// The configured width of 300 picks the 320 preset. Frames come from the source's own thread, and
// the view sets images only through the main queue, so the test runs the queue until one appears,
// for up to 15 s.
TEST_F(SDKCamera, ThePreviewRunsTheSourceAndAnnouncesTheCamera) {
  ZVSVideoView* view = sdk_.SVideoCreate();
  g_->video_config.size.cx = 300;
  const auto sent = SentBy([&] { sdk_.SVideoPreview(true); });
  EXPECT_TRUE(view->IsPreview());
  EXPECT_TRUE(sdk_.SVideoIsPreview());
  EXPECT_EQ(source_->OpenWidth(), 320) << "configured width 300: the small preset";
  EXPECT_TRUE(Has(sent, StatusPacket(ST_CAMERA, 1)));
  // Frames reach the view; the newest is shown on the main queue.
  ASSERT_TRUE(queue_.RunUntil([&] { return views_.Views().back().images_set > 0; }, std::chrono::milliseconds(15000)));
  EXPECT_EQ(view->Width(), 320);
  sdk_.SVideoPreview(false);
  EXPECT_FALSE(view->IsPreview());
  sdk_.StopAll();
  EXPECT_FALSE(view->IsCapture());
}

// The command goes through the main queue, so RunPending is needed before the capture state
// changes. A frame is fed first so the start is not left pending.
TEST_F(SDKCamera, TheCastCommandStartsAndStopsMyCamera) {
  ZVSVideoView* view = sdk_.SVideoCreate();
  Frame(view, 320, 240);
  sdk_.PostMessageAndNotify(kZVMsgStartVideo, 0, 1);
  queue_.RunPending();
  EXPECT_TRUE(view->IsCapture());
  sdk_.PostMessageAndNotify(kZVMsgStartVideo, 0, 0);
  queue_.RunPending();
  EXPECT_FALSE(view->IsCapture());
}

// Requests that come before the camera's first frame (a member asks for my
// camera milliseconds after I started it) wait for that frame, and an end
// or a stop that comes first cancels them.
TEST_F(SDKCamera, RequestsBeforeTheFirstFrameAreCarriedOutAtIt) {
  // Each row gets a fresh view with no queue and a tick fixed at 0. Its requests run before any
  // frame, then one 640 x 480 frame must carry them out. Afterwards nothing may be pending, and an
  // encoder that runs must be open at the frame's size.
  constexpr uint32_t kAnn = 2001, kBen = 2002;
  struct Row {
    const char* name;
    std::function<void(ZVSVideoView*)> before;
    bool capturing;                                      // after the first frame
    std::vector<std::pair<uint32_t, uint32_t>> viewers;  // id, asked height << 16 | width
    bool cast_bit;                                       // my video bit sent at the first frame
  };
  const Row rows[] = {
      {"a view request",
       [](ZVSVideoView* v) { EXPECT_TRUE(v->UserViewVideo(kAnn, 176, 144)) << "accepted, waiting"; },
       true,
       {{kAnn, 144u << 16 | 176}},
       false},
      {"a second request of the same member updates his size",
       [](ZVSVideoView* v) {
         EXPECT_TRUE(v->UserViewVideo(kAnn, 176, 144));
         EXPECT_TRUE(v->UserViewVideo(kAnn, 320, 240));
       },
       true,
       {{kAnn, 240u << 16 | 320}},
       false},
      {"a view request, then its end",
       [](ZVSVideoView* v) {
         EXPECT_TRUE(v->UserViewVideo(kAnn, 0, 0));
         v->UserEndViewVideo(kAnn);
       },
       false,
       {},
       false},
      {"two requests, one ends",
       [](ZVSVideoView* v) {
         EXPECT_TRUE(v->UserViewVideo(kAnn, 0, 0));
         EXPECT_TRUE(v->UserViewVideo(kBen, 0, 0));
         v->UserEndViewVideo(kAnn);
       },
       true,
       {{kBen, 0}},
       false},
      {"two requests, everybody ends",
       [](ZVSVideoView* v) {
         EXPECT_TRUE(v->UserViewVideo(kAnn, 0, 0));
         EXPECT_TRUE(v->UserViewVideo(kBen, 0, 0));
         // As this row uses it, the all-ones id ends every waiting request.
         v->UserEndViewVideo(0xFFFFFFFFu);
       },
       false,
       {},
       false},
      {"a cast start", [](ZVSVideoView* v) { EXPECT_TRUE(v->startCapture()); }, true, {}, true},
      {"a cast start, then a stop",
       [](ZVSVideoView* v) {
         EXPECT_TRUE(v->startCapture());
         v->stopCapture();
       },
       false,
       {},
       false},
      {"a cast start and a view request",
       [](ZVSVideoView* v) {
         EXPECT_TRUE(v->UserViewVideo(kAnn, 176, 144));
         EXPECT_TRUE(v->startCapture());
       },
       true,
       {{kAnn, 144u << 16 | 176}},
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The view is built directly on the core record, outside the SDK object, and Shutdown ends it
    // at the end of each row.
    ZVSVideoView view(views_.CreateImageView("ZVSVideoView"), nullptr, {}, g_, 0, nullptr);
    view.SetTickSource([] { return 0u; });
    r.before(&view);
    EXPECT_FALSE(view.IsCapture()) << "nothing runs before the first frame";
    EXPECT_TRUE(Viewers(view.Sender()).empty());
    const auto sent = SentBy([&] { Frame(&view, 640, 480); });
    EXPECT_EQ(view.IsCapture(), r.capturing);
    EXPECT_EQ(Viewers(view.Sender()), r.viewers);
    EXPECT_EQ(view.PendingViewers(), 0u);
    EXPECT_FALSE(view.PendingCast());
    EXPECT_EQ(Has(sent, StatusPacket(ST_VIDEOCAST, 1)), r.cast_bit);
    if (r.capturing) {
      EXPECT_EQ(EncoderSize(view.Sender()), std::make_pair(640, 480)) << "opened at the frame's size";
    }
    view.Shutdown();
  }
}

// A message with a member's id is relayed as his view request. Before any frame it only waits as a
// pending viewer. The 320 x 240 frame then starts capture with him as the viewer, with size 0
// since he asked none, and opens the encoder at 320 x 240.
TEST_F(SDKCamera, AMemberAskingBeforeTheFirstFrameIsServedThroughTheSdkObject) {
  constexpr uint32_t kAnn = 2001;
  ZVSVideoView* view = sdk_.SVideoCreate();
  // His request, as the room relays it, and my own cast command.
  sdk_.PostMessageAndNotify(kZVMsgStartVideo, kAnn, 1);
  queue_.RunPending();
  EXPECT_FALSE(view->IsCapture());
  EXPECT_EQ(view->PendingViewers(), 1u);
  Frame(view, 320, 240);
  EXPECT_TRUE(view->IsCapture());
  EXPECT_EQ(Viewers(view->Sender()), (std::vector<std::pair<uint32_t, uint32_t>>{{kAnn, 0}}));
  EXPECT_EQ(EncoderSize(view->Sender()), std::make_pair(320, 240));
}

// Requests accepted before the ban are still dropped at the first frame, with a log line. A
// request made while banned is refused at once rather than made to wait.
TEST_F(SDKCamera, ABanBeforeTheFirstFrameHoldsForWaitingRequests) {
  ZVSVideoView* view = sdk_.SVideoCreate();
  EXPECT_TRUE(view->UserViewVideo(2001, 0, 0));
  EXPECT_TRUE(view->startCapture());
  g_->video_config.ban_view = 1;
  EXPECT_FALSE(view->UserViewVideo(2002, 0, 0)) << "no waiting while banned";
  const auto sent = SentBy([&] { Frame(view, 320, 240); });
  EXPECT_FALSE(view->IsCapture());
  EXPECT_TRUE(Viewers(view->Sender()).empty());
  EXPECT_FALSE(Has(sent, StatusPacket(ST_VIDEOCAST, 1)));
  EXPECT_TRUE(log_.Contains("dropped (banned)"));
}

// The camera's own capture thread delivers the first frame while a member's
// request comes from another thread: whichever is first, he is served.
TEST_F(SDKCamera, ARequestRacingTheFirstFrameOnTheCaptureThreadIsServed) {
  constexpr uint32_t kAnn = 2001;
  ZVSVideoView* view = sdk_.SVideoCreate();
  g_->video_config.size.cx = 320;
  sdk_.SVideoPreview(true);
  ASSERT_TRUE(view->IsPreview());
  EXPECT_TRUE(view->UserViewVideo(kAnn, 0, 0));
  ASSERT_TRUE(queue_.RunUntil([&] { return view->IsCapture(); }, std::chrono::milliseconds(15000)));
  EXPECT_EQ(Viewers(view->Sender()), (std::vector<std::pair<uint32_t, uint32_t>>{{kAnn, 0}}));
  EXPECT_EQ(EncoderSize(view->Sender()), std::make_pair(320, 240));
  sdk_.SVideoPreview(false);
}

}  // namespace
