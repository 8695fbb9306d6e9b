// The live tool tip: a tip on screen takes the widget's new words the
// moment its tool tip changes (or goes when the new one is empty), while a
// plain widget's tip keeps its old words; another widget's tip on screen
// is left alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>

#include "ZvGuiTest.h"
#include "app/widgets/LiveToolTip.h"

namespace {

// The pointer comes to rest on the widget: its tip shows.
void Hover(QWidget& widget) {
  QToolTip::hideText();
  QHelpEvent help(QEvent::ToolTip, widget.rect().center(), widget.mapToGlobal(widget.rect().center()));
  QApplication::sendEvent(&widget, &help);
}

QString ShownTip() { return QToolTip::isVisible() ? QToolTip::text() : QString(); }

class LiveToolTip : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* layout = new QVBoxLayout(&window_);
    live_ = new QPushButton("Voice", &window_);
    plain_ = new QPushButton("Video", &window_);
    layout->addWidget(live_);
    layout->addWidget(plain_);
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }
  void TearDown() override { QToolTip::hideText(); }

  QWidget window_;
  QPushButton* live_ = nullptr;
  QPushButton* plain_ = nullptr;
};

TEST_F(LiveToolTip, TheShownTipTakesTheNewWordsOrGoes) {
  ZVSetLiveToolTip(*live_, "Waiting for the floor");
  Hover(*live_);
  ASSERT_EQ(ShownTip(), "Waiting for the floor");

  live_->setToolTip("You are heard");
  EXPECT_EQ(ShownTip(), "You are heard") << "a plain setToolTip reaches the tip too";
  ZVSetLiveToolTip(*live_, "Click to stop your voice");
  EXPECT_EQ(ShownTip(), "Click to stop your voice");
  ZVSetLiveToolTip(*live_, QString());
  // Qt lets a tip go after a short moment.
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 15000)) << "no words: no tip";

  // Shown again after it went, and gone with the pointer.
  ZVSetLiveToolTip(*live_, "Waiting for the floor");
  Hover(*live_);
  EXPECT_EQ(ShownTip(), "Waiting for the floor");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(live_, &leave);
  QToolTip::hideText();
  ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 15000));
  live_->setToolTip("You are heard");
  QCoreApplication::processEvents();
  EXPECT_FALSE(QToolTip::isVisible()) << "a tip that went is not brought back";
}

TEST_F(LiveToolTip, AnotherWidgetsTipIsLeftAlone) {
  ZVSetLiveToolTip(*live_, "Waiting for the floor");
  plain_->setToolTip("Your camera");
  Hover(*plain_);
  ASSERT_EQ(ShownTip(), "Your camera");
  live_->setToolTip("You are heard");
  EXPECT_EQ(ShownTip(), "Your camera");
}

// What Qt does without it: the old words stay.
TEST_F(LiveToolTip, APlainTipKeepsItsOldWords) {
  plain_->setToolTip("Waiting for the floor");
  Hover(*plain_);
  ASSERT_EQ(ShownTip(), "Waiting for the floor");
  plain_->setToolTip("You are heard");
  EXPECT_EQ(ShownTip(), "Waiting for the floor");
}

}  // namespace
