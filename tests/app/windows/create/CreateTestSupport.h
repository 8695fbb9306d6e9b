// What the meeting creation window tests share: the web answers a test
// scripts, finding a window's controls by their names, and the top-level
// windows of one class on screen.
#pragma once

#include <QApplication>
#include <QWidget>

#include <string>
#include <vector>

template <typename W>
std::vector<W*> OpenWindows() {
  std::vector<W*> windows;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<W*>(w); window != nullptr && window->isVisible()) windows.push_back(window);
  }
  return windows;
}

template <typename C>
C* Control(QWidget& window, const char* name) {
  return window.findChild<C*>(QString::fromLatin1(name));
}

inline void CloseAllWindows() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) w->close();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline std::string FeeAnswer(const char* balance, const char* fee, const char* after) {
  return std::string(R"({"return":"200","feeInfo":{"userBalance":)") + balance + R"(,"currentFee":)" + fee +
         R"(,"afterFeeBalance":)" + after + "}}";
}
