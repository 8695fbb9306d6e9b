// The meeting room window's video area with FakeSdk (its views are plain
// widgets): the title, the opening, remote views announced from a worker
// thread, paging and swaps (also in seeded random runs that keep every view
// in exactly one place), the 4:3 relayout, the container's sizing, and a
// second room window that finds the first one's views whole.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QHelpEvent>
#include <QToolTip>
#include <QMouseEvent>
#include <QScreen>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "app/LanguageProvider.h"
#include "app/Timing.h"
#include "app/widgets/FitLabel.h"
#include "app/windows/room/BigVideoView.h"
#include "app/windows/room/EwbAndScreenView.h"
#include "app/windows/room/MeetingModes.h"
#include "app/windows/room/MeetingRoomWindow.h"
#include "app/windows/room/SmallFrame.h"

namespace {

constexpr int kWaitMs = 30000;

// The room's whiteboard notice, once made.
QLabel* Notice(QWidget& window) { return window.findChild<QLabel*>("whiteboardNotice"); }
bool Shown(QWidget& window) { return Notice(window) != nullptr && Notice(window)->isVisible(); }

ZVSDK_RoomInfo Room(uint32_t id, const char* name) {
  ZVSDK_RoomInfo room{};
  room.dwRoomID = id;
  std::snprintf(room.szRoomName, sizeof room.szRoomName, "%s", name);
  return room;
}

class RoomWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    Timing::current() = Timing{};
    QObject::connect(&ctx_.events(), &AppEvents::loginRoomOK, [this] { events_.push_back("OnLoginRoomOK"); });
    QObject::connect(&ctx_.events(), &AppEvents::miniwindow, [this] { events_.push_back("miniwindow"); });
    ctx_.sdk().current_room = Room(101, "Lobby");
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<MeetingRoomWindow*>(w) != nullptr) w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The window as the room-join window opens it, on screen.
  MeetingRoomWindow* Open() {
    auto* w = qobject_cast<MeetingRoomWindow*>(ctx_.windows().goodgo(GoodgoHandOver{}));
    if (w == nullptr) return nullptr;
    w->show();
    if (!QTest::qWaitForWindowExposed(w, kWaitMs)) return nullptr;
    return w;
  }
  // The widget of remote view n.
  QWidget* Remote(size_t n) {
    FakeSdk& sdk = ctx_.sdk();
    return n < sdk.remote_views.size() ? static_cast<QWidget*>(sdk.remote_views[n]->NativeView()) : nullptr;
  }
  QWidget* Camera() { return static_cast<QWidget*>(ctx_.sdk().camera_view->NativeView()); }
  QWidget* Screen() { return static_cast<QWidget*>(ctx_.sdk().screen_view->NativeView()); }
  QWidget* Whiteboard() { return static_cast<QWidget*>(ctx_.sdk().ewb_view->NativeView()); }

  // Announces the indexes from a receive worker, as the SDK does, and
  // waits until the window placed the last one.
  void Announce(MeetingRoomWindow* w, const std::vector<int32_t>& indexes) {
    const size_t before = ctx_.sdk().Count("RVideoCreate(" + std::to_string(indexes.back()) + ")");
    dARazaravARADelegate* delegate = ctx_.sdk().delegate;
    ASSERT_EQ(delegate, &ctx_.delegate());
    std::thread worker([&] {
      for (int32_t i : indexes) delegate->OnStartRcvVideo(1000 + static_cast<uint32_t>(i), 0, i);
    });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ctx_.sdk().Count("RVideoCreate(" + std::to_string(indexes.back()) + ")") > before; }, kWaitMs));
  }

  AppTestContext ctx_;
  std::vector<std::string> events_;
};

