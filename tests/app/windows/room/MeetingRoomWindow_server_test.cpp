// The meeting room window with the real SDK object on the local meeting
// server, its views Qt widgets and its camera the synthetic pattern: Alice
// joins the Lobby through the room-join window, the room window opens and
// frame 0 shows her preview; Bob, a headless member in a child process,
// previews his synthetic camera, Alice asks to view him and his picture
// appears in frame 1.  After she leaves and joins again, a second room
// window shows both with the same views.  The whiteboard lies over the
// screen view: whichever data came last is the one shown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CoreTestSupport.h"
#include "ZvChildProcess.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "ZvTempDir.h"
#include "app/AppContext.h"
#include "app/AppDelegate.h"
#include "app/AppEvents.h"
#include "app/SdkSeams.h"
#include "app/AppWindows.h"
#include "app/JoinService.h"
#include "app/WindowFactory.h"
#include "app/ZVLogViewController.h"
#include "app/windows/room/BigVideoView.h"
#include "app/windows/room/MeetingRoomWindow.h"
#include "app/windows/room/SmallFrame.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/vidcodec/CZVScreenDec_C.h"
#include "av_com/video/qt/OpenGLShadeView.h"
#include "sdk/core/CGlobalBoardReader.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/ZVLoginString.h"
#include "sdk/facade/CMsgObj.h"
#include "sdk/facade/ZVSyntheticCameraSource.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/facade/qt/ZVQtViewFactory.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"
#include "sdk/platform/qt/QtMainQueue.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kLobby = 101;
constexpr uint32_t kBob = 1002;
constexpr int kWaitMs = 60000;
// How far a shown colour may be from the pattern's after coding, scaling
// and the trip through 4:2:0.
constexpr int kColourSlack = 60;

// The application's Qt views with the synthetic camera in place of the
// device this machine lacks.
class QtViewsWithPattern final : public IZVViewFactory {
 public:
  std::unique_ptr<IZVImagePlatformView> CreateImageView(const char* name) override { return qt_.CreateImageView(name); }
  std::unique_ptr<IZVPlatformView> CreateRVideoView(int32_t index) override { return qt_.CreateRVideoView(index); }
  ZVComBuiltInProvider RendererComponent() override { return qt_.RendererComponent(); }
  std::unique_ptr<IZVCameraSource> CreateCameraSource() override { return std::make_unique<ZVSyntheticCameraSource>(); }
  std::unique_ptr<ZVEWBGraphsOverlay> CreateEWBGraphsView(IZVImagePlatformView& image_view, CGlobal* global) override {
    return qt_.CreateEWBGraphsView(image_view, global);
  }
  std::shared_ptr<const ZVImage> LoadImageFile(const std::string& path) override { return qt_.LoadImageFile(path); }

 private:
  ZVQtViewFactory qt_;
};

// Whether the picture shows the pattern's four quadrants (red, green,
// blue, white from the top left, clockwise) at their centres.
bool ShowsPattern(const QImage& image) {
  if (image.isNull() || image.width() < 8 || image.height() < 8) return false;
  const int w = image.width();
  const int h = image.height();
  struct Point {
    int x, y;
  };
  // The quadrants are flat.  The moving stripe (a sixteenth of the width
  // wide, an eighth further each frame) covers the quadrants' centres on
  // some frames but never these columns, so any frame of the pattern
  // passes, whichever happens to be on screen.
  const int left = 11 * w / 32;
  const int right = 27 * w / 32;
  for (const Point p : {Point{left, h / 4}, Point{right, h / 4}, Point{right, 3 * h / 4}, Point{left, 3 * h / 4}}) {
    uint8_t rgb[3];
    ZVSyntheticCameraSource::PatternRGB(p.x * 640 / w, p.y * 480 / h, 640, 480, 0, rgb);
    const QColor c = image.pixelColor(p.x, p.y);
    if (std::abs(c.red() - rgb[0]) > kColourSlack || std::abs(c.green() - rgb[1]) > kColourSlack ||
        std::abs(c.blue() - rgb[2]) > kColourSlack) {
      return false;
    }
  }
  return true;
}

class RoomWindowOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{}));
    ZVAudioBackendSettings audio;
    audio.kind = ZVAudioBackendKind::kFile;
    ZVSetAudioBackendSettings(audio);
    for (const std::string& config : {home_.ConfigDir(), bob_home_.Sub(".config/zvmeeting") + "/"}) {
      std::filesystem::create_directories(config);
      chmod(config.c_str(), 0700);
      WriteFile(config + "netcfg.dat", "[NETWORK]\nServerUTF8=1\nHttpTunnel=0\nMD5Pass=1\nRemberPass=0\n");
    }
    sdk_.SetPlatform(&queue_, &center_, &store_, &views_);
    context_.sdk = &seam_;
    context_.events = &events_;
    context_.windows = &windows_;
    context_.join = std::make_unique<JoinService>(seam_);
    AppContext::install(&context_);
    app_delegate_.applicationDidFinishLaunching();
    ASSERT_TRUE(ZVLogViewController::getCurrentMeetingSDK().isHidden());
    ASSERT_TRUE(sdk_.IsInited());
  }
  void TearDown() override {
    if (HasFailure()) {
      const auto lines = log_.Lines();
      std::string tail;
      for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
      ADD_FAILURE() << "last log lines:\n" << tail;
      if (bob_) {
        (void)bob_->WaitFor("\x01", nullptr, 500);
        const std::string out = bob_->Output();
        ADD_FAILURE() << "Bob's last lines:\n" << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
      }
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bob_.reset();
    sdk_.UnInitSDK();
    context_.sharedMeetingController.reset();
    AppContext::install(nullptr);
    server_.Stop();
    ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  }

  // Alice's join as the main window makes it: the room-join window on
  // screen, then the login; the room window it opens, on screen.
  MeetingRoomWindow* Join() {
    auto* join = qobject_cast<ZVLogViewController*>(windows_.login(LoginHandOver{}));
    if (join == nullptr) return nullptr;
    join->show();
    ZVLoginString login;
    login.Add("SrvIP", "127.0.0.1").Add("SrvTCPPort", server_.MasterPort()).Add("UserName", "alice");
    login.Add("Password", "alice123").Add("WantMemberlist", 1).Add("MultiPort", 0).Add("RoomID", kLobby);
    if (!seam_.LoginServer(login.Text())) return nullptr;
    MeetingRoomWindow* room = nullptr;
    (void)QTest::qWaitFor(
        [&] {
          for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* r = qobject_cast<MeetingRoomWindow*>(w); r != nullptr && r->isVisible()) room = r;
          }
          return room != nullptr;
        },
        kWaitMs);
    if (room == nullptr || !QTest::qWaitForWindowExposed(room, kWaitMs)) return nullptr;
    return room;
  }
  // Bob in the Lobby, previewing his camera.
  bool StartBob() {
    bob_ = std::make_unique<ZvChildProcess>(
        std::string(ZV_BUILD_DIR) + "/tests/app/windows/room/zv_room_member",
        std::vector<std::string>{"--port", std::to_string(server_.MasterPort()), "--user", "bob", "--password",
                                 "bob123", "--room", std::to_string(kLobby), "--program-dir", program_.Dir()},
        std::map<std::string, std::optional<std::string>>{
            {"HOME", bob_home_.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}});
    return bob_->Started() && bob_->WaitFor("ready " + std::to_string(kBob), nullptr, kWaitMs);
  }
  // The picture frame 1 shows: the renderer's view inside the remote view.
  static bool FrameShowsPattern(MeetingRoomWindow& room, int n) {
    QWidget* view = ZVFirstChildWidget(room.subVedioView(n));
    if (view == nullptr) return false;
    OpenGLShadeView* shade = OpenGLShadeView::FindIn(*view);
    if (shade == nullptr || !shade->isValid() || shade->PicturesShown() < 3) return false;
    return ShowsPattern(shade->GrabPicture());
  }
  // Alice's preview in frame 0.
  static bool PreviewShowsPattern(MeetingRoomWindow& room) {
    QWidget* camera = ZVFirstChildWidget(room.subVedioView(0));
    return camera != nullptr && ShowsPattern(camera->grab().toImage());
  }

  ZvLogCapture log_;
  TempHome home_;
  ProgramDir program_;
  ZvTempDir bob_home_;
  ZVMeetingServer server_;
  QtMainQueue queue_;
  ZVNotificationCenter center_;
  ZVMemorySecretStore store_;
  QtViewsWithPattern views_;
  dARazaravARA sdk_;
  SdkSeam seam_{sdk_};
  AppEvents events_;
  WindowFactory windows_ = AppWindows();
  AppContext context_;
  // The SDK delegate of the whole run, as the application has it.
  AppDelegate app_delegate_{context_, AboutSettings{}};
  std::unique_ptr<ZvChildProcess> bob_;
};

