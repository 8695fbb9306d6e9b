// The drawer on a display: preparing, the slides' states and signals,
// where the window ends up, and the part hidden behind the parent.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

#include "WidgetShots.h"
#include "ZvGuiTest.h"
#include "app/widgets/BRDrawer.h"
#include "app/widgets/BRDrawerWindow.h"
#include "app/widgets/BottomDrawer.h"
#include "app/widgets/SpecGeometry.h"

namespace {

// The login window's parent frame, y-up.
const QRectF kParentFrame(770, 350, 400, 300);
// Upper bound for the qWaitFor polls that wait for a slide to finish; each wait ends as soon as
// its condition holds.
constexpr int kWaitMs = 20000;

// Each signal with the state the drawer was in when it came.
struct Recorder {
  // Each entry is the signal name followed by the integer state at emission, for example
  // "willOpen1". The expected lists therefore pin both the signal order and the state the drawer
  // was already in when each signal fired.
  std::vector<std::string> events;
  void Watch(BRDrawer& drawer) {
    // The lambdas have no context object and capture the recorder, so the recorder's lifetime
    // bounds their use.
    QObject::connect(&drawer, &BRDrawer::drawerWillOpen, [this](BRDrawer* d) { Add("willOpen", d); });
    QObject::connect(&drawer, &BRDrawer::drawerDidOpen, [this](BRDrawer* d) { Add("didOpen", d); });
    QObject::connect(&drawer, &BRDrawer::drawerWillClose, [this](BRDrawer* d) { Add("willClose", d); });
    QObject::connect(&drawer, &BRDrawer::drawerDidClose, [this](BRDrawer* d) { Add("didClose", d); });
  }
  void Add(const char* name, BRDrawer* drawer) { events.push_back(name + std::to_string(drawer->state())); }
};

class BRDrawerTest : public ::testing::Test {
 protected:
  // The parent is placed at kParentFrame, flipped from y-up coordinates using the primary screen,
  // and must be exposed first because every drawer frame is derived from its frame.
  void SetUp() override {
    parent_.setObjectName("loginWindow");
    parent_.setGeometry(SpecGeometry::primary().toQtRect(kParentFrame));
    parent_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent_));
  }

  // The drawer of the login window, with a short slide.
  void MakeLoginDrawer(BRDrawer& drawer) {
    // With a 280 × 100 content on the bottom edge, the open frame is (830, 250): centred in x at
    // 770 + (400 − 280) / 2, and 100 below the parent's y of 350. The parent is set before the
    // content view; setting it is what prepares the windows.
    drawer.setContentSize(QSizeF(280, 100));
    drawer.setPreferredEdge(BRDrawer::kBottomEdge);
    drawer.setAnimateDuration(0.2);
    drawer.setParentWindow(&parent_);
    drawer.setContentView(new BottomDrawer);
  }

  QRect QtFrame(const BRDrawer& drawer, bool closed) const {
    // Converts the drawer's y-up frame for the closed or open position into a pixel QRect, so it
    // can be compared with the widget's geometry.
    return SpecGeometry::primary().toQtRect(drawer.contentWindowFrameWithEdge(BRDrawer::kBottomEdge, closed));
  }

  // The drawer window's pixels that lie over the parent, in its own
  // coordinates.
  QRegion OverParent(const BRDrawer& drawer) const {
    // The overlap is found in screen coordinates and then shifted by the drawer's top-left, so it
    // lands in the same widget-local space as mask().
    const QRect own = drawer.drawerWindow()->geometry();
    QRegion over = QRegion(own).intersected(parent_.frameGeometry());
    over.translate(-own.topLeft());
    return over;
  }

  QWidget parent_;
};

