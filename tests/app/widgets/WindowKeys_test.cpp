// The keys every window gets (WindowKeys): the first focus in the first
// field that takes text, Tab in the order given, Enter on the focused push
// button, the first usable default button or the form's marked default
// button, Esc closing or cancelling (or left alone), and the ring around
// the focused control.  Keys go to
// the focused control as a user types them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>

#include "ZvGuiTest.h"
#include "app/widgets/WindowKeys.h"

namespace {

constexpr int kWaitMs = 15000;

// A small form: a list, a read-only field, two fields, a check box, and
// Cancel / Send / Next buttons, made in another order than they read.
struct Form {
  Form() {
    window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(320, 240);
    send = new QPushButton("Send", window);
    next = new QPushButton("Next", window);
    cancel = new QPushButton("Cancel", window);
    remember = new QCheckBox("Remember", window);
    second = new QLineEdit(window);
    first = new QLineEdit(window);
    locked = new QLineEdit(window);
    list = new QListView(window);
    list->setGeometry(10, 10, 100, 40);
    locked->setGeometry(10, 60, 100, 24);
    first->setGeometry(10, 90, 100, 24);
    second->setGeometry(10, 120, 100, 24);
    remember->setGeometry(10, 150, 100, 24);
    cancel->setGeometry(10, 190, 60, 30);
    next->setGeometry(80, 190, 60, 30);
    send->setGeometry(150, 190, 60, 30);
    locked->setReadOnly(true);
    for (auto [w, name] : {std::pair<QWidget*, const char*>{list, "list"},
                           {locked, "locked"},
                           {first, "first"},
                           {second, "second"},
                           {remember, "remember"},
                           {cancel, "cancel"},
                           {next, "next"},
                           {send, "send"}}) {
      w->setObjectName(name);
    }
    QObject::connect(send, &QPushButton::clicked, [this] { ++sent; });
    QObject::connect(next, &QPushButton::clicked, [this] { ++nexted; });
  }
  ~Form() { delete window.data(); }
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  WindowKeys Keys() const {
    WindowKeys keys;
    keys.tabOrder = {list, locked, first, second, remember, cancel, next, send};
    keys.defaultButtons = {send, next};
    return keys;
  }
  // Shown and in front, where keys go (the test desktop has no window
  // manager to activate it at once).
  bool Show() {
    window->show();
    if (!QTest::qWaitForWindowExposed(window, kWaitMs)) return false;
    for (int i = 0; i < 30; ++i) {
      window->raise();
      window->activateWindow();
      if (QTest::qWaitForWindowActive(window, 1000)) return true;
    }
    return false;
  }
  std::string Focus() const {
    return window && window->focusWidget() ? window->focusWidget()->objectName().toStdString() : "";
  }
  void Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* target = window->focusWidget() != nullptr ? window->focusWidget() : window.data();
    QTest::keyClick(target, key, mods);
  }

  QPointer<QWidget> window;
  QListView* list;
  QLineEdit *locked, *first, *second;
  QCheckBox* remember;
  QPushButton *cancel, *next, *send;
  int sent = 0;
  int nexted = 0;
};

}  // namespace

TEST(WindowKeys, FirstFocusTabOrderAndTheRing) {
  Form f;
  ZVInstallWindowKeys(*f.window, f.Keys());
  ASSERT_TRUE(f.Show());
  // The first field that takes text, not the list or the read-only field.
  EXPECT_EQ(f.Focus(), "first");
  EXPECT_EQ(ZVFirstFocus(*f.window), f.first);
  const char* forward[] = {"second", "remember", "cancel", "next", "send"};
  for (const char* name : forward) {
    f.Press(Qt::Key_Tab);
    EXPECT_EQ(f.Focus(), name);
    // The ring stands around the control that has the focus.
    const auto* ring = f.window->findChild<QWidget*>("focusRing");
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible()) << name;
    const QRect control(f.window->focusWidget()->mapTo(f.window, QPoint(0, 0)), f.window->focusWidget()->size());
    EXPECT_TRUE(ring->geometry().contains(control)) << name;
  }
  f.Press(Qt::Key_Backtab);
  EXPECT_EQ(f.Focus(), "next");
  ZvSaveScreenshot(*f.window, "window_keys_ring");
  f.window->close();
}

