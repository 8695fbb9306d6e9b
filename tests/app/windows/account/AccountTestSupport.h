// What the account windows' tests share: short delays while a test runs,
// the window's controls by outlet name, the PIN forms with their outlets,
// and the web fake brought to rest.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <chrono>
#include <map>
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

// The outlet names of a PIN form: an address, the button that asks for a
// PIN, the PIN, the new password twice and the button that sends it all.
struct PinFormOutlets {
  const char* address;
  const char* getMsg;
  const char* pin;
  const char* first;
  const char* second;
  const char* submit;
};

// A PIN form window (sign-up, password recovery) shown, with its outlets.
// made: the window as the factory opens it, or one of the test's own that
// stays after its close, to show what the close itself ends.
template <typename Window>
class PinForm {
 public:
  PinForm(QWidget* made, const PinFormOutlets& names) : window_(qobject_cast<Window*>(made)) {
    EXPECT_NE(window_, nullptr);
    window_->show();
    address = Outlet<QLineEdit>(*window_, names.address);
    getMsg = Outlet<QPushButton>(*window_, names.getMsg);
    pin = Outlet<QLineEdit>(*window_, names.pin);
    first = Outlet<QLineEdit>(*window_, names.first);
    second = Outlet<QLineEdit>(*window_, names.second);
    submit = Outlet<QPushButton>(*window_, names.submit);
  }
  ~PinForm() { delete window_.data(); }
  PinForm(const PinForm&) = delete;
  PinForm& operator=(const PinForm&) = delete;

  Window* window() { return window_.data(); }
  bool gone() const { return window_.isNull() || !window_->isVisible(); }

  QLineEdit* address;
  QPushButton* getMsg;
  QLineEdit* pin;
  QLineEdit* first;
  QLineEdit* second;
  QPushButton* submit;

 private:
  QPointer<Window> window_;
};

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

// The form's controls where they stand now, by outlet name.
inline std::map<QString, QRect> Places(const QWidget& window) {
  std::map<QString, QRect> places;
  for (const QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->objectName().isEmpty() && w->objectName() != "noticeBubble") places[w->objectName()] = w->geometry();
  }
  return places;
}

// A notice is readable whole: on its control when the text fits there,
// else in the bubble beside it, which lies inside the window.
inline void ExpectReadableNotice(const QWidget& window, const QWidget& control, const QString& text) {
  QCoreApplication::processEvents();
  const int needed = control.fontMetrics().horizontalAdvance(text);
  if (needed + 12 <= control.width()) return;
  const auto* bubble = window.findChild<QLabel*>("noticeBubble");
  ASSERT_NE(bubble, nullptr) << text.toStdString() << " needs " << needed << " px, its control has " << control.width();
  EXPECT_TRUE(bubble->isVisible());
  EXPECT_EQ(bubble->text(), text);
  EXPECT_TRUE(window.rect().contains(bubble->geometry()));
  // Wrapped, every line fits the bubble.
  EXPECT_GE(bubble->heightForWidth(bubble->width()), bubble->fontMetrics().height());
  EXPECT_LE(bubble->heightForWidth(bubble->width()), bubble->height());
}
