// The meeting room window's own controls, chat and leaving with FakeSdk:
// the mode segment from a click (never from the refresh), the chat and the
// bans through the window's callbacks, admin mode stopping an attendee's
// casts, the leave sequence in order and once, "zoomwindow" after its delay
// on the application's clock, and quitting with the room open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QAbstractItemView>
#include <QComboBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "app/Timing.h"
#include "app/windows/room/ChatMessage.h"
#include "app/windows/room/MeetingChat.h"
#include "app/windows/room/MeetingModes.h"
#include "app/windows/room/MeetingRoomWindow.h"
#include "sdk/core/CGlobalRecords.h"
#include "sdk/core/IZVSDKFacade.h"

namespace {

constexpr int kWaitMs = 30000;
constexpr uint32_t kMe = 1234;

class RoomOwnControls : public ::testing::Test {
 protected:
  void SetUp() override {
    Timing::current() = Timing{};
    sdk().AddUser(kMe, "Ann", 1);
    sdk().AddUser(7, "Bob");
    sdk().me_id = kMe;
    ZVSDK_RoomInfo room{};
    room.dwRoomID = 101;
    sdk().current_room = room;
    // The notifications go into the SDK's call list, so one list shows
    // the order of both.
    QObject::connect(&ctx_.events(), &AppEvents::logoutRoomOK, [this] { sdk().calls.push_back("OnLogoutRoomOK"); });
    QObject::connect(&ctx_.events(), &AppEvents::zoomwindow, [this] { sdk().calls.push_back("zoomwindow"); });
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<MeetingRoomWindow*>(w) != nullptr) w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Timing::current() = Timing{};
  }
  FakeSdk& sdk() { return ctx_.sdk(); }
  MeetingRoomWindow* Open() {
    auto* w = qobject_cast<MeetingRoomWindow*>(ctx_.windows().goodgo(GoodgoHandOver{}));
    if (w == nullptr) return nullptr;
    w->show();
    if (!QTest::qWaitForWindowExposed(w, kWaitMs)) return nullptr;
    return w;
  }
  std::vector<std::string> From(const std::string& first) {
    const auto at = std::find(sdk().calls.begin(), sdk().calls.end(), first);
    return {at, sdk().calls.end()};
  }
  size_t Refreshes() { return sdk().Count("EWBSetCanDraw(1)") + sdk().Count("EWBSetCanDraw(0)"); }

  AppTestContext ctx_;
};

TEST_F(RoomOwnControls, ASegmentClickSendsBothCallsTheRefreshNone) {
  Timing::current().roomTimerStart = std::chrono::milliseconds(1);
  Timing::current().roomRefresh = std::chrono::milliseconds(5);
  MeetingRoomWindow* w = Open();
  ASSERT_NE(w, nullptr);
  // Refreshes run and select the segment silently.
  const size_t before = Refreshes();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Refreshes() >= before + 3; }, kWaitMs));
  EXPECT_EQ(sdk().Count("SetAdminMode(1)") + sdk().Count("SetAdminMode(0)"), 0U);
  EXPECT_EQ(w->modes()->mainSegmented()->checkedId(), 1);
  sdk().calls.clear();
  w->findChild<QAbstractButton*>("mainSegmented0")->click();
  std::vector<std::string> mode;
  for (const std::string& c : sdk().calls) {
    if (c.rfind("Set", 0) == 0) mode.push_back(c);
  }
  EXPECT_EQ(mode, (std::vector<std::string>{"SetAdminMode(1)", "SetSpeakFreeMode(0)"}));
  ZvSaveScreenshot(*w, "room_window_own_controls");
}