TEST(WindowKeys, EnterAndEsc) {
  struct Row {
    const char* name;
    bool sendEnabled;
    const char* focus;  // where Enter is pressed
    int sent, nexted;
  };
  const Row rows[] = {
      {"Enter in a field presses the default button", true, "first", 1, 0},
      {"Enter on the check box presses the default button", true, "remember", 1, 0},
      {"a disabled default gives way to the next one", false, "second", 0, 1},
      {"Enter on a push button presses that button", true, "next", 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Form f;
    ZVInstallWindowKeys(*f.window, f.Keys());
    ASSERT_TRUE(f.Show());
    f.send->setEnabled(r.sendEnabled);
    f.window->findChild<QWidget*>(r.focus)->setFocus(Qt::TabFocusReason);
    f.Press(Qt::Key_Return);
    EXPECT_EQ(f.sent, r.sent);
    EXPECT_EQ(f.nexted, r.nexted);
    f.window->close();
  }

  // Esc: closes; or runs the cancel action; or, where the window keeps
  // it, does nothing.
  {
    Form f;
    ZVInstallWindowKeys(*f.window, f.Keys());
    ASSERT_TRUE(f.Show());
    f.Press(Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.window.isNull() || !f.window->isVisible(); }, kWaitMs));
  }
  {
    Form f;
    int cancelled = 0;
    WindowKeys keys = f.Keys();
    keys.cancel = [&] { ++cancelled; };
    ZVInstallWindowKeys(*f.window, std::move(keys));
    ASSERT_TRUE(f.Show());
    f.Press(Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(f.window->isVisible());
    f.window->close();
  }
  {
    Form f;
    WindowKeys keys = f.Keys();
    keys.escapeCancels = false;
    ZVInstallWindowKeys(*f.window, std::move(keys));
    ASSERT_TRUE(f.Show());
    f.Press(Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.window->isVisible());
    f.window->close();
  }
}

// A plain window's form marks its submit button as the default
// (QPushButton::setDefault), as a dialog's would be: Enter in any control
// of the widget the button sits in presses it, the innermost such form
// first, and a pane's button is never pressed from outside its pane.
TEST(WindowKeys, EnterPressesTheFormsMarkedDefaultButton) {
  struct Row {
    const char* name;
    const char* focus;  // where Enter is pressed
    bool addUsable;     // the window's marked button shown and enabled
    int added, joined;
  };
  const Row rows[] = {
      {"a field of the window", "name", true, 1, 0},
      {"an editable combo box of the window", "group", true, 1, 0},
      {"a field on a tab page", "groupName", true, 1, 0},
      {"a field of the pane presses the pane's button", "roomId", true, 0, 1},
      {"a field outside the pane, the window's button unusable", "name", false, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto* window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(360, 300);
    auto* tabs = new QTabWidget(window);
    tabs->setGeometry(0, 0, 200, 160);
    auto* page = new QWidget;
    auto* name = new QLineEdit(page);
    name->setObjectName("name");
    name->setGeometry(4, 4, 100, 24);
    auto* group = new QComboBox(page);
    group->setObjectName("group");
    group->setEditable(true);
    group->addItems({"Friends", "Family"});
    group->setGeometry(4, 34, 100, 24);
    tabs->addTab(page, "contact");
    auto* groupPage = new QWidget;
    auto* groupName = new QLineEdit(groupPage);
    groupName->setObjectName("groupName");
    tabs->addTab(groupPage, "group");
    auto* pane = new QWidget(window);
    pane->setGeometry(200, 0, 160, 160);
    auto* roomId = new QLineEdit(pane);
    roomId->setObjectName("roomId");
    roomId->setGeometry(4, 4, 100, 24);
    auto* join = new QPushButton("Join", pane);
    join->setGeometry(4, 40, 100, 30);
    join->setDefault(true);
    auto* add = new QPushButton("Add", window);
    add->setGeometry(10, 200, 80, 30);
    add->setDefault(true);
    add->setEnabled(r.addUsable);
    int added = 0;
    int joined = 0;
    QObject::connect(add, &QPushButton::clicked, [&] { ++added; });
    QObject::connect(join, &QPushButton::clicked, [&] { ++joined; });
    ZVInstallWindowKeys(*window, {});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kWaitMs));
    auto* target = window->findChild<QWidget*>(r.focus);
    ASSERT_NE(target, nullptr);
    if (target == groupName) tabs->setCurrentIndex(1);
    target->setFocus(Qt::TabFocusReason);
    QWidget* focused = window->focusWidget() != nullptr ? window->focusWidget() : target;
    QTest::keyClick(focused, Qt::Key_Return);
    EXPECT_EQ(added, r.added);
    EXPECT_EQ(joined, r.joined);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
