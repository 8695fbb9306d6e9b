// What the account windows' tests share: short delays while a test runs,
// the window's controls by outlet name, and the web fake brought to rest.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <chrono>
#include <string>
#include <vector>

#include "FakeWebApi.h"
#include "app/Timing.h"

// Short delays, put back when it goes.  Notices stay long enough to be
// read by default; a test of their end shortens them itself.
class FastTiming {
 public:
  FastTiming() : saved_(Timing::current()) {
    using std::chrono::milliseconds;
    Timing::current().notice = milliseconds(60000);
    Timing::current().pinCountdownStep = milliseconds(1);
    Timing::current().successClose = milliseconds(10);
    Timing::current().changeUsers = milliseconds(10);
  }
  ~FastTiming() { Timing::current() = saved_; }
  FastTiming(const FastTiming&) = delete;
  FastTiming& operator=(const FastTiming&) = delete;

 private:
  Timing saved_;
};

template <typename T>
T* Outlet(const QWidget& window, const char* name) {
  T* control = window.findChild<T*>(name);
  EXPECT_NE(control, nullptr) << "no outlet " << name;
  return control;
}

// Delivers every answer the fake has sent, and those of the requests the
// windows make while handling them, until nothing new is asked.
inline void Settle(FakeWebApi& web) {
  size_t before = 0;
  do {
    before = web.Requests().size();
    web.WaitDelivered();
    QCoreApplication::sendPostedEvents();
  } while (web.Requests().size() != before);
}

inline std::vector<std::string> RequestTexts(FakeWebApi& web) {
  std::vector<std::string> texts;
  for (const auto& r : web.Requests()) texts.push_back(r.text);
  return texts;
}