// Without a parent window the frame is an empty QRectF and prepareWindows fails. open and toggle
// then change no state and emit no signal.
TEST_F(BRDrawerTest, WithoutParentThereIsNoFrameAndNoSlide) {
  BRDrawer drawer(QSizeF(280, 100), BRDrawer::kBottomEdge);
  Recorder recorder;
  recorder.Watch(drawer);
  EXPECT_EQ(drawer.contentWindowFrameWithEdge(BRDrawer::kBottomEdge, true), QRectF());
  EXPECT_FALSE(drawer.prepareWindows());
  drawer.open();
  drawer.toggle();
  EXPECT_EQ(drawer.state(), BRDrawer::kClosed);
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(BRDrawerTest, ContentBeforeParentPreparesNothingUntilTheParentComes) {
  BRDrawer drawer(QSizeF(280, 100), BRDrawer::kBottomEdge);
  Recorder recorder;
  recorder.Watch(drawer);
  auto* content = new BottomDrawer;
  drawer.setContentView(content);
  EXPECT_EQ(drawer.contentView(), content);
  // Setting the content view reparents it into the drawer window immediately, even before any
  // parent window exists.
  EXPECT_EQ(content->parentWidget(), drawer.drawerWindow());
  drawer.open();
  EXPECT_EQ(drawer.state(), BRDrawer::kClosed) << "a slide before the windows are prepared";
  EXPECT_TRUE(recorder.events.empty());
  const QWindow* handle = drawer.drawerWindow()->windowHandle();
  EXPECT_TRUE(handle == nullptr || handle->transientParent() == nullptr);

  // Setting the parent prepares the window: it gets a native handle, becomes transient for the
  // parent, takes the closed frame and stays hidden.
  drawer.setParentWindow(&parent_);
  ASSERT_NE(drawer.drawerWindow()->windowHandle(), nullptr);
  EXPECT_EQ(drawer.drawerWindow()->windowHandle()->transientParent(), parent_.windowHandle());
  EXPECT_EQ(drawer.drawerWindow()->geometry(), QtFrame(drawer, true));
  EXPECT_FALSE(drawer.drawerWindow()->isVisible()) << "the closed drawer is hidden";
}

TEST_F(BRDrawerTest, SlidesInOrderAndIgnoresAToggleWhileOpening) {
  BRDrawer drawer;
  Recorder recorder;
  recorder.Watch(drawer);
  MakeLoginDrawer(drawer);
  ASSERT_EQ(drawer.contentWindowFrameWithEdge(BRDrawer::kBottomEdge, false), QRectF(830, 250, 280, 100));

  // From closed, toggle opens. While the drawer is opening, its mask must exclude every pixel over
  // the parent, so it appears to slide out from behind the parent. Toggle and close are ignored
  // until the slide ends.
  drawer.toggle();
  EXPECT_EQ(drawer.state(), BRDrawer::kOpening);
  EXPECT_TRUE(drawer.drawerWindow()->isVisible());
  EXPECT_TRUE((drawer.drawerWindow()->mask() & OverParent(drawer)).isEmpty())
      << "the part behind the parent is masked off while it slides";
  drawer.toggle();
  EXPECT_EQ(drawer.state(), BRDrawer::kOpening) << "a toggle while opening is ignored";
  drawer.close();
  EXPECT_EQ(drawer.state(), BRDrawer::kOpening);

  ASSERT_TRUE(QTest::qWaitFor([&] { return drawer.state() == BRDrawer::kOpen; }, kWaitMs));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"willOpen1", "didOpen2"}));
  EXPECT_EQ(drawer.drawerWindow()->geometry(), QtFrame(drawer, false));
  // An empty mask means no mask at all, so the whole window shows once the drawer is open.
  EXPECT_TRUE(drawer.drawerWindow()->mask().isEmpty()) << "the open drawer is shown whole";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(drawer.drawerWindow()));
  ZvSaveScreenshot(*drawer.drawerWindow(), "BRDrawer_open");
  // What the screen shows: both windows drawn out before it is read.
  parent_.repaint();
  // Both windows are repainted synchronously so that the screen grab, which spans the union of
  // their frames plus 10 pixels on each side, holds finished pixels.
  drawer.drawerWindow()->repaint();
  const QRect both = parent_.frameGeometry().united(drawer.drawerWindow()->geometry()).adjusted(-10, -10, 10, 10);
  SaveImageForReview(QGuiApplication::primaryScreen()
                         ->grabWindow(0, both.x(), both.y(), both.width(), both.height())
                         .toImage(),
                     "BRDrawer_open_below_parent");

  // Toggle from open closes; open during closing is ignored. didClose reports state 0, which is
  // the closed state.
  drawer.toggle();
  EXPECT_EQ(drawer.state(), BRDrawer::kClosing);
  drawer.open();
  EXPECT_EQ(drawer.state(), BRDrawer::kClosing) << "open while closing is ignored";
  ASSERT_TRUE(QTest::qWaitFor([&] { return drawer.state() == BRDrawer::kClosed; }, kWaitMs));
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"willOpen1", "didOpen2", "willClose3", "didClose0"}));
  EXPECT_EQ(drawer.drawerWindow()->geometry(), QtFrame(drawer, true));
  EXPECT_FALSE(drawer.drawerWindow()->isVisible());
}

