// Every top-level window of the application, each opened as its own
// opener opens it, for the tests that walk them all: where each opens on
// the screen, and which texts it shows in each language.  A row opens its
// window over an opener (a plain window standing where the row says) and
// returns it unshown; the caller shows it, checks it and closes it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "AppTestContext.h"
#include "app/AppText.h"
#include "app/ShareUserInfo.h"
#include "app/ZVLogViewController.h"
#include "app/windows/create/CreatSubChoosePeopleViewController.h"
#include "app/windows/create/CreateInfoShowViewController.h"
#include "app/windows/create/CreateSubViewController.h"
#include "app/windows/room/ExitMeetingNotice.h"
#include "sdk/core/CGlobalEvents.h"
#include "app/windows/room/MeetingModes.h"
#include "app/windows/room/MeetingRoomWindow.h"
#include "windows/main/MainWindowTestSupport.h"

struct WindowRow {
  const char* name;
  // Where the opener stands, as a fraction of the free room on the
  // available screen: {0, 0} its top left corner, {1, 1} its bottom right.
  QPointF openerAt;
  std::function<QWidget*(AppTestContext& ctx, QWidget& opener)> open;
  // Centred over the opener where the screen leaves room; the login window
  // (the first window, at its own fixed origin) is not.
  bool centred = true;
};

inline MeetingInfo EveryWindowSummary() {
  MeetingInfo m;
  m.meetingName = "Weekly review";
  m.type = "2";
  m.rank = "768";
  m.people = "12";
  m.startTime = "2026-12-14 10:00:00";
  m.endTime = "2026-12-14 11:30:00";
  m.sub = "Quarterly figures";
  m.userMoney = "100.00";
  m.meetingNeedMoney = "12.50";
  m.leftMoney = "87.50";
  return m;
}

// The room the room window and its settings window show, with a chair and
// an attendee.
inline void EveryWindowRoom(FakeSdk& sdk) {
  if (sdk.me_id == 10) return;  // set up by an earlier row
  ZVSDK_RoomInfo room{};
  room.dwRoomID = 101;
  std::snprintf(room.szRoomName, sizeof room.szRoomName, "Lobby");
  sdk.current_room = room;
  sdk.me_id = 10;
  sdk.AddUser(10, "Alice", 1);
  sdk.AddUser(11, "Bob", 2);
}

// Makes w the active window.  The X server grants the focus late on a
// loaded machine, and a window closed just before may still hold it, so
// the request is repeated until it is granted (30 s at most).
inline bool EveryWindowActivate(QWidget& w) {
  for (int i = 0; i < 30; ++i) {
    w.raise();
    w.activateWindow();
    if (QTest::qWaitForWindowActive(&w, 1000)) return true;
  }
  return false;
}

