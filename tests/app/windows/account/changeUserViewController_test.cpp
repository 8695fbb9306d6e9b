// The user-switch window runs the application's user switch: every open
// window closes once, this one too, automatic login is off, the remembered
// name stays, and the one new login window does not log in by itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>

#include <string>
#include <vector>

#include "AccountTestSupport.h"
#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "app/windows/login/ViewController.h"
#include "app/windows/account/changeUserViewController.h"

TEST(ChangeUser, SwitchClosesEveryWindowAndOpensOneLogin) {
  AppTestContext app;
  FastTiming timing;
  // The application's delegate takes the windows' requests from its launch.
  app.delegate().applicationDidFinishLaunching();
  ASSERT_TRUE(app.settings().setValue(Settings::kAutoLogInState, "YES"));
  ASSERT_TRUE(app.settings().setValue(Settings::kRememberState, "YES"));
  ASSERT_TRUE(app.settings().setValue(Settings::kUserName, "alice"));

  std::vector<QPointer<QWidget>> windows;
  for (const char* name : {"main", "meeting", "recharge"}) {
    auto* w = new QWidget;
    w->setObjectName(name);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    windows.emplace_back(w);
  }
  int made = 0;
  app.windows().logIn = [&](const LogInHandOver&) -> QWidget* {
    ++made;
    auto* login = new ViewController;
    login->setAttribute(Qt::WA_DeleteOnClose);
    return login;
  };
  // Opened from the main window, as "Switch user" does; the switch comes
  // by itself once the event loop runs.
  QPointer<QWidget> changer = app.windows().changeUser();
  ASSERT_TRUE(qobject_cast<changeUserViewController*>(changer.data()) != nullptr);
  changer->show();
  // Grabbed before any event runs: the switch, due a few milliseconds after
  // the window was made, closes it with the others.
  ZvSaveScreenshot(*changer, "account_change_user");
  // Inside the event loop, as in the application: the last window's close
  // must not end it before the new login window is up.
  QTimer::singleShot(0, qApp, [&] {
    QTimer* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [&, poll] {
      if (made == 0) return;
      poll->deleteLater();
      QCoreApplication::exit(7);
    });
    poll->start(1);
  });
  ASSERT_EQ(QCoreApplication::exec(), 7);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  EXPECT_EQ(made, 1);
  for (const auto& w : windows) EXPECT_TRUE(w.isNull()) << "an open window stayed";
  EXPECT_TRUE(changer.isNull()) << "the switch window closes with the others";
  ASSERT_NE(app.delegate().win(), nullptr);
  EXPECT_TRUE(app.delegate().win()->isVisible());
  EXPECT_EQ(app.settings().value(Settings::kAutoLogInState).toStdString(), "NO");
  EXPECT_EQ(app.settings().value(Settings::kUserName).toStdString(), "alice");
  // The new login window asks nothing by itself: its start-up work, queued
  // in the loop that ran the switch, is done by now.
  QCoreApplication::processEvents();
  EXPECT_TRUE(app.web().Requests().empty());
  EXPECT_EQ(app.sdk().Count("LoginServer"), 0u);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.delegate().win()));
  ZvSaveScreenshot(*app.delegate().win(), "account_change_user_login");
  delete app.delegate().win();
}
