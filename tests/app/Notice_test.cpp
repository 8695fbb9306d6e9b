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