TEST(RoomTitle, DemoRoomsByTextOthersByTheirNamesDecoded) {
  struct Row {
    const char* name;
    uint32_t id;
    const char* bytes;
    const char* title;
  };
  const Row rows[] = {
      {"demo hall, whatever its name", 1275, "Lobby", "Demo Hall"},
      {"HD meeting room, whatever its name", 1276, "Lobby", "HD Meeting Room"},
      {"a UTF-8 name", 42, "\xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4", "会议室"},
      {"a GB 18030 name", 43, "\xBB\xE1\xD2\xE9\xCA\xD2", "会议室"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(MeetingRoomWindow::RoomTitle(Room(r.id, r.bytes)), QString::fromUtf8(r.title));
  }
}

// An attendee in a chaired room may not send video either way; without a
// camera the own frame says so and the disabled Video button names the
// camera rather than the chair's right.
TEST_F(RoomWindow, WithoutCameraTheOwnFrameAndTheVideoButtonSaySo) {
  for (const bool camera : {false, true}) {
    SCOPED_TRACE(camera ? "with a camera" : "without a camera");
    ctx_.sdk().has_camera = camera;
    ZVSDK_UserInfo me{};
    me.dwUserID = 7;
    me.nUserType = 2;
    ctx_.sdk().me = me;
    QPointer<MeetingRoomWindow> w = Open();
    ASSERT_TRUE(w);
    auto* video = w->findChild<QAbstractButton*>("shareMyVideoBtn");
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !video->toolTip().isEmpty(); }, kWaitMs));
    EXPECT_FALSE(video->isEnabled());
    EXPECT_EQ(video->toolTip().contains("camera"), !camera) << video->toolTip().toStdString();

    auto* label = Camera()->findChild<QLabel*>("noCamera");
    if (camera) {
      EXPECT_TRUE(label == nullptr || !label->isVisible());
    } else {
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->text(), "No camera");
      EXPECT_TRUE(label->isVisible());
      EXPECT_TRUE(w->subVedioView(0)->rect().contains(label->geometry()));
      ZvSaveScreenshot(*w, "room_window_no_camera");
    }
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// A drag on the whiteboard by one who may not draw says why, at the
// pointer, in the tool tip the room uses for the controls its rules turn
// off; a granted or withdrawn whiteboard right says so over the board; the
// board's own tool tip tells which holds.  In both languages.
TEST_F(RoomWindow, TheWhiteboardSaysWhyADragDrawsNothingAndWhenTheRightComesOrGoes) {
  struct Language {
    const char* name;
    const char* reason;
    const char* granted;
    const char* withdrawn;
    const char* board;
  };
  const Language languages[] = {
      {"en-US", "Only the chair, a speaker or a member with the whiteboard right can draw",
       "You may draw on the whiteboard now", "You may no longer draw on the whiteboard", "Whiteboard"},
      {"zh-Hans", "只有主持人、主讲人或有白板权限的成员可以在白板上书写", "您现在可以在白板上书写了",
       "您已不能在白板上书写", "白板"},
  };
  for (const Language& l : languages) {
    SCOPED_TRACE(l.name);
    const LanguageProvider provider(QStringList{QString::fromLatin1(l.name)});
    // An attendee in a chaired room, without the whiteboard right.
    ZVSDK_UserInfo me{};
    me.dwUserID = 7;
    me.nUserType = 2;
    ctx_.sdk().me = me;
    ctx_.sdk().admin_mode = true;
    QPointer<MeetingRoomWindow> w = Open();
    ASSERT_TRUE(w);
    Timing::current().whiteboardNotice = std::chrono::minutes(5);
    emit ctx_.events().OnUserStatusChanged(7, 0, 0);
    ASSERT_EQ(w->modes()->mayDraw(), std::optional<bool>(false));
    EXPECT_EQ(w->ewb()->toolTip(), QString::fromUtf8(l.reason));
    EXPECT_FALSE(Shown(*w)) << "the first refresh changes nothing the user knew";

    // The user drags across the board, as to draw.
    QWidget* board = Whiteboard();
    const QPoint centre = board->rect().center();
    QWidget* target = board->childAt(centre) != nullptr ? board->childAt(centre) : board;
    auto drag = [&] {
      const QPoint from = target->mapFrom(board, centre);
      QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, from);
      for (int step = 1; step <= 4; ++step) {
        const QPointF at(from + QPoint(12 * step, 6 * step));
        QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
      }
      QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, from + QPoint(48, 24));
    };
    drag();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(*w); }, kWaitMs));
    EXPECT_EQ(Notice(*w)->text(), QString::fromUtf8(l.reason));
    EXPECT_TRUE(w->rect().contains(Notice(*w)->geometry()));
    ZvSaveScreenshot(*w, std::string("room_whiteboard_drag_without_right_") + l.name);
    Notice(*w)->hide();

    // The chair grants the right: the board says so.
    ctx_.sdk().me->dwStatus |= 0x800;
    emit ctx_.events().OnStatusChanged(0x800, 1);
    emit ctx_.events().OnUserStatusChanged(7, 0x800, 1);
    ASSERT_EQ(w->modes()->mayDraw(), std::optional<bool>(true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(*w); }, kWaitMs));
    EXPECT_EQ(Notice(*w)->text(), QString::fromUtf8(l.granted));
    EXPECT_EQ(w->ewb()->toolTip(), QString::fromUtf8(l.board));
    ZvSaveScreenshot(*w, std::string("room_whiteboard_granted_") + l.name);
    Notice(*w)->hide();
    // With the right a drag draws and says nothing.
    drag();
    QCoreApplication::processEvents();
    EXPECT_FALSE(Shown(*w)) << Notice(*w)->text().toStdString();

    // And withdraws it.
    ctx_.sdk().me->dwStatus &= ~0x800u;
    emit ctx_.events().OnStatusChanged(0x800, 0);
    emit ctx_.events().OnUserStatusChanged(7, 0x800, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(*w); }, kWaitMs));
    EXPECT_EQ(Notice(*w)->text(), QString::fromUtf8(l.withdrawn));
    EXPECT_EQ(w->ewb()->toolTip(), QString::fromUtf8(l.reason));
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ctx_.sdk().me.reset();
    ctx_.sdk().admin_mode = false;
  }
}

