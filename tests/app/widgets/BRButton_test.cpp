// The flat button: its defaults and font rule, the fill while pressed, the
// click only for a release inside and only after the release, and
// screenshots of its three looks.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <optional>

#include "ZvGuiTest.h"
#include "app/widgets/BRButton.h"

namespace {

// Upper bound for every qWaitFor below; each wait returns as soon as its condition holds, so this
// limit only decides how long a test hangs before it fails.
constexpr int kWaitMs = 20000;

// Builds the event at a widget-local point, with the global position mapped from the widget, and
// delivers it synchronously, so the button's handlers have finished when this returns. `button` is
// the button that changed and `held` is the set still down afterwards: a press passes LeftButton
// for both, and a release passes NoButton as `held`.
void SendMouse(QWidget& widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent event(type, QPointF(pos), widget.mapToGlobal(QPointF(pos)), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &event);
}

// Allows 1 unit per channel because fromRgbF targets such as 0.7 × 255 = 178.5 can round either
// way. Every failure message prints the received colour as hex ARGB.
void ExpectNear(const QColor& got, const QColor& want) {
  EXPECT_LE(std::abs(got.red() - want.red()), 1) << got.name(QColor::HexArgb).toStdString();
  EXPECT_LE(std::abs(got.green() - want.green()), 1) << got.name(QColor::HexArgb).toStdString();
  EXPECT_LE(std::abs(got.blue() - want.blue()), 1) << got.name(QColor::HexArgb).toStdString();
  EXPECT_LE(std::abs(got.alpha() - want.alpha()), 1) << got.name(QColor::HexArgb).toStdString();
}

double Opacity(const BRButton& button) {
  // Unchecked cast: it relies on the button carrying a QGraphicsOpacityEffect, which the defaults
  // test reads back as kOpacityOutside.
  return static_cast<const QGraphicsOpacityEffect*>(button.graphicsEffect())->opacity();
}

// A shown window holding one 120 x 30 button, the login window's kind.
class BRButtonTest : public ::testing::Test {
 protected:
  // The button gets its size, colour and text before the window is shown and exposed, so FillPixel
  // grabs real paint. The click counter is connected last, so only the test's own events are
  // counted.
  void SetUp() override {
    window_.setObjectName("buttonWindow");
    auto* layout = new QHBoxLayout(&window_);
    layout->setContentsMargins(10, 10, 10, 10);
    button_ = new BRButton;
    button_->setObjectName("loginButton");
    button_->setFixedSize(120, 30);
    button_->setBackgroundColor(QColor(0, 122, 255));
    button_->setTextString("Log in");
    layout->addWidget(button_);
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    QObject::connect(button_, &BRButton::clicked, [this] { ++clicks_; });
  }

  // A pixel of the fill, clear of the label.
  QColor FillPixel() { return window_.grab().toImage().pixelColor(button_->geometry().topLeft() + QPoint(8, 15)); }

