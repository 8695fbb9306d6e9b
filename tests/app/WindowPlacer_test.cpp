// Where windows open: each one whole inside the screen's available area,
// centred over the window it was opened from (its parent, else the active
// window), and every caption, value and button text whole at the default
// font.  Every window of the application is walked (EveryWindow.h), each
// over an opener in another part of the screen, on every screen: under
// Xvfb (1280x1024, and 1600x1000) and on two screens side by side.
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
#include "app/windows/login/ViewController.h"
#include "app/WindowPlacer.h"
#include "EveryWindow.h"

namespace {

// The screens the test desktop was asked for (ZV_SCREEN_SIZE: each
// screen's size, "1600x1000" or "1600x1000,1280x1024"), when it names them.
void ExpectScreenSizes() {
  const char* wanted = std::getenv("ZV_SCREEN_SIZE");
  if (wanted == nullptr || wanted[0] == '\0') return;
  std::string sizes;
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (!sizes.empty()) sizes += ",";
    sizes += std::to_string(screen->size().width()) + "x" + std::to_string(screen->size().height());
  }
  EXPECT_EQ(sizes, wanted);
}

}  // namespace

TEST(WindowPlacement, EachWindowOpensWholeOverItsOpenerWithItsTextsWhole) {
  AppTestContext ctx;
  // The texts as the program shows them to an English-speaking user.
  const LanguageProvider english(QStringList{QStringLiteral("en-US")});
  // Made at application start, before any window.
  ctx.delegate().applicationDidFinishLaunching();
  WindowPlacer placer;
  qApp->installEventFilter(&placer);
  QScreen* primary = QGuiApplication::primaryScreen();
  ASSERT_NE(primary, nullptr);
  ExpectScreenSizes();

  // Each window over an opener on each screen (one under Xvfb, two on the
  // test's two-screen desktop): it opens on its opener's screen.
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect available = screen->availableGeometry();
    for (const WindowRow& r : EveryWindow()) {
      // The login window is the first window: it has no opener to follow.
      if (!r.centred && screen != primary) continue;
      SCOPED_TRACE(std::string(r.name) + " on " + screen->name().toStdString());
      QWidget opener;
      opener.setObjectName("opener");
      opener.resize(400, 300);
      opener.move(EveryWindowOpenerAt(r.openerAt, available, opener.size()));
      opener.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&opener));
      ASSERT_TRUE(EveryWindowActivate(opener));
      ASSERT_EQ(opener.screen(), screen);

      QPointer<QWidget> w = r.open(ctx, opener);
      ASSERT_TRUE(w);
      w->setAttribute(Qt::WA_DeleteOnClose);
      w->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(w.data()));
      QCoreApplication::processEvents();
      ASSERT_TRUE(w) << "closed itself on opening";
      EXPECT_EQ(w->screen(), screen);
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
      if (screen == primary) ZvSaveScreenshot(*w, file);
      EveryWindowClose(ctx, w, opener);
    }
  }
  qApp->removeEventFilter(&placer);
  ctx.sdk().delegate = nullptr;
}