// A speaker with the whiteboard right whose server came back: the new
// session gave neither back, and the board says so once the room is
// entered again, in each language.  A re-entry that kept them says nothing.
TEST_F(RoomWindow, GrantsTheReturnedServerDidNotGiveBackAreTold) {
  struct Language {
    const char* name;
    const char* lost;
  };
  const Language languages[] = {
      {"en-US", "After the reconnection you no longer hold the whiteboard right and are no longer speaker"},
      {"zh-Hans", "重新连接后，您已不再拥有白板权限，也不再是主讲人"},
  };
  for (const Language& l : languages) {
    SCOPED_TRACE(l.name);
    const LanguageProvider provider(QStringList{QString::fromLatin1(l.name)});
    ZVSDK_UserInfo me{};
    me.dwUserID = 7;
    me.nUserType = 1;
    me.dwStatus = 0x800 | 0x100000;
    ctx_.sdk().me = me;
    QPointer<MeetingRoomWindow> w = Open();
    ASSERT_TRUE(w);
    Timing::current().whiteboardNotice = std::chrono::minutes(5);
    emit ctx_.events().OnUserStatusChanged(7, 0, 0);

    // Lost and entered again with the grants kept: nothing to tell.
    emit ctx_.events().OnReconnecting(1);
    emit ctx_.events().OnLoginRoomOK();
    QCoreApplication::processEvents();
    EXPECT_FALSE(Shown(*w));

    // Lost again; the returned server knows neither grant.
    emit ctx_.events().OnReconnecting(1);
    ctx_.sdk().me->dwStatus = 0;
    emit ctx_.events().OnLoginRoomOK();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(*w); }, kWaitMs));
    EXPECT_EQ(Notice(*w)->text(), QString::fromUtf8(l.lost));
    ZvSaveScreenshot(*w, std::string("room_grants_lost_after_return_") + l.name);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ctx_.sdk().me.reset();
  }
}

// Records the mouse events a widget gets: type and position.
class MouseLog final : public QObject {
 public:
  struct Event {
    QEvent::Type type;
    QPointF at;
  };
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type t = event->type();
    if (t == QEvent::MouseButtonPress || t == QEvent::MouseMove || t == QEvent::MouseButtonRelease) {
      events.push_back({t, static_cast<QMouseEvent*>(event)->position()});
    }
    return false;
  }
  std::vector<Event> events;
};

// A drag in the bands the whiteboard leaves free in the big view (above
// and below it in a tall window, beside it in a wide one) goes to the
// whiteboard at the nearest point of its edge, as one on the paper goes:
// it draws along the edge for one who may draw, and one who may not is
// told why.
TEST_F(RoomWindow, ADragInTheBandsBesideTheWhiteboardGoesToItsEdge) {
  struct Row {
    const char* name;
    QSize window;
    char band;  // 'a' above the paper, 'b' below it, 'l' left of it
    bool mayDraw;
  };
  const Row rows[] = {
      {"above, chair", QSize(1100, 720), 'a', true},
      {"above, attendee without the right", QSize(1100, 720), 'a', false},
      {"below, chair", QSize(1100, 720), 'b', true},
      {"left, chair, a wide window", QSize(1400, 500), 'l', true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVSDK_UserInfo me{};
    me.dwUserID = 7;
    me.nUserType = r.mayDraw ? 1 : 2;
    ctx_.sdk().me = me;
    ctx_.sdk().admin_mode = true;
    QPointer<MeetingRoomWindow> w = Open();
    ASSERT_TRUE(w);
    Timing::current().whiteboardNotice = std::chrono::minutes(5);
    emit ctx_.events().OnUserStatusChanged(7, 0, 0);
    ASSERT_EQ(w->modes()->mayDraw(), std::optional<bool>(r.mayDraw));
    w->resize(r.window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->size() == r.window; }, kWaitMs));
    QCoreApplication::sendPostedEvents();

    BigVideoView* big = w->bigVedioView();
    const QRect paper = w->ewb()->geometry();
    const bool wide = r.band == 'l';
    if (wide) {
      ASSERT_GT(paper.left(), 4) << "a band beside the paper";
    } else {
      ASSERT_GT(paper.top(), 4) << "a band above the paper";
      ASSERT_LT(paper.bottom(), big->height() - 5) << "a band below the paper";
    }
    // What the user would hit at the paper's edge.
    const QPoint edgeInBig = wide ? QPoint(paper.left(), paper.center().y())
                                  : QPoint(paper.center().x(), r.band == 'a' ? paper.top() : paper.bottom());
    QWidget* hit = w->ewb()->childAt(w->ewb()->mapFrom(big, edgeInBig));
    ASSERT_NE(hit, nullptr);
    MouseLog log;
    hit->installEventFilter(&log);

    // From the middle of the band, along it.
    QPoint from;
    QPoint step;
    if (wide) {
      from = QPoint(paper.left() / 2, paper.center().y() - 40);
      step = QPoint(0, 10);
    } else {
      from = QPoint(paper.center().x() - 60, r.band == 'a' ? paper.top() / 2 : (paper.bottom() + big->height()) / 2);
      step = QPoint(15, 0);
    }
    ASSERT_EQ(big->childAt(from), nullptr) << "the band is the big view's own";
    QTest::mousePress(big, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 6; ++i) {
      const QPointF at(from + i * step);
      QMouseEvent move(QEvent::MouseMove, at, big->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(big, &move);
    }
    QTest::mouseRelease(big, Qt::LeftButton, Qt::NoModifier, from + 6 * step);
    hit->removeEventFilter(&log);

    ASSERT_EQ(log.events.size(), 8u) << "a press, six moves and a release";
    EXPECT_EQ(log.events.front().type, QEvent::MouseButtonPress);
    EXPECT_EQ(log.events.back().type, QEvent::MouseButtonRelease);
    for (size_t i = 0; i < log.events.size(); ++i) {
      SCOPED_TRACE(i);
      // Where the event lands, in the big view: on the paper's edge, level
      // with the pointer along the band.
      const QPointF at = hit->mapTo(big, log.events[i].at);
      const QPoint pointer = from + static_cast<int>(std::min<size_t>(i, 6)) * step;
      if (wide) {
        EXPECT_NEAR(at.x(), paper.left(), 0.5);
        EXPECT_NEAR(at.y(), pointer.y(), 0.5);
      } else {
        EXPECT_NEAR(at.y(), r.band == 'a' ? paper.top() : paper.bottom(), 0.5);
        EXPECT_NEAR(at.x(), pointer.x(), 0.5);
      }
    }
    if (r.mayDraw) {
      QCoreApplication::processEvents();
      EXPECT_FALSE(Shown(*w)) << "a drag that draws says nothing";
    } else {
      ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(*w); }, kWaitMs)) << "a drag that cannot draw says why";
      EXPECT_EQ(Notice(*w)->text(),
                QString::fromUtf8("Only the chair, a speaker or a member with the whiteboard right can draw"));
      ZvSaveScreenshot(*w, "room_whiteboard_band_drag_without_right");
    }
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ctx_.sdk().me.reset();
    ctx_.sdk().admin_mode = false;
  }
}

