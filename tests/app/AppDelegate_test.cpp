// The application delegate: the start brings the SDK up once with the
// shared room-join controller as delegate; the Help item opens the maker's
// site; the user switch closes every open window once and opens a new
// login window without automatic login.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QtTest/QTest>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "app/ShareUserInfo.h"
#include "app/ViewController.h"

namespace {

class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;

 public slots:
  void handle(const QUrl& url) { urls.push_back(url); }
};

// Counts the close events each watched window gets.
class CloseCounter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) ++closes[watched->objectName().toStdString()];
    return false;
  }
  std::map<std::string, int> closes;
};

AboutSettings AboutFrom(const ZvTempDir& dir, const std::string& ini) {
  const std::string path = dir.Sub("app.ini");
  std::ofstream(path) << ini;
  return AboutSettings::Read(QString::fromStdString(path));
}

}  // namespace

TEST(AppDelegate, LaunchStartsTheSdkOnceAsItsOnlyDelegate) {
  AppTestContext app;
  app.delegate().applicationDidFinishLaunching();
  ASSERT_TRUE(app.context().sharedMeetingController);
  ZVLogViewController* shared = app.context().sharedMeetingController.get();
  EXPECT_EQ(app.sdk().calls, std::vector<std::string>{"InitSDK(2)"});
  EXPECT_EQ(app.sdk().delegate, &app.delegate());
  EXPECT_FALSE(shared->isVisible());
  EXPECT_EQ(&ZVLogViewController::getCurrentMeetingSDK(), shared);
  EXPECT_EQ(app.sdk().Count("InitSDK(2)"), 1u);
  app.delegate().applicationWillTerminate();
  EXPECT_EQ(app.sdk().calls.back(), "UnInitSDK");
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
  const Row rows[] = {
      {"title and address", "[About]\nTitle=Maker Ltd.\nURL=https://maker.example/about\n", true},
      {"shipped empty", "[About]\nTitle=\nURL=\n", false},
      {"no address", "[About]\nTitle=Maker Ltd.\n", false},
      {"no web address", "[About]\nTitle=Maker Ltd.\nURL=file:///etc/passwd\n", false},
  };
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("https", &catcher, "handle");
  QDesktopServices::setUrlHandler("file", &catcher, "handle");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    catcher.urls.clear();
    AppTestContext app(AboutFrom(dir, r.ini));
    QWidget parent;
    std::unique_ptr<QMenu> first(app.delegate().applicationDockMenu(&parent));
    std::unique_ptr<QMenu> second(app.delegate().applicationDockMenu(&parent));
    EXPECT_NE(first.get(), second.get()) << "a new menu each time";
    EXPECT_EQ(first->objectName().toStdString(), "DockMenu");
    ASSERT_EQ(first->actions().size(), r.item ? 1 : 0);
    if (!r.item) continue;
    EXPECT_EQ(first->actions()[0]->text().toStdString(), "Maker Ltd.");
    first->actions()[0]->trigger();
    ASSERT_EQ(catcher.urls.size(), 1u);
    EXPECT_EQ(catcher.urls[0].toString().toStdString(), "https://maker.example/about");
    // The login window carries it as its Help menu.
    ViewController login;
    EXPECT_NE(login.findChild<QMenu*>("DockMenu"), nullptr);
    login.show();
    ZvSaveScreenshot(login, "app_login_help_menu");
  }
  QDesktopServices::unsetUrlHandler("https");
  QDesktopServices::unsetUrlHandler("file");
}

TEST(AppDelegate, UserSwitchClosesEachWindowOnceAndOpensALoginWindow) {
  AppTestContext app;
  app.delegate().applicationDidFinishLaunching();
  ASSERT_TRUE(app.settings().setValue(Settings::kAutoLogInState, "YES"));
  ASSERT_TRUE(app.settings().setValue(Settings::kRememberState, "YES"));
  ASSERT_TRUE(app.settings().setValue(Settings::kUserName, "alice"));
  ShareUserInfo::sharedManager().userIdNum = 42;

  CloseCounter counter;
  std::vector<QPointer<QWidget>> windows;
  for (const char* name : {"main", "meeting", "recharge"}) {
    auto* w = new QWidget;
    w->setObjectName(name);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->installEventFilter(&counter);
    w->show();
    windows.emplace_back(w);
  }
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
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(7); });
  });
  EXPECT_EQ(QCoreApplication::exec(), 7) << "the application quit during the user switch";

  EXPECT_EQ(counter.closes, (std::map<std::string, int>{{"main", 1}, {"meeting", 1}, {"recharge", 1}}));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (const auto& w : windows) EXPECT_TRUE(w.isNull());
  EXPECT_EQ(made, 1);
  ASSERT_NE(app.delegate().win(), nullptr);
  EXPECT_TRUE(app.delegate().win()->isVisible());
  EXPECT_EQ(app.settings().value(Settings::kAutoLogInState).toStdString(), "NO");
  EXPECT_EQ(app.settings().value(Settings::kUserName).toStdString(), "alice") << "remembered values stay";
  // The SDK, the shared controller and the user state stay.
  EXPECT_EQ(app.sdk().Count("UnInitSDK"), 0u);
  EXPECT_TRUE(app.context().sharedMeetingController);
  EXPECT_EQ(ShareUserInfo::sharedManager().userIdNum, 42);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.delegate().win()));
  ZvSaveScreenshot(*app.delegate().win(), "app_user_switch_login");
  delete app.delegate().win();
}

#include "AppDelegate_test.moc"
