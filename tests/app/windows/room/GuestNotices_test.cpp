// What the meeting room window tells a guest, with FakeSdk: the name the
// others see when his own was too long for the server, once the room is
// open (the login window that took the name has closed by then), and,
// when the SDK gives up a lost session, that the meeting has ended and
// why, on a notice the window waits for before it closes (a guest has no
// main window to say it).  Each in both interface languages, with
// screenshots.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <string>
#include <vector>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "app/AppEvents.h"
#include "app/LanguageProvider.h"
#include "app/Timing.h"
#include "app/windows/room/MeetingRoomWindow.h"
#include "sdk/core/CGlobalRecords.h"

namespace {

constexpr int kWaitMs = 30000;
constexpr uint32_t kMe = 1234;

class GuestRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    Timing::current() = Timing{};
    ZVSDK_UserInfo& me = sdk().AddUser(kMe, "Ann", 2);
    me.bFlagsHigh = kCGlobalUserFlagGuest;
    sdk().me_id = kMe;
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
  // The room window's sheet of that name once it shows, or null (also
  // when the window goes first).
  static QMessageBox* Sheet(const QPointer<MeetingRoomWindow>& w, const char* name) {
    QMessageBox* box = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
          if (!w) return true;
          box = w->findChild<QMessageBox*>(name);
          return box != nullptr && box->isVisible();
        },
        kWaitMs);
    return shown && w ? box : nullptr;
  }

  AppTestContext ctx_;
};

// A guest's join with a name of 15 CJK characters to a server whose name
// field carries 31 bytes: the room window, once open, says the name the
// others see.  A name that fits opens the room without a notice.
TEST_F(GuestRoom, TheRoomTellsAGuestTheShortenedNameTheOthersSee) {
  struct Row {
    const char* name;
    const char* language;
    const char* guest;
    const char* text;         // null: no notice
    const char* informative;  // the name seen, in the language's words
  };
  const Row rows[] = {
      {"English", "en-US", "一二三四五六七八九十甲乙丙丁戊", "Your name is too long for this server",
       "The others see you as \"一二三四五六七八九十\"."},
      {"Chinese", "zh-Hans", "一二三四五六七八九十甲乙丙丁戊", "您的名字对此服务器过长",
       "其他人看到的您的名字是“一二三四五六七八九十”。"},
      {"a name that fits", "en-US", "Ann", nullptr, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const LanguageProvider language(QStringList{QString::fromLatin1(r.language)});
    sdk().server_utf8 = false;
    ASSERT_TRUE(ctx_.context().join->UMXMeeting_JoinUserRoom(QString::fromUtf8(r.guest), "101", ""));
    QPointer<MeetingRoomWindow> w = Open();
    ASSERT_TRUE(w);
    if (r.text == nullptr) {
      QTest::qWait(100);
      EXPECT_EQ(w->findChild<QMessageBox*>("nameShortenedNotice"), nullptr);
    } else {
      QMessageBox* box = Sheet(w, "nameShortenedNotice");
      ASSERT_NE(box, nullptr) << "the room does not say the name seen";
      EXPECT_EQ(box->text().toStdString(), r.text);
      EXPECT_EQ(box->informativeText().toStdString(), r.informative);
      EXPECT_EQ(box->windowModality(), Qt::WindowModal);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(box, kWaitMs));
      ZvSaveScreenshot(*w, std::string("room_guest_name_shortened_") + r.language);
      ZvSaveScreenshot(*box, std::string("room_guest_name_shortened_notice_") + r.language);
      box->buttons().front()->click();
      EXPECT_TRUE(w->isVisible()) << "the room stays";
    }
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The SDK gives a guest's lost session up: the room window says the
// meeting was left and why, and closes (leaving the room) only when he
// dismisses the notice.  The main window is told as before.
TEST_F(GuestRoom, AGuestIsToldWhenHisLostSessionIsGivenUp) {
  struct Row {
    const char* name;
    const char* language;
    int32_t code;
    const char* text;
  };
  const Row rows[] = {
      {"server not reached, English", "en-US", 1000, "Left the meeting: Cannot connect to the server"},
      {"server not reached, Chinese", "zh-Hans", 1000, "已离开会议：无法连接服务器"},
      {"no answer (255), English", "en-US", 255, "Left the meeting: Cannot connect to the server"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const LanguageProvider language(QStringList{QString::fromLatin1(r.language)});
    std::vector<int32_t> lost;
    const QMetaObject::Connection c =
        QObject::connect(&ctx_.events(), &AppEvents::roomLost, [&lost](int32_t code) { lost.push_back(code); });
    QPointer<MeetingRoomWindow> w = Open();
    ASSERT_TRUE(w);
    QCoreApplication::processEvents();
    sdk().FireReconnecting(1);
    sdk().calls.clear();
    sdk().FireLoginError(r.code);
    EXPECT_EQ(lost, std::vector<int32_t>{r.code});
    QMessageBox* box = Sheet(w, "sessionEndedNotice");
    ASSERT_NE(box, nullptr) << "the guest's room closed without a word";
    EXPECT_EQ(box->text().toStdString(), r.text);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->reconnectNotice()->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box, kWaitMs));
    ZvSaveScreenshot(*w, std::string("room_guest_session_ended_") + r.language);
    ZvSaveScreenshot(*box, std::string("room_guest_session_ended_notice_") + r.language);
    box->buttons().front()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w || !w->isVisible(); }, kWaitMs));
    EXPECT_EQ(sdk().Count("LogoutServer"), 1U);
    QObject::disconnect(c);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