// "No camera" in the own frame of a window 800 pixels wide, where the
// frames are smallest: wrapped, every line inside the frame, the whole
// words shown, in each language.
TEST_F(RoomWindow, NoCameraShowsWholeInTheSmallestFrameInBothLanguages) {
  const struct {
    const char* language;
    const char* text;
  } languages[] = {{"en-US", "No camera"}, {"zh-Hans", "没有摄像头"}};
  for (const auto& l : languages) {
    SCOPED_TRACE(l.language);
    const LanguageProvider provider(QStringList{QString::fromLatin1(l.language)});
    ctx_.sdk().has_camera = false;
    QPointer<MeetingRoomWindow> w = Open();
    ASSERT_TRUE(w);
    w->resize(800, 600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->size() == QSize(800, 600); }, kWaitMs));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    auto* label = qobject_cast<FitLabel*>(Camera()->findChild<QLabel*>("noCamera"));
    ASSERT_NE(label, nullptr) << "the notice fits itself to the frame";
    EXPECT_EQ(label->text(), QString::fromUtf8(l.text));
    ASSERT_TRUE(label->isVisible());
    SmallFrame* frame = w->subVedioView(0);
    const QRect inFrame(label->mapTo(frame, QPoint(0, 0)), label->size());
    EXPECT_TRUE(frame->rect().contains(inFrame))
        << inFrame.x() << "," << inFrame.y() << " " << inFrame.width() << "x" << inFrame.height() << " in "
        << frame->width() << "x" << frame->height();
    // Whole in its lines, or shortened with the whole text as its tip.
    if (label->isShortened()) {
      EXPECT_TRUE(label->shownLines().last().endsWith(QChar(0x2026)));
      QHelpEvent help(QEvent::ToolTip, label->rect().center(), label->mapToGlobal(label->rect().center()));
      QApplication::sendEvent(label, &help);
      EXPECT_TRUE(QToolTip::isVisible());
      EXPECT_EQ(QToolTip::text(), QString::fromUtf8(l.text));
      QToolTip::hideText();
    } else {
      EXPECT_EQ(label->shownLines().join(QString()).remove(' '), QString::fromUtf8(l.text).remove(' '));
    }
    EXPECT_LE(label->shownLines().size() * label->fontMetrics().lineSpacing(), label->contentsRect().height());
    for (const QString& line : label->shownLines()) {
      EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width()) << line.toStdString();
    }
    ZvSaveScreenshot(*w, std::string("room_window_800_no_camera_") + l.language);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(RoomWindow, OpeningPlacesEveryViewAndAnnouncesTheRoomOnce) {
  for (const bool combined : {false, true}) {
    SCOPED_TRACE(combined ? "combined-stream room" : "room of separate streams");
    ctx_.sdk().combine_stream = combined;
    ctx_.sdk().calls.clear();
    events_.clear();
    ctx_.sdk().current_room = Room(43, "\xBB\xE1\xD2\xE9\xCA\xD2");
    QPointer<MeetingRoomWindow> w = Open();
    ASSERT_TRUE(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events_.size() >= 2; }, kWaitMs));
    ZvSaveScreenshot(*w, combined ? "room_window_opened_combined" : "room_window_opened");

    EXPECT_EQ(w->windowTitle(), QString::fromUtf8("会议室"));
    EXPECT_EQ(ctx_.sdk().delegate, &ctx_.delegate());
    EXPECT_EQ(ctx_.sdk().Count("SetDelegate"), 0u) << "the window never takes the delegate place";
    EXPECT_EQ(ctx_.sdk().Count("SVideoPreview(1)"), 1u);
    EXPECT_EQ(events_, (std::vector<std::string>{"OnLoginRoomOK", "miniwindow"}));

    // The big view: the container with the screen under the whiteboard.
    ASSERT_NE(w->ewb(), nullptr);
    EXPECT_EQ(ZVFirstChildWidget(w->bigVedioView()), w->ewb());
    EXPECT_EQ(w->ewb()->toolTip(), QString::fromUtf8("白板"));
    const QList<QWidget*> inside = w->ewb()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_GE(inside.size(), 2);
    EXPECT_EQ(inside[0], Screen());
    EXPECT_EQ(inside[1], Whiteboard());
    EXPECT_TRUE(Screen()->isVisible());
    EXPECT_TRUE(Whiteboard()->isVisible());
    // The camera in frame 0, at the frame's size.
    EXPECT_EQ(ZVFirstChildWidget(w->subVedioView(0)), Camera());
    EXPECT_EQ(Camera()->toolTip(), QString::fromUtf8("本地视频"));
    EXPECT_EQ(Camera()->geometry(), w->subVedioView(0)->rect());
    EXPECT_TRUE(Camera()->isVisible());
    for (int n = 1; n < 4; ++n) {
      SCOPED_TRACE(n);
      QWidget* held = ZVFirstChildWidget(w->subVedioView(n));
      if (combined) {
        ASSERT_EQ(held, Remote(static_cast<size_t>(n - 1)));
        EXPECT_TRUE(held->isVisible());
        EXPECT_EQ(held->geometry(), w->subVedioView(n)->rect());
      } else {
        EXPECT_EQ(held, nullptr);
      }
    }
    EXPECT_FALSE(w->leftHaveNew()->isVisible());
    EXPECT_FALSE(w->rightHaveNew()->isVisible());
    // The refresh timer runs from shortly after construction.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->findChild<QTimer*>("refreshTimer") != nullptr; }, kWaitMs));
    EXPECT_TRUE(w->findChild<QTimer*>("refreshTimer")->isActive());
    EXPECT_EQ(w->findChild<QTimer*>("refreshTimer")->intervalAsDuration(), Timing::current().roomRefresh);
    // A resized window keeps the big view's content at 4:3.
    w->resize(w->width() + 137, w->height() - 61);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const BigVideoView* big = w->bigVedioView();
          return w->ewb()->geometry() == FourByThreePixels(big->width(), big->height());
        },
        kWaitMs));
    EXPECT_EQ(Screen()->size(), w->ewb()->size());
    EXPECT_EQ(Whiteboard()->size(), w->ewb()->size());

    // Shown again: nothing is built or announced twice.
    w->hide();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(ctx_.sdk().Count("ScreenViewCreate"), 1u);
    EXPECT_EQ(ctx_.sdk().Count("SVideoCreate"), 1u);
    EXPECT_EQ(events_.size(), 2u);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(w) << "deleted when closed";
  }
}

