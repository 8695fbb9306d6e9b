// Where windows open: each one whole inside the screen's available area,
// centred over the window it was opened from (its parent, else the active
// window), and every caption, value and button text whole at the default
// font.  The windows are the ones that opened in corners or cut their
// texts: the meeting summary, the room-join window, an alert without a
// parent, the login window and the main window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <functional>
#include <memory>
#include <string>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "app/ViewController.h"
#include "app/WindowPlacer.h"
#include "app/windows/create/CreateInfoShowViewController.h"

namespace {

// Every text of the window fits the control that shows it.
void ExpectNoCutText(const QWidget& window) {
  for (const QLabel* label : window.findChildren<QLabel*>()) {
    if (!label->isVisible() || label->wordWrap() || label->text().isEmpty() || label->textFormat() == Qt::RichText) {
      continue;
    }
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
        << "label " << label->objectName().toStdString() << " \"" << label->text().toStdString() << "\"";
  }
  for (const QLineEdit* edit : window.findChildren<QLineEdit*>()) {
    if (!edit->isVisible() || !edit->isReadOnly() || edit->text().isEmpty()) continue;
    EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()) + 8, edit->width())
        << "value " << edit->objectName().toStdString() << " \"" << edit->text().toStdString() << "\"";
  }
  for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || button->text().isEmpty()) continue;
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width())
        << "button " << button->objectName().toStdString() << " \"" << button->text().toStdString() << "\"";
  }
}

MeetingInfo Summary() {
  MeetingInfo m;
  m.meetingName = "Weekly review";
  m.type = "2";
  m.rank = "768";
  m.people = "12";
  m.startTime = "2026-12-14 10:00:00";
  m.endTime = "2026-12-14 11:30:00";
  m.sub = "Quarterly figures";
  m.userMoney = "100.00";
  m.meetingNeedMoney = "12.50";
  m.leftMoney = "87.50";
  return m;
}

}  // namespace

TEST(WindowPlacement, EachWindowOpensWholeOverItsOpenerWithItsTextsWhole) {
  AppTestContext ctx;
  WindowPlacer placer;
  qApp->installEventFilter(&placer);
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect available = screen->availableGeometry();

  struct Row {
    const char* name;
    // Where the opening window stands: a corner of the screen.
    QPoint openerAt;
    std::function<QWidget*(QWidget& opener)> open;
    bool centred;  // over the opener, where the screen leaves room
  };
  const Row rows[] = {
      {"meeting summary", {0, 0}, [](QWidget&) { return new CreateInfoShowViewController(Summary(), nullptr); }, true},
      {"room-join window",
       {available.right() - 400, available.bottom() - 300},
       [&ctx](QWidget&) { return ctx.windows().login(LoginHandOver{}); },
       true},
      {"alert without a parent",
       {available.right() - 400, 0},
       [](QWidget&) {
         auto* box = new QMessageBox(QMessageBox::Warning, "Log in Failed", "Can not link server");
         box->setObjectName("alert");
         return box;
       },
       true},
      {"alert on its window",
       {0, available.bottom() - 300},
       [](QWidget& opener) {
         auto* box =
             new QMessageBox(QMessageBox::Warning, "Log in Failed", "Can not link server", QMessageBox::Ok, &opener);
         return box;
       },
       true},
      {"login window", {0, 0}, [&ctx](QWidget&) { return ctx.windows().logIn(LogInHandOver{}); }, false},
      // Opened from a window at the screen's bottom: pushed up, whole.
      {"main window",
       {0, available.bottom() - 300},
       [&ctx](QWidget&) { return ctx.windows().logInSegue(MainWindowHandover{}); },
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    QWidget opener;
    opener.setObjectName("opener");
    opener.resize(400, 300);
    opener.move(r.openerAt);
    opener.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&opener));
    opener.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&opener));

    QPointer<QWidget> w = r.open(opener);
    ASSERT_TRUE(w);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.data()));
    QCoreApplication::processEvents();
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
    ZvSaveScreenshot(*w, std::string("window_placement_") + r.name);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (w) delete w.data();
  }
  qApp->removeEventFilter(&placer);
}
