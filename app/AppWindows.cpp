/*
 * Builds the window factory table: each entry makes one window class from its hand-over record and
 * returns it unshown, leaving the showing to the caller.
 */
#include "app/AppWindows.h"

#include "app/ShareUserInfo.h"
#include "app/windows/login/ViewController.h"
#include "app/ZVLogViewController.h"
#include "app/windows/account/RechargeCardViewController.h"
#include "app/windows/account/changeUserViewController.h"
#include "app/windows/account/findBackPasswordViewController.h"
#include "app/windows/account/registerAccountViewController.h"
#include "app/widgets/WindowKeys.h"
#include "app/windows/contacts/AddContactViewController.h"
#include "app/windows/contacts/ContactsAttach.h"
#include "app/windows/create/addContactAndCreateMettingViewController.h"
#include "app/windows/main/MainViewController.h"
#include "app/windows/room/MeetingRoomWindow.h"

WindowFactory AppWindows() {
  WindowFactory windows;
  windows.logIn = [](const LogInHandOver&) -> QWidget* {
    auto* window = new ViewController();
    // The window is made without a parent, so delete-on-close is what frees it; CloseWindows at
    // quit relies on this when it closes the windows and flushes the deferred deletes.
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
  };
  // loginV returns an owned controller that is never shown: the caller holds the unique_ptr, so no
  // delete-on-close is set.
  windows.loginV = [](const LoginVHandOver&) { return std::make_unique<ZVLogViewController>(); };
  windows.login = [](const LoginHandOver&) -> QWidget* {
    // The same class as loginV, built in its window role.
    auto* window = new ZVLogViewController(ZVLogViewController::Role::kWindow);
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
  };
  windows.logInSegue = [](const MainWindowHandover& handover) -> QWidget* {
    auto* window = new MainViewController(handover);
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
  };
  windows.createMeeting = [](const CreateMeetingHandOver& h) -> QWidget* {
    auto* window = new addContactAndCreateMettingViewController(h);
    // Esc closes it as any dialog.
    ZVInstallWindowKeys(*window, {});
    return window;
  };
  windows.goodgo = [](const GoodgoHandOver&) -> QWidget* {
    auto* window = new MeetingRoomWindow();
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
  };
  windows.addContact = []() -> QWidget* {
    auto* window = new AddContactViewController();
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The add-contact window is seeded with the signed-in user's id from the shared user record,
    // converted to qlonglong so it fits in a QVariant.
    window->setUserInfoDic({{"userId", qlonglong(ShareUserInfo::sharedManager().userIdNum)}});
    ZVInstallWindowKeys(*window, {});
    return window;
  };
  // mainContacts opens no window: it hands an existing main window to attachContacts.
  windows.mainContacts = [](MainViewController& main) { attachContacts(main); };
  windows.registerAccount = []() -> QWidget* {
    auto* window = new registerAccountViewController();
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
  };
  windows.findBackPassword = []() -> QWidget* {
    auto* window = new findBackPasswordViewController();
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
  };
  windows.recharge = []() -> QWidget* {
    auto* window = new RechargeCardViewController();
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
  };
  windows.changeUser = []() -> QWidget* {
    auto* window = new changeUserViewController();
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
  };
  return windows;
}