TEST_F(RoomWindow, NewVideosAcceptedBelowSeventeenWhileTheWindowLives) {
  AppDelegate& d = ctx_.delegate();
  EXPECT_FALSE(d.IsCanRcvNewVideo(1001, 0, 0)) << "no room window";
  {
    MeetingRoomWindow w;
    // Asked on a receive worker, as the SDK does.
    bool answers[4] = {};
    std::thread worker([&] {
      answers[0] = d.IsCanRcvNewVideo(1001, 0, 0);
      answers[1] = d.IsCanRcvNewVideo(1001, 0, 16);
      answers[2] = d.IsCanRcvNewVideo(1001, 0, 17);
      answers[3] = d.IsCanRcvNewVideo(1001, 0, 100);
    });
    worker.join();
    EXPECT_TRUE(answers[0]);
    EXPECT_TRUE(answers[1]);
    EXPECT_FALSE(answers[2]);
    EXPECT_FALSE(answers[3]);
  }
  EXPECT_FALSE(d.IsCanRcvNewVideo(1001, 0, 0)) << "the window is gone";
}

TEST_F(RoomWindow, AnnouncedViewsFillTheFramesThenWaitInLeftAry) {
  MeetingRoomWindow* w = Open();
  ASSERT_NE(w, nullptr);
  // Index 3, the fourth, is not shown: it waits, and the button says so.
  ASSERT_NO_FATAL_FAILURE(Announce(w, {0, 1, 2, 3}));
  for (int n = 1; n < 4; ++n) EXPECT_EQ(ZVFirstChildWidget(w->subVedioView(n)), Remote(static_cast<size_t>(n - 1)));
  EXPECT_EQ(w->leftAry(), QList<QWidget*>{Remote(3)});
  EXPECT_FALSE(Remote(3)->isVisible());
  EXPECT_TRUE(w->leftHaveNew()->isVisible());
  EXPECT_EQ(w->leftHaveNew()->text(), "1");
  EXPECT_FALSE(w->rightHaveNew()->isVisible());
  EXPECT_EQ(w->RVedio0(), Remote(3));

  ASSERT_NO_FATAL_FAILURE(Announce(w, {4, 5}));
  EXPECT_EQ(w->leftAry(), (QList<QWidget*>{Remote(3), Remote(4), Remote(5)}));
  EXPECT_EQ(w->leftHaveNew()->text(), "3");
  ZvSaveScreenshot(*w, "room_window_six_videos");

  // Announced again (a new stream on the index): every view stays put.
  ASSERT_NO_FATAL_FAILURE(Announce(w, {1, 4}));
  EXPECT_EQ(ZVFirstChildWidget(w->subVedioView(2)), Remote(1));
  EXPECT_EQ(w->leftAry(), (QList<QWidget*>{Remote(3), Remote(4), Remote(5)}));
  // Also after paging: view 3 sits in frame 3 and stays there.
  w->videoGoRight();
  ASSERT_EQ(ZVFirstChildWidget(w->subVedioView(3)), Remote(3));
  ASSERT_NO_FATAL_FAILURE(Announce(w, {3}));
  EXPECT_EQ(ZVFirstChildWidget(w->subVedioView(3)), Remote(3));
  EXPECT_EQ(w->leftAry(), (QList<QWidget*>{Remote(4), Remote(5)}));
}

