#include "app/WindowFactory.h"

#include "app/ViewController.h"
#include "app/ZVLogViewController.h"
#include "app/windows/room/MeetingRoomWindow.h"

WindowFactory::WindowFactory() {
  logIn = [](const LogInHandOver&) -> QWidget* {
    auto* window = new ViewController();
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
  };
  loginV = [](const LoginVHandOver&) { return std::make_unique<ZVLogViewController>(); };
  login = [](const LoginHandOver&) -> QWidget* {
    auto* window = new ZVLogViewController(ZVLogViewController::Role::kWindow);
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
  };
  goodgo = [](const GoodgoHandOver&) -> QWidget* {
    auto* window = new MeetingRoomWindow();
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
  };
}