TEST_F(RoomWindowOnServer, ThePreviewAndAMembersVideoShowInTheFrames) {
  QPointer<MeetingRoomWindow> room = Join();
  ASSERT_TRUE(room);
  EXPECT_EQ(room->windowTitle(), "Lobby");
  ASSERT_TRUE(QTest::qWaitFor([&] { return PreviewShowsPattern(*room); }, kWaitMs)) << "Alice's preview in frame 0";

  ASSERT_TRUE(StartBob());
  ASSERT_TRUE(QTest::qWaitFor([&] { return sdk_.GetUserInfo(kBob).has_value(); }, kWaitMs));
  EXPECT_TRUE(sdk_.ViewUserVideo(kBob, 0, true));
  const bool shown = QTest::qWaitFor([&] { return FrameShowsPattern(*room, 1); }, kWaitMs);
  ZvSaveScreenshot(*room, "room_window_on_server_first");
  ASSERT_TRUE(shown) << "Bob's picture in frame 1";
  QWidget* bobs_view = ZVFirstChildWidget(room->subVedioView(1));

  // A swap brings Bob into the big view, paging moves him on.
  QTest::mouseClick(room->subVedioView(1), Qt::LeftButton);
  EXPECT_EQ(ZVFirstChildWidget(room->bigVedioView()), bobs_view);
  QTest::mouseClick(room->subVedioView(1), Qt::LeftButton);
  EXPECT_EQ(ZVFirstChildWidget(room->subVedioView(1)), bobs_view);

  // Alice leaves and joins again: a second room window with the same views.
  room->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(room);
  seam_.LogoutServer();
  room = Join();
  ASSERT_TRUE(room);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sdk_.GetUserInfo(kBob).has_value(); }, kWaitMs));
  EXPECT_TRUE(sdk_.ViewUserVideo(kBob, 0, true));
  const bool again =
      QTest::qWaitFor([&] { return FrameShowsPattern(*room, 1) && PreviewShowsPattern(*room); }, kWaitMs);
  ZvSaveScreenshot(*room, "room_window_on_server_second");
  EXPECT_TRUE(again) << "the preview in frame 0 and Bob's picture in frame 1 again";
  EXPECT_EQ(ZVFirstChildWidget(room->subVedioView(1)), bobs_view);
}