TEST_F(RoomWindow, AViewWhoseFramePagingFilledWaitsInLeftAry) {
  MeetingRoomWindow* w = Open();
  ASSERT_NE(w, nullptr);
  ctx_.sdk().RVideoCreate(0);
  ctx_.sdk().RVideoCreate(1);
  ctx_.sdk().RVideoCreate(2);
  ASSERT_NO_FATAL_FAILURE(Announce(w, {3}));
  // Paged right: view 3 fills frame 3, which is view 2's.
  w->videoGoRight();
  ASSERT_EQ(ZVFirstChildWidget(w->subVedioView(3)), Remote(3));
  ASSERT_NO_FATAL_FAILURE(Announce(w, {2}));
  EXPECT_EQ(ZVFirstChildWidget(w->subVedioView(3)), Remote(3));
  EXPECT_EQ(w->subVedioView(3)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);
  EXPECT_EQ(w->leftAry(), QList<QWidget*>{Remote(2)});
  EXPECT_EQ(w->leftHaveNew()->text(), "1");
  EXPECT_TRUE(w->leftHaveNew()->isVisible());
  ZvSaveScreenshot(*w, "room_window_frame_filled_by_paging");
}

TEST_F(RoomWindow, AnAnnouncementForAClosedWindowIsDropped) {
  QPointer<MeetingRoomWindow> w = Open();
  ASSERT_TRUE(w);
  dARazaravARADelegate* delegate = ctx_.sdk().delegate;
  std::thread worker([&] { delegate->OnStartRcvVideo(1001, 0, 0); });
  worker.join();
  ZvSaveScreenshot(*w, "room_window_closed_before_announcement");
  // Gone before the queued call runs.
  delete w.data();
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(ctx_.sdk().Count("RVideoCreate(0)"), 0u);
}

// Where each view is: "frame n", "big", "left", "right"; every view must be
// in exactly one place, each frame and the big view hold one view at most.
std::multimap<QWidget*, std::string> Places(MeetingRoomWindow& w) {
  std::multimap<QWidget*, std::string> places;
  for (int n = 0; n < 4; ++n) {
    const QList<QWidget*> held = w.subVedioView(n)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    EXPECT_LE(held.size(), 1) << "frame " << n;
    for (QWidget* v : held) places.emplace(v, "frame " + std::to_string(n));
  }
  const QList<QWidget*> big = w.bigVedioView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  EXPECT_EQ(big.size(), 1) << "the big view shows one view";
  for (QWidget* v : big) places.emplace(v, "big");
  for (QWidget* v : w.leftAry()) places.emplace(v, "left");
  for (QWidget* v : w.rightAry()) places.emplace(v, "right");
  return places;
}