TEST_F(RoomOwnControls, ChatAndBansThroughTheWindow) {
  sdk().User(kMe)->nUserType = 2;
  MeetingRoomWindow* w = Open();
  ASSERT_NE(w, nullptr);
  const std::string html = ChatHtmlToAll(7, "Bob", "a<b").toStdString();
  std::vector<char> text(html.begin(), html.end());
  text.push_back('\0');
  I_ChatFrame frame{};
  frame.text = text.data();
  frame.length = static_cast<int32_t>(html.size());
  frame.sender = 7;
  sdk().delegate->OnRcvChat(&frame);
  EXPECT_EQ(w->chat()->textAry(), QStringList{"Bob: a<b"});
  auto* field = w->findChild<QLineEdit*>("chatView");
  ASSERT_NE(field, nullptr);
  field->setText("hi");
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_EQ(sdk().chats.size(), 1U);
  EXPECT_EQ(sdk().chats[0].second, ChatHtmlToAll(kMe, "Ann", "hi").toStdString());

  // A text ban reported twice stays a ban; the report carries my status.
  sdk().User(kMe)->dwStatus = 0x400000;
  sdk().FireUserStatusChanged(kMe, 0x400000, true);
  sdk().FireUserStatusChanged(kMe, 0x400000, true);
  EXPECT_FALSE(field->isEnabled());
  EXPECT_FALSE(w->findChild<QPushButton*>("sendMesBtn")->isEnabled());
  // Another member's ban changes nothing of mine.
  sdk().User(kMe)->dwStatus = 0;
  sdk().FireUserStatusChanged(7, 0x400000, true);
  EXPECT_FALSE(field->isEnabled());
  sdk().FireUserStatusChanged(kMe, 0x400000, false);
  EXPECT_TRUE(field->isEnabled());
  // A private-chat ban turns the target to all users.
  sdk().User(kMe)->dwStatus = 0x10000000;
  sdk().FireUserStatusChanged(kMe, 0x10000000, true);
  auto* box = w->findChild<QComboBox*>("comboBox");
  EXPECT_FALSE(box->isEnabled());
  EXPECT_EQ(box->currentIndex(), 0);
  EXPECT_EQ(w->chat()->megNub(), 0U);
}

TEST_F(RoomOwnControls, ChatTargetsFollowTheMemberList) {
  MeetingRoomWindow* w = Open();
  ASSERT_NE(w, nullptr);
  auto* box = w->findChild<QComboBox*>("comboBox");
  auto texts = [box] {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
  };
  EXPECT_EQ(texts(), (QStringList{"All Users", "Ann", "Bob"}));
  sdk().AddUser(8, "Cy");
  sdk().FireUserLogin(8);
  EXPECT_EQ(texts(), (QStringList{"All Users", "Ann", "Bob", "Cy"}));
  box->setCurrentIndex(3);
  emit box->activated(3);
  EXPECT_EQ(w->chat()->megNub(), 8U);
  // Cy leaves: his item stays chosen and says he is gone, also over a
  // refill.
  sdk().RemoveUser(8);
  sdk().FireUserLogout(8);
  EXPECT_EQ(box->currentText(), "Cy (no longer in the meeting)");
  sdk().delegate->OnAdminModeChanged(0);
  EXPECT_EQ(texts(), (QStringList{"All Users", "Ann", "Bob", "Cy (no longer in the meeting)"}));
  EXPECT_EQ(box->currentText(), "Cy (no longer in the meeting)");
  box->setCurrentIndex(2);
  emit box->activated(2);
  EXPECT_EQ(texts(), (QStringList{"All Users", "Ann", "Bob"}));
  EXPECT_EQ(w->chat()->megNub(), 7U);
}

// Remembers the text the combo box label was last drawn with.
class LabelRecorder final : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element == CE_ComboBoxLabel) {
      if (const auto* box = qstyleoption_cast<const QStyleOptionComboBox*>(option)) drawn = box->currentText;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
  mutable QString drawn;
};

// At the window's size as it opens, the target box of a chosen guest who
// left shows that he left and who he was as far as the box is wide: his
// label gives way, not its end.  The whole item is the box's tool tip, and
// the list that opens shows every item whole, as it did already.
TEST_F(RoomOwnControls, TheTargetBoxKeepsWhatAnItemSays) {
  // A guest Sam beside the account Sam: the guest's label carries his id.
  sdk().AddUser(900000, "Sam").bFlagsHigh = kCGlobalUserFlagGuest;
  sdk().AddUser(8, "Sam");
  MeetingRoomWindow* w = Open();
  ASSERT_NE(w, nullptr);
  auto* box = w->findChild<QComboBox*>("comboBox");
  // The application's: a style must outlive the widgets that use it.
  auto* recorder = new LabelRecorder;
  recorder->setParent(qApp);
  box->setStyle(recorder);
  const int guest = box->findText("Sam (guest, ID 900000)");
  ASSERT_GE(guest, 0);
  box->setCurrentIndex(guest);
  emit box->activated(guest);
  sdk().RemoveUser(900000);
  sdk().FireUserLogout(900000);
  const QString whole = "Sam (guest, ID 900000) (no longer in the meeting)";
  ASSERT_EQ(box->currentText(), whole);

  (void)box->grab();
  QStyleOptionComboBox option;
  option.initFrom(box);
  option.editable = false;
  const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
  EXPECT_LE(box->fontMetrics().horizontalAdvance(recorder->drawn), field.width())
      << "drawn: " << recorder->drawn.toStdString();
  EXPECT_TRUE(recorder->drawn.startsWith("Sam")) << recorder->drawn.toStdString();
  EXPECT_TRUE(recorder->drawn.endsWith(" (no longer in the meeting)")) << recorder->drawn.toStdString();
  ZvSaveScreenshot(*w, "room_target_box_gone_guest");

  QHelpEvent tip(QEvent::ToolTip, box->rect().center(), box->mapToGlobal(box->rect().center()));
  QApplication::sendEvent(box, &tip);
  EXPECT_EQ(QToolTip::text(), whole);
  QToolTip::hideText();

  box->showPopup();
  QAbstractItemView* list = box->view();
  ASSERT_TRUE(QTest::qWaitFor([list] { return list->isVisible(); }, kWaitMs));
  for (int i = 0; i < box->count(); ++i) {
    EXPECT_LE(list->fontMetrics().horizontalAdvance(box->itemText(i)), list->viewport()->width())
        << box->itemText(i).toStdString();
  }
  ZvSaveScreenshot(*list->window(), "room_target_box_list");
  box->hidePopup();
}