// The whiteboard strokes of the room window: a diagonal drag through known
// points of the drawing overlay, as a user's pointer makes it, leaves graphs
// whose page points are the pointer's points at the page's scale (on the
// plain paper the room shows while no document is open), and the pixels
// under the pointer's points take the pen's colour; the same at another
// window size.
TEST_F(RoomWindowOnServer, AWhiteboardStrokePassesThroughThePointsThePointerPassed) {
  QPointer<MeetingRoomWindow> room = Join();
  ASSERT_TRUE(room);
  for (const QSize size : {QSize(0, 0), QSize(1200, 860)}) {
    SCOPED_TRACE(size.width());
    if (!size.isEmpty()) {
      room->resize(size);
      QTest::qWait(200);
    }
    sdk_.EWBFlushAll();
    auto* overlay = room->findChild<QWidget*>(QStringLiteral("ZVEWBGraphsView"));
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(overlay->isVisible());
    std::vector<QPoint> path;
    for (int i = 0; i <= 12; ++i) path.emplace_back(60 + 15 * i, 40 + 10 * i);
    QTest::mousePress(overlay, Qt::LeftButton, {}, path.front());
    for (size_t i = 1; i < path.size(); ++i) {
      QMouseEvent move(QEvent::MouseMove, QPointF(path[i]), overlay->mapToGlobal(QPointF(path[i])), Qt::NoButton,
                       Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(overlay, &move);
    }
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, path.back());

    std::vector<QPoint> recorded;
    CGlobal* g = sdk_.Global();
    (void)CGlobal_EWB_ReadBoard(g, [&recorded](const ZVEWBGraphList& graphs) {
      graphs.ForEach([&recorded](const CZVEWBGraph_C& graph) {
        for (int p = 0; p < graph.points.GetSize(); ++p) {
          const uint32_t packed = graph.points.GetAt(p);
          const QPoint at(static_cast<int>(packed & 0xFFFF), static_cast<int>(packed >> 16));
          if (recorded.empty() || recorded.back() != at) recorded.push_back(at);
        }
      });
    });
    // The page points are the pointer's points at the page's one scale and
    // offset: each lies, within a screen pixel and the rounding, where the
    // line from the first to the last puts it.
    ASSERT_EQ(recorded.size(), path.size());
    const double rate = double(recorded.back().x() - recorded.front().x()) / (path.back().x() - path.front().x());
    EXPECT_GT(rate, 0.5);
    EXPECT_LT(rate, 4.0);
    for (size_t i = 0; i < path.size(); ++i) {
      const QPointF expected = QPointF(recorded.front()) + QPointF(path[i] - path.front()) * rate;
      EXPECT_NEAR(recorded[i].x(), expected.x(), rate + 1) << i;
      EXPECT_NEAR(recorded[i].y(), expected.y(), rate + 1) << i;
    }
    // Each paint draws one frame's budget of the page: a busy machine may
    // take several paints for the stroke, so the window is grabbed (a
    // paint each time) until the stroke is drawn.
    QImage shot;
    const auto pen_at = [&](const QPoint& p) {
      const QColor c = shot.pixelColor(overlay->mapTo(overlay->window(), p) * shot.devicePixelRatio());
      return c.green() > c.red() + 60;
    };
    // Not asserted: the checks below name the points missing.
    static_cast<void>(QTest::qWaitFor(
        [&] {
          shot = overlay->window()->grab().toImage();
          return pen_at(path[1]) && pen_at(path[6]) && pen_at(path[11]);
        },
        kWaitMs));
    ZvSaveScreenshot(*room, size.isEmpty() ? "room_whiteboard_stroke" : "room_whiteboard_stroke_resized");
    for (const QPoint& p : {path[1], path[6], path[11]}) {
      EXPECT_TRUE(pen_at(p)) << "the green pen at " << p.x() << "," << p.y();
    }
  }
}