  QWidget window_;
  // Owned by window_ through the layout, so it is deleted together with the fixture.
  BRButton* button_ = nullptr;
  int clicks_ = 0;
};

TEST(BRButtonDefaults, AreThoseOfAFreshButton) {
  BRButton button;
  EXPECT_EQ(button.backgroundColor(), QColor(Qt::red));
  EXPECT_EQ(button.textColor(), QColor(Qt::white));
  EXPECT_EQ(button.textString(), QString());
  // textAlignment acts as a margin in pixels, as the font-size rows below show.
  EXPECT_DOUBLE_EQ(button.textAlignment(), 8.0);
  EXPECT_DOUBLE_EQ(Opacity(button), BRButton::kOpacityOutside);
  EXPECT_FALSE(button.isPressedInside());
  EXPECT_EQ(button.effectBackgroundColor(), button.backgroundColor());
}

// Expected pixel size = height − 2 × margin: 30 − 16 = 14, 40 − 16 = 24, 30 − 10 = 20. In the last
// row 10 − 16 = −6 is expected to come out as 1, so the size is floored at 1.
TEST(BRButtonDefaults, FontIsTheHeightLessBothMargins) {
  struct Row {
    const char* name;
    int height;
    double margin;
    int pixels;
  };
  const Row rows[] = {
      {"30 high, default margin", 30, 8.0, 14},
      {"40 high, default margin", 40, 8.0, 24},
      {"30 high, margin 5", 30, 5.0, 20},
      {"lower than both margins still draws", 10, 8.0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    BRButton button;
    button.resize(100, r.height);
    button.setTextAlignment(r.margin);
    EXPECT_EQ(button.displayString().font.pixelSize(), r.pixels);
  }
}

// When the optional foreground is set, it replaces textColor. When it is nullopt, the green set
// beforehand stays. In both cases displayString reports the colour actually in use.
TEST(BRButtonDefaults, DisplayStringTakesItsColourOnlyWhenItHasOne) {
  struct Row {
    const char* name;
    std::optional<QColor> foreground;
    QColor want;
  };
  const Row rows[] = {
      {"with a colour", QColor(Qt::blue), QColor(Qt::blue)},
      {"without a colour the colour stays", std::nullopt, QColor(Qt::green)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    BRButton button;
    button.setTextColor(Qt::green);
    button.setDisplayString({"Join", r.foreground, QFont()});
    EXPECT_EQ(button.textString(), "Join");
    EXPECT_EQ(button.textColor(), r.want);
    EXPECT_EQ(button.displayString().text, "Join");
    EXPECT_EQ(button.displayString().foreground, r.want);
  }
}

// Each RGB channel is expected at 0.7 of the set value, for example grey 200 → about 140. An
// opaque alpha stays 1, and a zero alpha is expected to become 0.3. After the release the fill
// must match the set colour exactly, not just within the tolerance.
TEST(BRButtonDefaults, PressedFillIsBlendedTowardsBlack) {
  struct Row {
    const char* name;
    QColor colour;
    QColor want;
  };
  const Row rows[] = {
      {"opaque red", QColor(255, 0, 0), QColor::fromRgbF(0.7f, 0.0f, 0.0f, 1.0f)},
      {"grey", QColor(200, 200, 200), QColor::fromRgbF(0.7f * 200 / 255, 0.7f * 200 / 255, 0.7f * 200 / 255, 1.0f)},
      {"translucent blue gains alpha", QColor(0, 0, 255, 0), QColor::fromRgbF(0.0f, 0.0f, 0.7f, 0.3f)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    BRButton button;
    button.resize(100, 30);
    button.setBackgroundColor(r.colour);
    SendMouse(button, QEvent::MouseButtonPress, {50, 15}, Qt::LeftButton, Qt::LeftButton);
    ExpectNear(button.effectBackgroundColor(), r.want);
    SendMouse(button, QEvent::MouseButtonRelease, {50, 15}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(button.effectBackgroundColor(), r.colour);
  }
}

// The press at x 60 lands inside the 120-wide button, and the move to x 200 leaves it. Leaving
// clears pressed-inside and restores the fill straight away, before any release. The events are
// then pumped twice so that a click deferred to the event loop, as in the next test, would have
// time to arrive.
TEST_F(BRButtonTest, DragOutAndReleaseOutsideSendsNothing) {
  const QColor normal = FillPixel();
  SendMouse(*button_, QEvent::MouseButtonPress, {60, 15}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(button_->isPressedInside());
  EXPECT_NE(FillPixel(), normal) << "darker while pressed inside";
  SendMouse(*button_, QEvent::MouseMove, {200, 15}, Qt::NoButton, Qt::LeftButton);
  EXPECT_FALSE(button_->isPressedInside());
  EXPECT_EQ(button_->effectBackgroundColor(), button_->backgroundColor());
  SendMouse(*button_, QEvent::MouseButtonRelease, {200, 15}, Qt::LeftButton, Qt::NoButton);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(clicks_, 0);
  EXPECT_EQ(FillPixel(), normal) << "the normal fill is back";
}

// A move back inside while the button is still held restores pressed-inside, so the release counts
// as a click. clicked is not emitted while the release is being handled: the qWaitFor spins the
// event loop until it comes. The extra processEvents afterwards proves no second click follows.
TEST_F(BRButtonTest, ReleaseInsideClicksOnceAfterTheReleaseIsHandled) {
  SendMouse(*button_, QEvent::MouseButtonPress, {60, 15}, Qt::LeftButton, Qt::LeftButton);
  SendMouse(*button_, QEvent::MouseMove, {200, 15}, Qt::NoButton, Qt::LeftButton);
  SendMouse(*button_, QEvent::MouseMove, {100, 20}, Qt::NoButton, Qt::LeftButton);
  EXPECT_TRUE(button_->isPressedInside()) << "back inside while still pressed";
  SendMouse(*button_, QEvent::MouseButtonRelease, {100, 20}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(clicks_, 0) << "not while the release is being handled";
  ASSERT_TRUE(QTest::qWaitFor([&] { return clicks_ > 0; }, kWaitMs));
  QCoreApplication::processEvents();
  EXPECT_EQ(clicks_, 1);
  EXPECT_FALSE(button_->isPressedInside());
}

// A release alone never clicks, because a press inside must come first.
TEST_F(BRButtonTest, ReleaseWithoutAPressSendsNothing) {
  SendMouse(*button_, QEvent::MouseButtonRelease, {60, 15}, Qt::LeftButton, Qt::NoButton);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(clicks_, 0);
}

// The enter event sets isMouseInside and the target opacity at once. The effect's opacity only
// reaches that target later, so the test polls for exact equality before taking the hover
// screenshot.
TEST_F(BRButtonTest, ScreenshotsOfNormalHoverAndPressed) {
  EXPECT_DOUBLE_EQ(Opacity(*button_), BRButton::kOpacityOutside);
  ZvSaveScreenshot(window_, "BRButton_normal");

  QEnterEvent enter(QPointF(60, 15), QPointF(60, 15), button_->mapToGlobal(QPointF(60, 15)));
  QCoreApplication::sendEvent(button_, &enter);
  EXPECT_TRUE(button_->isMouseInside());
  EXPECT_DOUBLE_EQ(button_->targetOpacity(), BRButton::kOpacityInside);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Opacity(*button_) == BRButton::kOpacityInside; }, kWaitMs));
  ZvSaveScreenshot(window_, "BRButton_hover");

  // The pressed screenshot is taken right after the synchronous press. The release follows so that
  // the leave event starts from the unpressed state.
  SendMouse(*button_, QEvent::MouseButtonPress, {60, 15}, Qt::LeftButton, Qt::LeftButton);
  ZvSaveScreenshot(window_, "BRButton_pressed");
  SendMouse(*button_, QEvent::MouseButtonRelease, {60, 15}, Qt::LeftButton, Qt::NoButton);

  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(button_, &leave);
  EXPECT_FALSE(button_->isMouseInside());
  ASSERT_TRUE(QTest::qWaitFor([&] { return Opacity(*button_) == BRButton::kOpacityOutside; }, kWaitMs));
}

}  // namespace