TEST_F(RoomWindow, PagingAndSwapsMoveViewsAsTheTablesSay) {
  MeetingRoomWindow* w = Open();
  ASSERT_NE(w, nullptr);
  QWidget* camera = Camera();
  QWidget* ewb = w->ewb();

  // Paging left with nothing paged out changes nothing.
  const auto before = Places(*w);
  w->videoGoLeft();
  EXPECT_EQ(Places(*w), before);
  w->videoGoRight();
  EXPECT_EQ(Places(*w), before) << "nothing waits after frame 3";

  // Views 0 and 3 only: frames 2 and 3 are empty while view 3 waits.
  ASSERT_NO_FATAL_FAILURE(Announce(w, {0}));
  ctx_.sdk().RVideoCreate(1);
  ctx_.sdk().RVideoCreate(2);
  ASSERT_NO_FATAL_FAILURE(Announce(w, {3}));
  struct Step {
    const char* name;
    void (MeetingRoomWindow::*page)();
    std::vector<QWidget*> frames;
    QList<QWidget*> left, right;
  };
  const Step steps[] = {
      {"right: the camera pages out, the empty frames stay empty",
       &MeetingRoomWindow::videoGoRight,
       {Remote(0), nullptr, nullptr, Remote(3)},
       {},
       {camera}},
      {"right again: nothing waits",
       &MeetingRoomWindow::videoGoRight,
       {Remote(0), nullptr, nullptr, Remote(3)},
       {},
       {camera}},
      {"left: back as it was", &MeetingRoomWindow::videoGoLeft, {camera, Remote(0), nullptr, nullptr}, {Remote(3)}, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    (w->*s.page)();
    for (int n = 0; n < 4; ++n)
      EXPECT_EQ(ZVFirstChildWidget(w->subVedioView(n)), s.frames[static_cast<size_t>(n)]) << n;
    EXPECT_EQ(w->leftAry(), s.left);
    EXPECT_EQ(w->rightAry(), s.right);
    EXPECT_EQ(w->leftHaveNew()->isVisible(), !s.left.isEmpty());
    EXPECT_EQ(w->rightHaveNew()->isVisible(), !s.right.isEmpty());
    EXPECT_EQ(w->leftHaveNew()->text(), QString::number(s.left.size()));
    EXPECT_EQ(w->rightHaveNew()->text(), QString::number(s.right.size()));
  }
  w->videoGoRight();
  EXPECT_EQ(w->rightHaveNew()->text(), "1");
  EXPECT_TRUE(w->rightHaveNew()->isVisible());
  w->videoGoLeft();

  // A press in frame 0 swaps the camera with the container and back, each
  // laid out in the big view at 4:3 as a resize lays it out; a press in an
  // empty frame changes nothing.
  QWidget* big = w->bigVedioView();
  const QRect fourByThree = FourByThreePixels(big->width(), big->height());
  QTest::mouseClick(w->subVedioView(0), Qt::LeftButton);
  EXPECT_EQ(ZVFirstChildWidget(w->bigVedioView()), camera);
  EXPECT_EQ(camera->geometry(), fourByThree);
  EXPECT_EQ(ZVFirstChildWidget(w->subVedioView(0)), ewb);
  EXPECT_EQ(ewb->geometry(), w->subVedioView(0)->rect());
  EXPECT_TRUE(camera->isVisible());
  EXPECT_TRUE(ewb->isVisible());
  ZvSaveScreenshot(*w, "room_window_camera_in_big_view");
  QTest::mouseClick(w->subVedioView(0), Qt::LeftButton);
  EXPECT_EQ(ZVFirstChildWidget(w->bigVedioView()), ewb);
  EXPECT_EQ(ZVFirstChildWidget(w->subVedioView(0)), camera);
  // The whiteboard back as it was: at 4:3, both views of the container at
  // its size, so no band shows around the page.
  EXPECT_EQ(ewb->geometry(), fourByThree);
  EXPECT_EQ(Whiteboard()->geometry(), QRect(QPoint(0, 0), fourByThree.size()));
  EXPECT_EQ(Screen()->geometry(), QRect(QPoint(0, 0), fourByThree.size()));
  const auto settled = Places(*w);
  QTest::mouseClick(w->subVedioView(3), Qt::LeftButton);
  EXPECT_EQ(Places(*w), settled);
}

TEST_F(RoomWindow, RandomPagingSwapsAndAnnouncementsKeepEachViewInOnePlace) {
  for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    QPointer<MeetingRoomWindow> w = Open();
    ASSERT_TRUE(w);
    std::mt19937 random(seed);
    int32_t next = static_cast<int32_t>(ctx_.sdk().remote_views.size());
    for (int step = 0; step < 200; ++step) {
      switch (random() % 5) {
        case 0:
          w->videoGoRight();
          break;
        case 1:
          w->videoGoLeft();
          break;
        case 2:
          w->subVedioView(static_cast<int>(random() % 4))->swapWithBigView();
          break;
        case 3:
          // A new view, or one announced again.
          if (next < MeetingRoomWindow::kMaxRemoteViews && random() % 2 == 0) {
            w->placeRemoteView(next++);
          } else if (next > 0) {
            w->placeRemoteView(static_cast<int32_t>(random() % static_cast<uint32_t>(next)));
          }
          break;
        default:
          w->placeRemoteView(static_cast<int32_t>(random() % 17));
          break;
      }
      const auto places = Places(*w);
      // The camera, the container and every remote view placed so far.
      std::vector<QWidget*> views{Camera(), w->ewb()};
      for (size_t i = 0; i < ctx_.sdk().remote_views.size(); ++i) {
        if (w->isAncestorOf(Remote(i))) views.push_back(Remote(i));
      }
      for (QWidget* v : views) {
        ASSERT_EQ(places.count(v), 1u) << "step " << step << ": " << v->objectName().toStdString();
      }
      ASSERT_EQ(places.size(), views.size()) << "step " << step;
      ASSERT_EQ(w->leftHaveNew()->text(), QString::number(w->leftAry().size()));
      ASSERT_EQ(w->rightHaveNew()->text(), QString::number(w->rightAry().size()));
    }
    ZvSaveScreenshot(*w, "room_window_random_seed_" + std::to_string(seed));
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(w);
  }
}

// The window goes down to 800 pixels and up to the whole screen (as
// maximised): the small frames stay 4:3 and grow with the area, the row
// of frames and paging buttons stays inside it, the big view's content
// is relaid out at 4:3, and every control of the control area shows whole.
TEST_F(RoomWindow, NarrowAndMaximisedTheFramesFollowAt4By3) {
  MeetingRoomWindow* w = Open();
  ASSERT_NE(w, nullptr);
  const QSize screen = w->screen()->availableGeometry().size();
  struct Row {
    const char* name;
    QSize size;
    int fewestFrameWidth;  // the frames at least this wide
  };
  const Row rows[] = {
      {"800 pixels wide", QSize(800, 600), 40},
      {"the whole screen", screen, 97},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    w->resize(r.size);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->size() == r.size; }, kWaitMs))
        << w->width() << "x" << w->height() << " for " << r.size.width() << "x" << r.size.height();
    QCoreApplication::sendPostedEvents();
    QWidget* area = w->veryBigvIEW();
    const QRect left = w->rightHaveNew()->geometry();
    const QRect right = w->leftHaveNew()->geometry();
    EXPECT_GE(left.left(), 0);
    EXPECT_LE(right.right(), area->width() - 1);
    int x = left.right();
    for (int n = 0; n < 4; ++n) {
      const QRect frame = w->subVedioView(n)->geometry();
      EXPECT_EQ(frame.width() * 3, frame.height() * 4) << n;
      EXPECT_GE(frame.width(), r.fewestFrameWidth) << n;
      EXPECT_GT(frame.left(), x) << n;
      EXPECT_LE(frame.bottom(), area->height() - 1) << n;
      EXPECT_GE(frame.top(), w->bigVedioView()->geometry().bottom()) << n;
      x = frame.right();
      if (QWidget* view = ZVFirstChildWidget(w->subVedioView(n))) {
        EXPECT_EQ(view->geometry(), QRect(QPoint(0, 0), frame.size())) << n;
      }
    }
    EXPECT_LT(x, right.left());
    QWidget* big = w->bigVedioView();
    EXPECT_EQ(ZVFirstChildWidget(big)->geometry(), FourByThreePixels(big->width(), big->height()));
    for (QWidget* control : w->controlArea()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!control->isVisible()) continue;
      SCOPED_TRACE(control->objectName().toStdString());
      EXPECT_TRUE(w->controlArea()->rect().contains(control->geometry()));
      EXPECT_GE(control->width(), control->minimumWidth());
      // A button's title whole inside it.
      if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        EXPECT_LT(button->fontMetrics().horizontalAdvance(button->text()), button->width());
      }
    }
    ZvSaveScreenshot(*w, std::string("room_window_") + (r.size.width() == 800 ? "800" : "screen"));
  }
}

