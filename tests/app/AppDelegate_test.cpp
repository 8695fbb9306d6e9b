// The application delegate: the start brings the SDK up once with this
// delegate as the SDK's only one, whose callbacks become AppEvents signals
// on the GUI thread; the Help item opens the maker's
// site; the user switch closes every open window once and opens a new
// login window without automatic login.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtTest/QTest>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "app/AppEvents.h"
#include "app/ShareUserInfo.h"
#include "app/windows/login/ViewController.h"

namespace {

// Registered with QDesktopServices::setUrlHandler, which invokes the slot named "handle" by name.
// It must therefore stay a slot, and Q_OBJECT needs the .moc included at the end of the file.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  // Every URL that was opened, in order.
  std::vector<QUrl> urls;

 public slots:
  void handle(const QUrl& url) { urls.push_back(url); }
};

// Counts the close events each watched window gets.
class CloseCounter : public QObject {
 public:
  // Returns false, so the close still reaches the window and it really closes; counts are keyed by
  // objectName.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) ++closes[watched->objectName().toStdString()];
    return false;
  }
  std::map<std::string, int> closes;
};

// Writes the ini text to app.ini in the directory, replacing any earlier content, and reads
// AboutSettings back from that file. Each row of the Help test reuses this one file.
AboutSettings AboutFrom(const ZvTempDir& dir, const std::string& ini) {
  const std::string path = dir.Sub("app.ini");
  std::ofstream(path) << ini;
  return AboutSettings::Read(QString::fromStdString(path));
}

}  // namespace

TEST(AppDelegate, LaunchStartsTheSdkOnceAsItsOnlyDelegate) {
  AppTestContext app;
  app.delegate().applicationDidFinishLaunching();
  // Launch must create the shared meeting controller; it is checked before use below.
  ASSERT_TRUE(app.context().sharedMeetingController);
  QWidget* shared = app.context().sharedMeetingController.get();
  // The whole call list is compared, so launching makes exactly one SDK call.
  EXPECT_EQ(app.sdk().calls, std::vector<std::string>{"InitSDK(2)"});
  EXPECT_EQ(app.sdk().delegate, &app.delegate());
  EXPECT_FALSE(shared->isVisible());
  // The log view's current SDK is that same hidden controller.
  EXPECT_EQ(&ZVLogViewController::getCurrentMeetingSDK(), shared);
  EXPECT_EQ(app.sdk().Count("InitSDK(2)"), 1u);
  app.delegate().applicationWillTerminate();
  EXPECT_EQ(app.sdk().calls.back(), "UnInitSDK");
  // A second terminate must add no call; Count stays 1.
  app.delegate().applicationWillTerminate();
  EXPECT_EQ(app.sdk().Count("UnInitSDK"), 1u) << "nothing to shut down twice";
}

TEST(AppDelegate, HelpItemOpensTheMakersSite) {
  ZvTempDir dir;
  struct Row {
    const char* name;
    const char* ini;
    bool item;
  };
  // Only a non-empty title with an https address gives an item. An empty title and URL, a missing
  // URL or a file: URL each give an empty menu.
  const Row rows[] = {
      {"title and address", "[About]\nTitle=Maker Ltd.\nURL=https://maker.example/about\n", true},
      {"shipped empty", "[About]\nTitle=\nURL=\n", false},
      {"no address", "[About]\nTitle=Maker Ltd.\n", false},
      {"no web address", "[About]\nTitle=Maker Ltd.\nURL=file:///etc/passwd\n", false},
  };
  UrlCatcher catcher;
  // A handler is also taken for file:, so a file URL that was opened would show up in urls instead
  // of reaching the desktop.
  QDesktopServices::setUrlHandler("https", &catcher, "handle");
  QDesktopServices::setUrlHandler("file", &catcher, "handle");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    catcher.urls.clear();
    // A fresh context per row, built from that row's ini.
    AppTestContext app(AboutFrom(dir, r.ini));
    QWidget parent;
    // first and second are declared after parent, so each menu is deleted before the widget it was
    // made for.
    std::unique_ptr<QMenu> first(app.delegate().applicationDockMenu(&parent));
    std::unique_ptr<QMenu> second(app.delegate().applicationDockMenu(&parent));
    EXPECT_NE(first.get(), second.get()) << "a new menu each time";
    EXPECT_EQ(first->objectName().toStdString(), "DockMenu");
    // ASSERT ends the row before actions()[0] is indexed on an empty menu.
    ASSERT_EQ(first->actions().size(), r.item ? 1 : 0);
    if (!r.item) continue;
    EXPECT_EQ(first->actions()[0]->text().toStdString(), "Maker Ltd.");
    // Triggering opens the URL through QDesktopServices, which lands in catcher.
    first->actions()[0]->trigger();
    ASSERT_EQ(catcher.urls.size(), 1u);
    EXPECT_EQ(catcher.urls[0].toString().toStdString(), "https://maker.example/about");
    // The login window carries it as its Help menu.
    ViewController login;
    EXPECT_NE(login.findChild<QMenu*>("DockMenu"), nullptr);
    login.show();
    ZvSaveScreenshot(login, "app_login_help_menu");
  }
  // The handlers are process-wide, so they are removed for the tests that follow.
  QDesktopServices::unsetUrlHandler("https");
  QDesktopServices::unsetUrlHandler("file");
}

