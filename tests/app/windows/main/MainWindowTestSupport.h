// What the main window's tests share: hand-overs as the login window
// fills them (a personal user, a company member, an IP build), a wait that
// turns the event loop until a condition holds, and a fixture with the
// application's test context whose windows are gone before the context.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QWidget>

#include <functional>
#include <memory>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "app/ShareUserInfo.h"
#include "app/ZVLogViewController.h"
#include "app/windows/main/MainViewController.h"

inline QVariantMap MainTestRoom(qlonglong id, const char* name, const char* pass = "",
                                const char* start = "2026-01-05 09:00", const char* end = "2026-12-31 18:00",
                                const char* isDefault = "0") {
  return {{"roomId", id},
          {"roomName", QString::fromUtf8(name)},
          {"roomPass", QString::fromUtf8(pass)},
          {"roomSubject", QString::fromUtf8(name) + " subject"},
          {"startTime", QString::fromUtf8(start)},
          {"endTime", QString::fromUtf8(end)},
          {"isDefaultRoom", QString::fromUtf8(isDefault)}};
}

inline MainWindowHandover PersonalHandover() {
  MainWindowHandover h;
  h.userInfoDic = {{"username", "umx|bob"},
                   {"password", "bobpass"},
                   {"nickname", "Bob"},
                   {"userId", 1002},
                   {"mphone", "13800000002"}};
  h.joinInfoArray = {MainTestRoom(101, "Lobby", "", "2020-01-01 00:00", "2020-01-01 00:00"),
                     MainTestRoom(102, "Board", "board"), MainTestRoom(4294967297LL, "Big id room")};
  h.hostInfoArray = {MainTestRoom(555, "Bob's room", "own", "2026-01-05 09:00", "2020-01-01 00:00", "1")};
  h.contactInfoArray = std::make_shared<QVariantList>(QVariantList{
      QVariantMap{{"NAME", "Friends"},
                  {"GRADE", 9999},
                  {"CONTACT_LIST", QVariantList{QVariantMap{{"NAME", "Erin"}, {"MPHONE", "139001"}, {"MEMO", ""}}}}}});
  h.logInStyle = 1;
  return h;
}

inline MainWindowHandover CompanyHandover() {
  MainWindowHandover h = PersonalHandover();
  h.userInfoDic = {{"username", "acme|alice"},
                   {"password", "alice123"},
                   {"nickname", "Alice"},
                   {"userId", 1001},
                   {"mphone", "13800000001"}};
  h.contactInfoArray = std::make_shared<QVariantList>(QVariantList{
      QVariantMap{{"name", "Demo Company"},
                  {"deptInfoList", QVariantList{QVariantMap{{"nickname", "Carol"}, {"mphone", "138003"}}}}}});
  h.logInStyle = 0;
  return h;
}

inline MainWindowHandover IpHandover() {
  MainWindowHandover h;
  h.joinInfoArray = {MainTestRoom(101, "Lobby"), MainTestRoom(102, "Board")};
  h.isThereIP = "YES";
  h.userUrlByIP = "127.0.0.1";
  h.userNameByIP = "alice";
  h.userPassByIP = "alice123";
  return h;
}

// Turns the event loop until pred holds (15 s at most).
inline bool MainWaitFor(const std::function<bool()>& pred, int timeout_ms = 15000) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeout_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShareUserInfo::sharedManager().ENG = false;
    // The window alone: the contacts part's own tests attach it.
    ctx_.windows().mainContacts = nullptr;
    // Made at application start, before any window.
    ctx_.delegate().applicationDidFinishLaunching();
  }
  void TearDown() override {
    window_.reset();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ctx_.web().WaitDelivered();
    QApplication::processEvents();
    ctx_.sdk().delegate = nullptr;
    ShareUserInfo::sharedManager().ENG = false;
    ShareUserInfo::sharedManager().userIdNum = 0;
  }

  MainViewController& Open(const MainWindowHandover& h) {
    window_ = std::make_unique<MainViewController>(h);
    window_->show();
    return *window_;
  }
  // The room names the middle list shows, in order.
  QStringList Rows() const {
    QStringList names;
    const QAbstractItemModel* model = window_->rightModel();
    for (int r = 0; r < model->rowCount(); ++r) names << model->index(r, 0).data().toString();
    return names;
  }
  // Selects a room and waits for its pane (filled from a queued call).
  void PickRoom(int row) {
    window_->selectRoomRow(row);
    QApplication::processEvents();
    QApplication::processEvents();
  }
  std::vector<int> Commands() {
    std::vector<int> cmds;
    for (const auto& r : ctx_.web().Requests()) cmds.push_back(r.cmd);
    return cmds;
  }

  ZvLogCapture log_;
  AppTestContext ctx_;
  std::unique_ptr<MainViewController> window_;
};
