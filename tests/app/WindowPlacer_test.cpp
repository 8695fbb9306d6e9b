// Where windows open: each one whole inside the screen's available area,
// centred over the window it was opened from (its parent, else the active
// window), and every caption, value and button text whole at the default
// font.  Every window of the application is walked (EveryWindow.h), each
// over an opener in another part of the screen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "app/LanguageProvider.h"
#include "app/ViewController.h"
#include "app/WindowPlacer.h"
#include "EveryWindow.h"

namespace {

// The screen the test desktop was asked for (ZV_SCREEN_SIZE, "1600x1000"),
// when it names one.
void ExpectScreenSize(const QScreen& screen) {
  const char* wanted = std::getenv("ZV_SCREEN_SIZE");
  if (wanted == nullptr || wanted[0] == '\0') return;
  const QSize size = screen.size();
  EXPECT_EQ(std::to_string(size.width()) + "x" + std::to_string(size.height()), wanted);
}

}  // namespace

TEST(WindowPlacement, EachWindowOpensWholeOverItsOpenerWithItsTextsWhole) {
  AppTestContext ctx;
  // The texts as the program shows them to an English-speaking user.
  const LanguageProvider english(QStringList{QStringLiteral("en-US")});
  // Made at application start, before any window.
  ZVLogViewController::getCurrentMeetingSDK();
  WindowPlacer placer;
  qApp->installEventFilter(&placer);
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect available = screen->availableGeometry();
  ExpectScreenSize(*screen);

  for (const WindowRow& r : EveryWindow()) {
    SCOPED_TRACE(r.name);
    QWidget opener;
    opener.setObjectName("opener");
    opener.resize(400, 300);
    opener.move(EveryWindowOpenerAt(r.openerAt, available, opener.size()));
    opener.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&opener));
    opener.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&opener));

    QPointer<QWidget> w = r.open(ctx, opener);
    ASSERT_TRUE(w);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.data()));
    QCoreApplication::processEvents();
    ASSERT_TRUE(w) << "closed itself on opening";
    EXPECT_EQ(w->screen(), opener.screen());
    const QRect frame = w->frameGeometry();
    EXPECT_TRUE(available.contains(frame))
        << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    if (r.centred) {
      // Centred over the opener, moved only as far as the screen needs.
      QRect ideal = frame;
      ideal.moveCenter(opener.frameGeometry().center());
      const int dx = std::clamp(ideal.left(), available.left(), available.right() - frame.width() + 1);
      const int dy = std::clamp(ideal.top(), available.top(), available.bottom() - frame.height() + 1);
      EXPECT_LE(std::abs(frame.left() - dx), 2) << "x " << frame.left() << " wanted " << dx;
      EXPECT_LE(std::abs(frame.top() - dy), 2) << "y " << frame.top() << " wanted " << dy;
    }
    ExpectNoCutText(*w);
    std::string file = std::string("window_placement_") + r.name;
    std::replace_if(
        file.begin(), file.end(), [](char c) { return c == ' ' || c == ','; }, '_');
    ZvSaveScreenshot(*w, file);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (w) delete w.data();
    for (QWidget* other : QApplication::topLevelWidgets()) {
      if (other != &opener && other->isVisible()) other->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ctx.web().WaitDelivered();
    QCoreApplication::processEvents();
  }
  qApp->removeEventFilter(&placer);
  ctx.sdk().delegate = nullptr;
}