TEST_F(RoomOwnControls, AdminModeStopsAnAttendeesCasts) {
  sdk().User(kMe)->nUserType = 2;
  MeetingRoomWindow* w = Open();
  ASSERT_NE(w, nullptr);
  sdk().delegate->OnStatusChanged(0x4 | 0x8, 1);
  EXPECT_TRUE(w->modes()->shareMyVoiceBtn()->isChecked());
  sdk().calls.clear();
  sdk().delegate->OnAdminModeChanged(1);
  const std::vector<std::string> stops = {sdk().calls.begin(), sdk().calls.begin() + 2};
  EXPECT_EQ(stops, (std::vector<std::string>{"StartCastAudio(0)", "StartCastVideo(0,0)"}));
  EXPECT_FALSE(w->modes()->shareMyVoiceBtn()->isChecked());
  EXPECT_FALSE(w->modes()->shareMyVideoBtn()->isChecked());
  // The refresh ran at once.
  EXPECT_GE(Refreshes(), 1U);
}

TEST_F(RoomOwnControls, LeavingRunsOnceInOrderAndZoomsLater) {
  Timing::current().zoomWindow = std::chrono::milliseconds(100);
  QPointer<MeetingRoomWindow> w = Open();
  ASSERT_TRUE(w);
  sdk().calls.clear();
  std::chrono::steady_clock::time_point zoomed{};
  QObject::connect(&ctx_.events(), &AppEvents::zoomwindow, [&zoomed] { zoomed = std::chrono::steady_clock::now(); });
  const auto closed = std::chrono::steady_clock::now();
  w->close();
  w->close();
  EXPECT_EQ(From("OnLogoutRoomOK"), (std::vector<std::string>{"OnLogoutRoomOK", "LogoutServer"}));
  // The room's events end with the leave; no new video is taken.
  EXPECT_EQ(sdk().delegate, &ctx_.delegate());
  EXPECT_FALSE(ctx_.delegate().IsCanRcvNewVideo(1001, 0, 0));
  EXPECT_EQ(sdk().Count("LogoutServer"), 1U);
  // Not yet: "zoomwindow" comes after its delay, when the window is gone.
  EXPECT_EQ(sdk().Count("zoomwindow"), 0U);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(w);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sdk().Count("zoomwindow") == 1; }, kWaitMs));
  // Never before its delay (a timer may be late under load, not early).
  EXPECT_GE(zoomed - closed, std::chrono::milliseconds(95));
  EXPECT_EQ(sdk().calls.back(), "zoomwindow");
  // The views went back to the SDK, out of the window's tree.
  EXPECT_EQ(static_cast<QWidget*>(sdk().camera_view->NativeView())->parent(), nullptr);
}

TEST_F(RoomOwnControls, QuittingWithTheRoomOpenLeavesBeforeTheSdkShutsDown) {
  ASSERT_TRUE(sdk().InitSDK(kZVAppTypeDesktop, &ctx_.delegate()));
  QPointer<MeetingRoomWindow> w = Open();
  ASSERT_TRUE(w);
  sdk().calls.clear();
  ctx_.delegate().applicationWillTerminate();
  EXPECT_EQ(From("OnLogoutRoomOK"), (std::vector<std::string>{"OnLogoutRoomOK", "LogoutServer", "UnInitSDK"}));
}

}  // namespace
