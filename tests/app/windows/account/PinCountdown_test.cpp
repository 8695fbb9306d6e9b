// The PIN countdown ends a notice still running on its button, so the
// notice's delayed restore cannot put "Get PIN" over the count; stopping
// leaves the button as it stands.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "AccountTestSupport.h"
#include "app/Notice.h"
#include "app/windows/account/PinCountdown.h"

TEST(PinCountdown, StartEndsARunningNotice) {
  FastTiming timing;
  Timing::current().pinCountdownStep = std::chrono::milliseconds(60000);
  QPushButton button("Get PIN");
  QLineEdit field;
  field.setReadOnly(true);
  PinCountdown countdown(&button, &field, nullptr);
  ShowNotice(&button, "Wrong Name");
  countdown.start();
  EXPECT_EQ(button.text(), "30");
  EXPECT_FALSE(button.isEnabled());
  // A later notice puts back what stands now: the count, not the "Get PIN"
  // from before the ended notice.
  Timing::current().notice = std::chrono::milliseconds(1);
  ShowNotice(&button, "probe");
  QTRY_VERIFY_WITH_TIMEOUT(button.text() != "probe", 15000);
  EXPECT_EQ(button.text(), "30");
  countdown.stop();
  EXPECT_FALSE(countdown.isRunning());
  EXPECT_FALSE(button.isEnabled());
  EXPECT_TRUE(field.isReadOnly()) << "a stopped countdown gives nothing back";
}