// Closes w and every other window the opening left beside the opener, and
// lets their deletions and the web answers they wait for pass.
inline void EveryWindowClose(AppTestContext& ctx, QPointer<QWidget>& w, const QWidget& opener) {
  if (w) w->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  if (w) delete w.data();
  for (QWidget* other : QApplication::topLevelWidgets()) {
    if (other != &opener && other->isVisible()) other->close();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ctx.web().WaitDelivered();
  QCoreApplication::processEvents();
}

inline std::vector<WindowRow> EveryWindow() {
  const auto windows = [](AppTestContext& ctx) -> WindowFactory& { return ctx.windows(); };
  return {
      {"login window", {0, 0}, [=](AppTestContext& c, QWidget&) { return windows(c).logIn(LogInHandOver{}); }, false},
      {"sign-up window", {1, 0}, [=](AppTestContext& c, QWidget&) { return windows(c).registerAccount(); }},
      {"password recovery window", {0, 1}, [=](AppTestContext& c, QWidget&) { return windows(c).findBackPassword(); }},
      {"room-join window", {1, 1}, [=](AppTestContext& c, QWidget&) { return windows(c).login(LoginHandOver{}); }},
      {"join refusal alert",
       {0.5, 1},
       [](AppTestContext&, QWidget& opener) -> QWidget* {
         // The shared room-join controller shows it on the active window.
         ZVLogViewController& shared = ZVLogViewController::getCurrentMeetingSDK();
         shared.refuse(1);
         for (QMessageBox* box : opener.findChildren<QMessageBox*>("refusalSheet")) return box;
         return nullptr;
       }},
      {"main window, company member",
       {0, 1},
       [=](AppTestContext& c, QWidget&) { return windows(c).logInSegue(CompanyHandover()); }},
      {"main window, personal user",
       {1, 0},
       [=](AppTestContext& c, QWidget&) { return windows(c).logInSegue(PersonalHandover()); }},
      {"recharge window", {1, 1}, [=](AppTestContext& c, QWidget&) { return windows(c).recharge(); }},
      {"switch-user window", {0, 0}, [=](AppTestContext& c, QWidget&) { return windows(c).changeUser(); }},
      {"create-or-add window",
       {1, 0},
       [=](AppTestContext& c, QWidget&) {
         return windows(c).createMeeting(CreateMeetingHandOver{PersonalHandover().contactInfoArray, 1});
       }},
      {"add-contact window", {0, 1}, [=](AppTestContext& c, QWidget&) { return windows(c).addContact(); }},
      {"meeting creation form",
       {1, 1},
       [](AppTestContext&, QWidget&) -> QWidget* {
         auto* form = new CreateSubViewController();
         form->setAttribute(Qt::WA_DeleteOnClose);
         form->setContactInfoArray(PersonalHandover().contactInfoArray);
         form->setLogInStyle(1);
         return form;
       }},
      {"invitee chooser",
       {0, 0},
       [](AppTestContext&, QWidget&) -> QWidget* {
         auto* chooser = new CreatSubChoosePeopleViewController();
         chooser->setAttribute(Qt::WA_DeleteOnClose);
         chooser->setContactInfoArray(PersonalHandover().contactInfoArray);
         chooser->setCompany(false);
         chooser->setNumber(12);
         return chooser;
       }},
      {"meeting summary",
       {1, 0},
       [](AppTestContext&, QWidget& opener) -> QWidget* {
         return new CreateInfoShowViewController(EveryWindowSummary(), &opener);
       }},
      {"room window",
       {0, 1},
       [=](AppTestContext& c, QWidget&) {
         EveryWindowRoom(c.sdk());
         return windows(c).goodgo(GoodgoHandOver{});
       }},
      {"room settings window",
       {1, 1},
       [](AppTestContext& c, QWidget& opener) -> QWidget* {
         EveryWindowRoom(c.sdk());
         // Opened by the room's own control, over the room window.
         auto* modes = new MeetingModes(&opener, ShareUserInfo::sharedManager().ENG);
         modes->openOptions();
         return modes->options();
       }},
      {"exit notice of the room",
       {0.5, 0},
       [](AppTestContext&, QWidget& opener) -> QWidget* { return ShowExitMeetingNotice(&opener, 0); }},
      {"exit notice of the room, signed in elsewhere",
       {0.5, 0},
       [](AppTestContext&, QWidget& opener) -> QWidget* {
         return ShowExitMeetingNotice(&opener, 0, kCGlobalKickoutSignedInElsewhere);
       }},
      {"alert on its window",
       {0, 1},
       [](AppTestContext&, QWidget& opener) -> QWidget* {
         auto* box = new QMessageBox(QMessageBox::Warning, CodeText("Log in Failed"), CodeText("Can not link server"),
                                     QMessageBox::NoButton, &opener);
         box->addButton(CodeText("OK"), QMessageBox::AcceptRole);
         return box;
       }},
      {"alert without a parent",
       {1, 0},
       [](AppTestContext&, QWidget&) -> QWidget* {
         // The application's alerts carry buttons with its own texts.
         auto* box = new QMessageBox(QMessageBox::Warning, CodeText("Log in Failed"), CodeText("Can not link server"),
                                     QMessageBox::NoButton);
         box->addButton(CodeText("OK"), QMessageBox::AcceptRole);
         box->setObjectName("alert");
         return box;
       }},
  };
}

// Every text of the window fits the control that shows it.
inline void ExpectNoCutText(const QWidget& window) {
  for (const QLabel* label : window.findChildren<QLabel*>()) {
    if (!label->isVisible() || label->wordWrap() || label->text().isEmpty() || label->textFormat() == Qt::RichText) {
      continue;
    }
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
        << "label " << label->objectName().toStdString() << " \"" << label->text().toStdString() << "\"";
  }
  for (const QLineEdit* edit : window.findChildren<QLineEdit*>()) {
    if (!edit->isVisible() || !edit->isReadOnly() || edit->text().isEmpty()) continue;
    EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()) + 8, edit->width())
        << "value " << edit->objectName().toStdString() << " \"" << edit->text().toStdString() << "\"";
  }
  for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || button->text().isEmpty()) continue;
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width())
        << "button " << button->objectName().toStdString() << " \"" << button->text().toStdString() << "\"";
  }
  // Every entry of a combo box fits its text field, whichever is chosen.
  for (const QComboBox* combo : window.findChildren<QComboBox*>()) {
    if (!combo->isVisible() || combo->isEditable()) continue;
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.frame = combo->hasFrame();
    const QRect field =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    for (int i = 0; i < combo->count(); ++i) {
      EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->itemText(i)), field.width())
          << "entry of " << combo->objectName().toStdString() << " \"" << combo->itemText(i).toStdString() << "\"";
    }
  }
}

// Where the opener of a row stands on the available screen.
inline QPoint EveryWindowOpenerAt(const QPointF& at, const QRect& available, const QSize& opener) {
  return {available.left() + int(at.x() * (available.width() - opener.width())),
          available.top() + int(at.y() * (available.height() - opener.height()))};
}