// A drag that starts in the band above the whiteboard's paper draws along
// the paper's top edge, and the stroke reaches the other member: Bob's
// whiteboard gets a graph of Alice's whose points all lie on the page's
// top edge, in the order the pointer went.
TEST_F(RoomWindowOnServer, AStrokeFromTheBandAboveThePaperReachesAnotherMember) {
  QPointer<MeetingRoomWindow> room = Join();
  ASSERT_TRUE(room);
  ASSERT_TRUE(StartBob());
  ASSERT_TRUE(QTest::qWaitFor([&] { return sdk_.GetUserInfo(kBob).has_value(); }, kWaitMs));
  const std::optional<ZVSDK_UserInfo> me = sdk_.GetMeInfo();
  ASSERT_TRUE(me.has_value());
  room->resize(1100, 720);
  ASSERT_TRUE(QTest::qWaitFor([&] { return room->size() == QSize(1100, 720); }, kWaitMs));
  QCoreApplication::sendPostedEvents();
  sdk_.EWBFlushAll();

  BigVideoView* big = room->bigVedioView();
  const QRect paper = ZVFirstChildWidget(big)->geometry();
  ASSERT_GT(paper.top(), 4) << "a band above the paper";
  const QPoint from(paper.center().x() - 90, paper.top() / 2);
  ASSERT_EQ(big->childAt(from), nullptr);
  QTest::mousePress(big, Qt::LeftButton, Qt::NoModifier, from);
  for (int i = 1; i <= 6; ++i) {
    const QPointF at(from + QPoint(30 * i, 0));
    QMouseEvent move(QEvent::MouseMove, at, big->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(big, &move);
  }
  QTest::mouseRelease(big, Qt::LeftButton, Qt::NoModifier, from + QPoint(180, 0));

  const std::string prefix = "graph " + std::to_string(me->dwUserID) + " ";
  std::string line;
  ASSERT_TRUE(QTest::qWaitFor([&] { return bob_->WaitFor(prefix, &line, 20); }, kWaitMs)) << "Alice's stroke at Bob";
  ZvSaveScreenshot(*room, "room_whiteboard_stroke_from_the_band");
  std::vector<std::pair<int, int>> points;
  std::istringstream words(line.substr(line.find(prefix) + prefix.size()));
  for (std::string word; words >> word;) {
    const size_t comma = word.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    points.emplace_back(std::stoi(word.substr(0, comma)), std::stoi(word.substr(comma + 1)));
  }
  ASSERT_GE(points.size(), 2u) << line;
  for (const auto& [x, y] : points) EXPECT_EQ(y, 0) << line;
  EXPECT_LT(points.front().first, points.back().first) << line;
  for (size_t i = 1; i < points.size(); ++i) EXPECT_LE(points[i - 1].first, points[i].first) << line;
}

// The room window lays the whiteboard over the screen view: a screen cast
// that arrives after a whiteboard page hides the whiteboard, so the cast is
// what shows, and whiteboard data brings the whiteboard back over it.
TEST_F(RoomWindowOnServer, AScreenCastAfterAWhiteboardPageIsShown) {
  QPointer<MeetingRoomWindow> room = Join();
  ASSERT_TRUE(room);
  QWidget* board = room->findChild<QWidget*>("ZVEWBView");
  QWidget* screen = room->findChild<QWidget*>("ZVScreenView");
  ASSERT_NE(board, nullptr);
  ASSERT_NE(screen, nullptr);
  auto whiteboard_data = [&] {
    sdk_.PostMessageAndNotify(kZVMsgEWBData, 0, kZVEWBRotation);
    return QTest::qWaitFor([&] { return sdk_.DataViewShowType() == kZVDataViewWhiteboard; }, kWaitMs);
  };
  ASSERT_TRUE(whiteboard_data());
  EXPECT_TRUE(board->isVisible());
  EXPECT_FALSE(screen->isVisible());

  // The cast's first frame: the whole 64 x 48 screen in one colour.
  std::vector<uint8_t> pixels(64 * 48 * 3, 0xC0);
  I_SCREEN_DEC_FRAME frame{};
  frame.valid = 1;
  frame.width = 64;
  frame.height = 48;
  frame.pixels = pixels.data();
  frame.pixel_bytes = static_cast<int32_t>(pixels.size());
  frame.region_width = 64;
  frame.region_height = 48;
  frame.bits_per_pixel = 24;
  sdk_.PostMessageAndNotify(kZVMsgScreenData, reinterpret_cast<intptr_t>(&frame), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sdk_.DataViewShowType() == kZVDataViewScreen; }, kWaitMs));
  ZvSaveScreenshot(*room, "room_window_screen_cast_after_whiteboard");
  EXPECT_TRUE(screen->isVisible()) << "the cast";
  EXPECT_FALSE(board->isVisible()) << "the whiteboard that covered it";

  ASSERT_TRUE(whiteboard_data());
  EXPECT_TRUE(board->isVisible());
  EXPECT_FALSE(screen->isVisible());
}

}  // namespace