TEST_F(BRDrawerTest, ClosingFromTheEndOfTheOpeningSlide) {
  BRDrawer drawer;
  Recorder recorder;
  recorder.Watch(drawer);
  MakeLoginDrawer(drawer);
  // When drawerDidOpen fires the state is already open (2), so the close called from inside the
  // slot is accepted and produces the full closing sequence. The drawer serves as context object.
  QObject::connect(&drawer, &BRDrawer::drawerDidOpen, &drawer, [](BRDrawer* d) { d->close(); });
  drawer.open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.events.size() == 4; }, kWaitMs));
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"willOpen1", "didOpen2", "willClose3", "didClose0"}));
  EXPECT_EQ(drawer.drawerWindow()->geometry(), QtFrame(drawer, true));
}

// Checks, at every move of the drawer window while it slides, that none of
// it shows over the parent.
class BehindParentCheck : public QObject {
 public:
  BehindParentCheck(const BRDrawer& drawer, const QWidget& parent) : drawer_(drawer), parent_(parent) {}
  int moves = 0;
  int shownOverParent = 0;

 protected:
  // Only Move events are inspected, and never in the open state, because an open drawer with an
  // offset may legitimately overlap the parent. An empty mask is replaced by the full rect, since
  // it means the whole window shows. Returning false lets each move proceed.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Move || drawer_.state() == BRDrawer::kOpen) return false;
    ++moves;
    const QRect own = drawer_.drawerWindow()->geometry();
    QRegion over = QRegion(own).intersected(parent_.frameGeometry());
    over.translate(-own.topLeft());
    QRegion shown = drawer_.drawerWindow()->mask();
    if (shown.isEmpty()) shown = QRegion(drawer_.drawerWindow()->rect());
    if (!(shown & over).isEmpty()) ++shownOverParent;
    return false;
  }

 private:
  // References, so the check must be destroyed before the drawer and the parent. In the test it is
  // declared after the drawer, which gives that order.
  const BRDrawer& drawer_;
  const QWidget& parent_;
};

TEST_F(BRDrawerTest, NothingShowsOverTheParentWhileSliding) {
  BRDrawer drawer;
  MakeLoginDrawer(drawer);
  drawer.setOffset(20);  // the open drawer overlaps the parent by 20
  BehindParentCheck check(drawer, parent_);
  drawer.drawerWindow()->installEventFilter(&check);
  drawer.open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return drawer.state() == BRDrawer::kOpen; }, kWaitMs));
  EXPECT_TRUE(drawer.drawerWindow()->mask().isEmpty()) << "open, the overlap shows";
  drawer.close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return drawer.state() == BRDrawer::kClosed; }, kWaitMs));
  // The move count proves the filter actually saw the slides; the zero shows that no opening or
  // closing step showed anything over the parent.
  EXPECT_GT(check.moves, 0);
  EXPECT_EQ(check.shownOverParent, 0);
}

TEST_F(BRDrawerTest, ParentGoingAwayClosesTheDrawerOutOfSight) {
  BRDrawer drawer;
  Recorder recorder;
  recorder.Watch(drawer);
  auto parent = std::make_unique<QWidget>();
  parent->setGeometry(SpecGeometry::primary().toQtRect(kParentFrame));
  parent->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(parent.get()));
  drawer.setAnimateDuration(0.2);
  drawer.setParentWindow(parent.get());
  drawer.setContentView(new BottomDrawer);
  drawer.open();
  EXPECT_EQ(drawer.state(), BRDrawer::kOpening);
  // Destroying the parent mid-slide closes and hides the drawer at once and clears parentWindow,
  // without emitting willClose or didClose. That is why the event list holds only two willOpen
  // entries before the final didOpen.
  parent.reset();
  EXPECT_EQ(drawer.state(), BRDrawer::kClosed);
  EXPECT_FALSE(drawer.drawerWindow()->isVisible());
  EXPECT_EQ(drawer.parentWindow(), nullptr);
  drawer.open();
  EXPECT_EQ(drawer.state(), BRDrawer::kClosed) << "unprepared without a parent";

  // A new parent attaches it again.
  drawer.setParentWindow(&parent_);
  EXPECT_EQ(drawer.drawerWindow()->windowHandle()->transientParent(), parent_.windowHandle());
  drawer.open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return drawer.state() == BRDrawer::kOpen; }, kWaitMs));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"willOpen1", "willOpen1", "didOpen2"}));
}

}  // namespace
