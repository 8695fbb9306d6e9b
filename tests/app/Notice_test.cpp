// A short notice puts the earlier text back; a second notice restarts the
// wait and still restores the text from before the first.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include <chrono>

#include "ZvGuiTest.h"
#include "app/Notice.h"
#include "app/Timing.h"

TEST(Notice, PutsTheEarlierTextBack) {
  const Timing saved = Timing::current();
  Timing::current().notice = std::chrono::milliseconds(50);
  QLabel label("ready");
  QPushButton button("Log in");
  ShowNotice(&label, "first");
  ShowNotice(&label, "second");
  ShowNotice(&button, "Sent");
  EXPECT_EQ(label.text().toStdString(), "second");
  EXPECT_EQ(button.text().toStdString(), "Sent");
  label.show();
  ZvSaveScreenshot(label, "app_notice");
  QTRY_COMPARE_WITH_TIMEOUT(label.text(), QString("ready"), 15000);
  QTRY_COMPARE_WITH_TIMEOUT(button.text(), QString("Log in"), 15000);
  // A later notice works again from the restored text.
  ShowNotice(&label, "third");
  QTRY_COMPARE_WITH_TIMEOUT(label.text(), QString("ready"), 15000);
  Timing::current() = saved;
}

// A notice too long for its control is shown whole beside it in the
// bubble, also where it is only a little wider than the room inside the
// button's frame and margins (the control keeps the text itself); a
// wrapped label too low for its lines gets the bubble too.  A text that
// fits shows on the control alone.
TEST(Notice, ATextTooLongShowsWholeBesideItsControl) {
  const QString longText = QString::fromUtf8("User name or password can not be empty");
  const QString chinese = QString::fromUtf8("用户名格式错误");
  struct Row {
    const char* name;
    bool button;
    QString text;
    bool bubble;
  };
  const Row rows[] = {
      {"a short title on a button", true, "Sent", false},
      {"a long English title on a button", true, longText, true},
      {"a Chinese title wider than the room inside the button's frame", true, chinese, true},
      {"a long text on a wrapped label of one line", false, longText, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    QWidget window;
    window.resize(300, 200);
    QPushButton button("Get PIN", &window);
    QLabel label("", &window);
    label.setWordWrap(true);
    QWidget* control = r.button ? static_cast<QWidget*>(&button) : &label;
    const int advance = control->fontMetrics().horizontalAdvance(r.text);
    // The Chinese row: as wide as the text and a small margin, less than
    // the button's frame and margins take.
    const int width = r.text == chinese ? advance + 12 : 100;
    control->setGeometry(10, 10, width, control->fontMetrics().height() + 4);
    window.show();
    ShowNotice(control, r.text);
    EXPECT_EQ(NoticeFits(control, r.text), !r.bubble);
    const QLabel* bubble = window.findChild<QLabel*>("noticeBubble");
    EXPECT_EQ(bubble != nullptr, r.bubble);
    if (bubble != nullptr) {
      EXPECT_EQ(bubble->text(), r.text);
      EXPECT_TRUE(bubble->isVisible());
      EXPECT_TRUE(window.rect().contains(bubble->geometry()));
    }
    // The control itself carries the notice as given.
    EXPECT_EQ(r.button ? button.text() : label.text(), r.text);
    EndNotice(control);
  }
}