TEST(AppDelegate, UserSwitchClosesEachWindowOnceAndOpensALoginWindow) {
  AppTestContext app;
  app.delegate().applicationDidFinishLaunching();
  // Both auto-login and remember are set, to show afterwards that only auto-login is turned off.
  ASSERT_TRUE(app.settings().setValue(Settings::kAutoLogInState, "YES"));
  ASSERT_TRUE(app.settings().setValue(Settings::kRememberState, "YES"));
  ASSERT_TRUE(app.settings().setValue(Settings::kUserName, "alice"));
  // A user id that must survive the switch.
  ShareUserInfo::sharedManager().userIdNum = 42;

  CloseCounter counter;
  std::vector<QPointer<QWidget>> windows;
  for (const char* name : {"main", "meeting", "recharge"}) {
    auto* w = new QWidget;
    w->setObjectName(name);
    // A closed window is deleted later, on a deferred delete; its QPointer then becomes null.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->installEventFilter(&counter);
    w->show();
    windows.emplace_back(w);
  }
  // Each window is really shown before the switch, so the closes act on visible windows.
  for (const auto& w : windows) ASSERT_TRUE(QTest::qWaitForWindowExposed(w.data()));
  windows[1]->activateWindow();

  int made = 0;
  app.windows().logIn = [&](const LogInHandOver&) -> QWidget* {
    ++made;
    auto* login = new ViewController;
    login->setAttribute(Qt::WA_DeleteOnClose);
    return login;
  };
  // Inside the event loop, as a user switch runs: closing the last window
  // there would end the loop before the new login window comes.
  QTimer::singleShot(0, qApp, [&] {
    app.delegate().changeuserok();
    // This timer is queued after the switch and ends the loop with 7. A quit caused by the last
    // window closing ends exec with 0 instead.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(7); });
  });
  EXPECT_EQ(QCoreApplication::exec(), 7) << "the application quit during the user switch";

  // A window closed twice would count 2 here.
  EXPECT_EQ(counter.closes, (std::map<std::string, int>{{"main", 1}, {"meeting", 1}, {"recharge", 1}}));
  // Runs the pending deferred deletes now, so every QPointer must be null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (const auto& w : windows) EXPECT_TRUE(w.isNull());
  EXPECT_EQ(made, 1);
  ASSERT_NE(app.delegate().win(), nullptr);
  EXPECT_TRUE(app.delegate().win()->isVisible());
  // Auto-login is now NO, while the remembered name stays.
  EXPECT_EQ(app.settings().value(Settings::kAutoLogInState).toStdString(), "NO");
  EXPECT_EQ(app.settings().value(Settings::kUserName).toStdString(), "alice") << "remembered values stay";
  // The SDK, the shared controller and the user state stay.
  EXPECT_EQ(app.sdk().Count("UnInitSDK"), 0u);
  EXPECT_TRUE(app.context().sharedMeetingController);
  EXPECT_EQ(ShareUserInfo::sharedManager().userIdNum, 42);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.delegate().win()));
  ZvSaveScreenshot(*app.delegate().win(), "app_user_switch_login");
  // The test deletes the login window it received.
  delete app.delegate().win();
}

#include "AppDelegate_test.moc"

