/*
 * Fills the factory with the application's own account and login windows. Each lambda creates a
 * top-level window, sets WA_DeleteOnClose so it frees itself when closed, and returns it for the
 * caller to show. loginV instead returns an owned ZVLogViewController in the default role, held by
 * the caller. logInSegue, goodgo, createMeeting, addContact and mainContacts are left empty here.
 */
#include "app/WindowFactory.h"

#include "app/ViewController.h"
#include "app/ZVLogViewController.h"
#include "app/windows/account/RechargeCardViewController.h"
#include "app/windows/account/changeUserViewController.h"
#include "app/windows/account/findBackPasswordViewController.h"
#include "app/windows/account/registerAccountViewController.h"

WindowFactory::WindowFactory() {
  logIn = [](const LogInHandOver&) -> QWidget* {
    auto* window = new ViewController();
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
  };
  // No WA_DeleteOnClose: the unique_ptr owns this one.
  loginV = [](const LoginVHandOver&) { return std::make_unique<ZVLogViewController>(); };
  login = [](const LoginHandOver&) -> QWidget* {
    auto* window = new ZVLogViewController(ZVLogViewController::Role::kWindow);
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
  };
  registerAccount = []() -> QWidget* {
    auto* window = new registerAccountViewController();
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
  };
  findBackPassword = []() -> QWidget* {
    auto* window = new findBackPasswordViewController();
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
  };
  recharge = []() -> QWidget* {
    auto* window = new RechargeCardViewController();
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
  };
  changeUser = []() -> QWidget* {
    auto* window = new changeUserViewController();
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
  };
}
