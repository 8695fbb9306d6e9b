// The headless view factory: what its views record, when their resize
// handler runs, and that the SDK object registers the factory's renderer
// (its own headless factory's when none is handed in).
#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "FakeVideoRender.h"
#include "ZvLogCapture.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CZVVideoDecAndDisplay.h"
#include "sdk/facade/ZVHeadlessViewFactory.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/HeadlessMainQueue.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"

namespace {

// Views returns copies of each view's recorded state, in the order the views were made. An image
// view records the name it was given. A remote video view records "ZVRView" and its index.
TEST(HeadlessViewFactory, ViewsRecordWhatTheyWouldShowInTheOrderMade) {
  ZVHeadlessViewFactory factory;
  auto screen = factory.CreateImageView("ZVScreenView");
  auto video = factory.CreateRVideoView(3);
  screen->SetFrame({10, 20, 400, 300});
  screen->SetImageRect({0, 50, 400, 200});
  auto image = std::make_shared<ZVImage>(ZVImage{2, 1, {1, 2, 3, 0, 4, 5, 6, 0}, std::nullopt});
  screen->SetImage(image);
  video->SetFrame({0, 0, 320, 240});

  const std::vector<ZVHeadlessViewState> views = factory.Views();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].name, "ZVScreenView");
  EXPECT_EQ(views[0].frame, (ZVRect{10, 20, 400, 300}));
  EXPECT_EQ(views[0].image_rect, (ZVRect{0, 50, 400, 200}));
  EXPECT_EQ(views[0].image, image);
  EXPECT_EQ(views[0].images_set, 1);
  EXPECT_EQ(views[1].name, "ZVRView");
  EXPECT_EQ(views[1].index, 3);
  EXPECT_EQ(views[1].frame, (ZVRect{0, 0, 320, 240}));
  // ViewOf finds a record by native view pointer. Any other pointer, such as the factory itself,
  // finds nothing.
  ASSERT_TRUE(factory.ViewOf(video->NativeView()).has_value());
  EXPECT_EQ(factory.ViewOf(video->NativeView())->index, 3);
  EXPECT_FALSE(factory.ViewOf(&factory).has_value());

  // Dropping the last handle marks the record not alive but keeps it in place, so the indices of
  // later records do not shift.
  video.reset();
  EXPECT_FALSE(factory.Views()[1].alive);
  EXPECT_TRUE(factory.Views()[0].alive);
}

// The handler is set after the first SetFrame, so that call is not counted. A move that keeps
// width and height does not call it, but Frame reports the new rectangle either way.
TEST(HeadlessViewFactory, ResizeHandlerRunsOnlyWhenTheSizeChanges) {
  struct Row {
    const char* name;
    ZVRect next;
    int calls;
  };
  const Row rows[] = {
      {"same frame", {0, 0, 100, 50}, 0},
      {"moved only", {5, 5, 100, 50}, 0},
      {"wider", {0, 0, 120, 50}, 1},
      {"taller", {0, 0, 100, 60}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVHeadlessViewFactory factory;
    auto view = factory.CreateImageView("ZVImageDataView");
    view->SetFrame({0, 0, 100, 50});
    int calls = 0;
    ZVRect seen;
    view->SetResizeHandler([&](const ZVRect& f) {
      ++calls;
      seen = f;
    });
    view->SetFrame(r.next);
    EXPECT_EQ(calls, r.calls);
    if (r.calls > 0) {
      EXPECT_EQ(seen, r.next);
    }
    EXPECT_EQ(view->Frame(), r.next);
  }
}

// The SDK object started on a headless queue with the view factory given.
class SDKViewFactory : public ::testing::Test {
 protected:
  // The audio settings are in place before any test calls InitSDK. TearDown puts the defaults back
  // so later tests do not inherit the file backend.
  void SetUp() override {
    ZVAudioBackendSettings audio;
    audio.kind = ZVAudioBackendKind::kFile;
    ZVSetAudioBackendSettings(audio);
  }
  void TearDown() override {
    sdk_.UnInitSDK();
    ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  }
  ZvLogCapture log_;
  TempHome home_;
  ProgramDir program_;
  HeadlessMainQueue queue_;
  ZVNotificationCenter center_;
  ZVMemorySecretStore store_;
  // Declared last, the SDK object is destroyed first, before the queue, notification center and
  // store it was handed.
  dARazaravARA sdk_;
};

TEST_F(SDKViewFactory, InitSDKRegistersTheFactorysRenderer) {
  FakeRenderBook::Get().Reset();
  ZVHeadlessViewFactory factory(FakeVideoRender::Row());
  sdk_.SetPlatform(&queue_, &center_, &store_, &factory);
  ASSERT_TRUE(sdk_.InitSDK(kZVAppTypeDesktop, nullptr));
  // Views returns the very factory handed to SetPlatform, not a copy.
  EXPECT_EQ(&sdk_.Views(), &factory);
  CGlobal* g = sdk_.Global();
  // A remote video gets its display only when the renderer class is
  // registered.
  int view_tag = 0;
  // A return of 0 means the remote video was made. Its non-null display shows the factory's
  // renderer was registered for CLSID_ZVOpenGLRender.
  ASSERT_EQ(CGlobal_RVideoCreate(g, &CLSID_ZVOpenGLRender, &view_tag, 0), 0);
  EXPECT_NE(CGlobal_RVideoAt(g, 0)->display, nullptr);
  EXPECT_FALSE(log_.Contains("no renderer component given"));
}

// SetPlatform is called without a factory, so Views must be the SDK object's own
// ZVHeadlessViewFactory. That factory's renderer still gives the remote video a display.
TEST_F(SDKViewFactory, WithoutAFactoryTheHeadlessRendererIsRegistered) {
  sdk_.SetPlatform(&queue_, &center_, &store_);
  ASSERT_TRUE(sdk_.InitSDK(kZVAppTypeDesktop, nullptr));
  EXPECT_NE(dynamic_cast<ZVHeadlessViewFactory*>(&sdk_.Views()), nullptr);
  int view_tag = 0;
  ASSERT_EQ(CGlobal_RVideoCreate(sdk_.Global(), &CLSID_ZVOpenGLRender, &view_tag, 0), 0);
  EXPECT_NE(CGlobal_RVideoAt(sdk_.Global(), 0)->display, nullptr);
  EXPECT_FALSE(log_.Contains("no renderer component given"));
}

}  // namespace