// Every SDK callback reaches the windows as the AppEvents signal of its
// name, on the GUI thread, with its values; the video announcements and
// the meeting's end always wait for the next loop pass.
TEST(AppDelegate, EachSdkCallbackBecomesItsSignalOnTheGuiThread) {
  AppTestContext app;
  AppEvents& e = app.events();
  std::vector<std::string> heard;
  bool offGuiThread = false;
  // Records each signal and notes any slot that ran off the GUI thread.
  auto hear = [&](std::string what) {
    if (QThread::currentThread() != qApp->thread()) offGuiThread = true;
    heard.push_back(std::move(what));
  };
  QObject::connect(&e, &AppEvents::OnLoginError, [&](int32_t c) { hear("OnLoginError " + std::to_string(c)); });
  QObject::connect(&e, &AppEvents::OnLoginRoomOK, [&] { hear("OnLoginRoomOK"); });
  QObject::connect(&e, &AppEvents::OnRoomList, [&] { hear("OnRoomList"); });
  QObject::connect(&e, &AppEvents::OnUserLogin, [&](uint32_t u) { hear("OnUserLogin " + std::to_string(u)); });
  QObject::connect(&e, &AppEvents::OnUserLogout, [&](uint32_t u) { hear("OnUserLogout " + std::to_string(u)); });
  QObject::connect(&e, &AppEvents::OnStartRcvVideo, [&](uint32_t u, int32_t c, int32_t i) {
    hear("OnStartRcvVideo " + std::to_string(u) + "," + std::to_string(c) + "," + std::to_string(i));
  });
  QObject::connect(&e, &AppEvents::OnStopRcvVideo, [&](uint32_t u, int32_t c, int32_t i) {
    hear("OnStopRcvVideo " + std::to_string(u) + "," + std::to_string(c) + "," + std::to_string(i));
  });
  // The frame given to the callback lives only during r.call, so in the queued case the test
  // expects its text, length bytes and no more, to arrive intact after the frame has gone.
  QObject::connect(&e, &AppEvents::OnRcvChat, [&](const I_ChatFrame* f) {
    hear("OnRcvChat " + std::to_string(f->sender) + "," + std::string(f->text, static_cast<size_t>(f->length)) +
         ((f->reserved & kZVChatFrameCut) != 0 ? " cut" : ""));
  });
  QObject::connect(&e, &AppEvents::OnUserViewMyVideo, [&](uint32_t u, int32_t c, uint8_t v) {
    hear("OnUserViewMyVideo " + std::to_string(u) + "," + std::to_string(c) + "," + std::to_string(v));
  });
  QObject::connect(&e, &AppEvents::OnUserCastMyVideo, [&](uint32_t u, int32_t c, uint8_t v) {
    hear("OnUserCastMyVideo " + std::to_string(u) + "," + std::to_string(c) + "," + std::to_string(v));
  });
  QObject::connect(&e, &AppEvents::OnUserCastMyAudio, [&](uint32_t u, uint8_t v) {
    hear("OnUserCastMyAudio " + std::to_string(u) + "," + std::to_string(v));
  });
  QObject::connect(&e, &AppEvents::OnAdminModeChanged,
                   [&](uint8_t v) { hear("OnAdminModeChanged " + std::to_string(v)); });
  QObject::connect(&e, &AppEvents::OnSpeakFreeModeChanged,
                   [&](uint8_t v) { hear("OnSpeakFreeModeChanged " + std::to_string(v)); });
  QObject::connect(&e, &AppEvents::OnGroupDiscussModeChanged,
                   [&](uint8_t v) { hear("OnGroupDiscussModeChanged " + std::to_string(v)); });
  QObject::connect(&e, &AppEvents::OnStatusChanged, [&](uint32_t b, uint8_t s) {
    hear("OnStatusChanged " + std::to_string(b) + "," + std::to_string(s));
  });
  QObject::connect(&e, &AppEvents::OnSetAsSpeaker, [&](uint8_t v) { hear("OnSetAsSpeaker " + std::to_string(v)); });
  QObject::connect(&e, &AppEvents::OnUserStatusChanged, [&](uint32_t u, uint32_t b, uint8_t s) {
    hear("OnUserStatusChanged " + std::to_string(u) + "," + std::to_string(b) + "," + std::to_string(s));
  });
  QObject::connect(&e, &AppEvents::ExitMeeting, [&](int32_t c) { hear("ExitMeeting " + std::to_string(c)); });
  QObject::connect(&e, &AppEvents::OnKickedOut, [&](uint32_t r) { hear("OnKickedOut " + std::to_string(r)); });

  // Outlives every row; a length of 2 makes only "hi" travel.
  char chat[] = "hi there";
  // alwaysQueued: even from the GUI thread, the signal waits for the next loop pass.
  struct Row {
    const char* heard;
    bool alwaysQueued;
    std::function<void(dARazaravARADelegate&)> call;
  };
  const Row rows[] = {
      {"OnLoginError 9", false, [](dARazaravARADelegate& d) { d.OnLoginError(9); }},
      {"OnLoginRoomOK", false, [](dARazaravARADelegate& d) { d.OnLoginRoomOK(); }},
      {"OnRoomList", false, [](dARazaravARADelegate& d) { d.OnRoomList(); }},
      {"OnUserLogin 7", false, [](dARazaravARADelegate& d) { d.OnUserLogin(7); }},
      {"OnUserLogout 8", false, [](dARazaravARADelegate& d) { d.OnUserLogout(8); }},
      {"OnStartRcvVideo 7,1,3", true, [](dARazaravARADelegate& d) { d.OnStartRcvVideo(7, 1, 3); }},
      {"OnStopRcvVideo 7,0,2", true, [](dARazaravARADelegate& d) { d.OnStopRcvVideo(7, 0, 2); }},
      // The length cuts the text: only what the record holds travels.
      {"OnRcvChat 5,hi", false,
       [&chat](dARazaravARADelegate& d) {
         // Initialised in member order: reserved 0, text, length 2, sender 5, giving "OnRcvChat
         // 5,hi".
         I_ChatFrame f{0, chat, 2, 5};
         d.OnRcvChat(&f);
       }},
      // The SDK's mark of a text cut at its bound travels with it.
      {"OnRcvChat 5,hi cut", false,
       [&chat](dARazaravARADelegate& d) {
         // kZVChatFrameCut in reserved adds " cut" in the slot.
         I_ChatFrame f{kZVChatFrameCut, chat, 2, 5};
         d.OnRcvChat(&f);
       }},
      {"OnUserViewMyVideo 7,0,1", false, [](dARazaravARADelegate& d) { d.OnUserViewMyVideo(7, 0, 1); }},
      {"OnUserCastMyVideo 0,0,1", false, [](dARazaravARADelegate& d) { d.OnUserCastMyVideo(0, 0, 1); }},
      {"OnUserCastMyAudio 7,0", false, [](dARazaravARADelegate& d) { d.OnUserCastMyAudio(7, 0); }},
      {"OnAdminModeChanged 1", false, [](dARazaravARADelegate& d) { d.OnAdminModeChanged(1); }},
      {"OnSpeakFreeModeChanged 1", false, [](dARazaravARADelegate& d) { d.OnSpeakFreeModeChanged(1); }},
      {"OnGroupDiscussModeChanged 1", false, [](dARazaravARADelegate& d) { d.OnGroupDiscussModeChanged(1); }},
      {"OnStatusChanged 12,1", false, [](dARazaravARADelegate& d) { d.OnStatusChanged(12, 1); }},
      {"OnSetAsSpeaker 1", false, [](dARazaravARADelegate& d) { d.OnSetAsSpeaker(1); }},
      {"OnUserStatusChanged 7,4,0", false, [](dARazaravARADelegate& d) { d.OnUserStatusChanged(7, 4, 0); }},
      {"ExitMeeting 0", true, [](dARazaravARADelegate& d) { d.ExitMeeting(0); }},
      {"OnKickedOut 15", true, [](dARazaravARADelegate& d) { d.OnKickedOut(15); }},
  };
  dARazaravARADelegate& d = app.delegate();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.heard);
    // From the GUI thread: at once, unless the signal is always queued.
    heard.clear();
    r.call(d);
    // Nothing is heard yet exactly for the rows that are always queued.
    EXPECT_EQ(heard.empty(), r.alwaysQueued);
    // One pass delivers what was queued.
    QCoreApplication::processEvents();
    // Exactly one entry: a signal delivered both directly and queued would show twice.
    EXPECT_EQ(heard, std::vector<std::string>{r.heard});
    // From an engine thread: queued to the GUI thread.
    heard.clear();
    std::thread engine([&] { r.call(d); });
    // The join ensures the call has returned; an empty list then proves no slot ran on that
    // thread.
    engine.join();
    EXPECT_TRUE(heard.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, std::vector<std::string>{r.heard});
  }
  // Covers every slot of every row, direct and queued alike.
  EXPECT_FALSE(offGuiThread);
}