TEST(RoomRelayout, FourByThreeCentredAndRounded) {
  struct Row {
    const char* name;
    double w, h;
    QRectF exact;
    QRect placed;
  };
  const Row rows[] = {
      {"wide: full height", 800, 400, QRectF(400.0 / 3, 0, 1600.0 / 3, 400), QRect(133, 0, 533, 400)},
      {"tall: full width", 400, 800, QRectF(0, 250, 400, 300), QRect(0, 250, 400, 300)},
      {"exactly 4:3", 640, 480, QRectF(0, 0, 640, 480), QRect(0, 0, 640, 480)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const QRectF exact = FourByThreeRect(r.w, r.h);
    EXPECT_NEAR(exact.x(), r.exact.x(), 1e-9);
    EXPECT_NEAR(exact.y(), r.exact.y(), 1e-9);
    EXPECT_NEAR(exact.width(), r.exact.width(), 1e-9);
    EXPECT_NEAR(exact.height(), r.exact.height(), 1e-9);
    EXPECT_EQ(FourByThreePixels(r.w, r.h), r.placed);

    // The big view's own resize places its first view, and the
    // container's two children fill it.
    ZvLogCapture log;
    BigVideoView big;
    auto* container = new EwbAndScreenView(&big);
    auto* screen = new QWidget(container);
    auto* board = new QWidget(container);
    auto* other = new QWidget(&big);
    other->setGeometry(1, 2, 3, 4);
    big.resize(static_cast<int>(r.w), static_cast<int>(r.h));
    big.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&big, kWaitMs));
    EXPECT_EQ(container->geometry(), r.placed);
    EXPECT_EQ(screen->geometry(), QRect(QPoint(0, 0), r.placed.size()));
    EXPECT_EQ(board->geometry(), QRect(QPoint(0, 0), r.placed.size()));
    EXPECT_EQ(other->geometry(), QRect(1, 2, 3, 4)) << "only the first view";
    EXPECT_TRUE(log.Contains("W = " + std::to_string(r.exact.width())));
    ZvSaveScreenshot(big, std::string("room_big_view_") + (r.w > r.h ? "wide" : r.w < r.h ? "tall" : "exact"));
  }
}

TEST(RoomContainer, SizesItsChildrenToItself) {
  EwbAndScreenView two;
  auto* screen = new QWidget(&two);
  auto* board = new QWidget(&two);
  auto* third = new QWidget(&two);
  third->setGeometry(5, 5, 10, 10);
  two.resize(800, 600);
  two.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&two, kWaitMs));
  EXPECT_EQ(screen->geometry(), QRect(0, 0, 800, 600));
  EXPECT_EQ(board->geometry(), QRect(0, 0, 800, 600));
  EXPECT_EQ(third->geometry(), QRect(5, 5, 10, 10));
  ZvSaveScreenshot(two, "room_container_800x600");

  EwbAndScreenView one;
  auto* only = new QWidget(&one);
  one.resize(320, 240);
  one.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&one, kWaitMs));
  EXPECT_EQ(only->geometry(), QRect(0, 0, 320, 240));
}

TEST_F(RoomWindow, ASecondRoomWindowGetsTheSameViewsWhole) {
  QPointer<MeetingRoomWindow> first = Open();
  ASSERT_TRUE(first);
  ASSERT_NO_FATAL_FAILURE(Announce(first, {0, 1, 2, 3, 4}));
  first->videoGoRight();
  QTest::mouseClick(first->subVedioView(1), Qt::LeftButton);
  first->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(first);
  // Every view left the closed window: whole, hidden, without parent.
  for (QWidget* v : {Camera(), Screen(), Whiteboard(), Remote(0), Remote(1), Remote(2), Remote(3), Remote(4)}) {
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->parentWidget(), nullptr) << v->objectName().toStdString();
    EXPECT_FALSE(v->isVisible());
  }

  MeetingRoomWindow* second = Open();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ZVFirstChildWidget(second->subVedioView(0)), Camera());
  const QList<QWidget*> inside = second->ewb()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  ASSERT_GE(inside.size(), 2);
  EXPECT_EQ(inside[0], Screen());
  EXPECT_EQ(inside[1], Whiteboard());
  ASSERT_NO_FATAL_FAILURE(Announce(second, {0, 3}));
  EXPECT_EQ(ZVFirstChildWidget(second->subVedioView(1)), Remote(0));
  EXPECT_EQ(second->leftAry(), QList<QWidget*>{Remote(3)});
  EXPECT_TRUE(Remote(0)->isVisible());
  ZvSaveScreenshot(*second, "room_window_second");
}

}  // namespace
