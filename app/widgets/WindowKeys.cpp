#include "app/widgets/WindowKeys.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

#include <utility>

#include "app/widgets/WidgetState.h"

namespace {

// Properties of the window and of the application that hold the agents.
constexpr const char* kAgentProperty = "zvWindowKeys";
constexpr const char* kEveryWindowProperty = "zvEveryWindowKeys";
// The ring is a control a user sees, found by its name as every control is.
constexpr const char* kRingName = "focusRing";
constexpr int kRingWidth = 2;

bool TakesText(const QWidget* w) {
  if (const auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
  if (const auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
  if (const auto* combo = qobject_cast<const QComboBox*>(w)) return combo->isEditable();
  return qobject_cast<const QAbstractSpinBox*>(w) != nullptr && !static_cast<const QAbstractSpinBox*>(w)->isReadOnly();
}

bool Usable(const QWidget* w) { return w != nullptr && w->isVisible() && w->isEnabled(); }

bool TakesFocus(const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) != 0; }

// A button Enter presses when it has the focus; check boxes and radio
// buttons keep Enter for the default button, as in a dialog.
bool IsPushButton(const QWidget* w) {
  return qobject_cast<const QAbstractButton*>(w) != nullptr && qobject_cast<const QCheckBox*>(w) == nullptr &&
         qobject_cast<const QRadioButton*>(w) == nullptr;
}

// The ring around the focused control: drawn over the window, never in
// the way of the mouse or the focus.
class FocusRing final : public QWidget {
 public:
  explicit FocusRing(QWidget* window) : QWidget(window) {
    setObjectName(kRingName);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Highlight));
    pen.setWidth(kRingWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(1, 1, -1, -1));
  }
};

class WindowKeysAgent final : public QObject {
 public:
  WindowKeysAgent(QWidget& window, WindowKeys keys) : window_(window), keys_(std::move(keys)) {
    ZVSetWidgetState(window, kAgentProperty, this);
    ring_ = new FocusRing(&window);
    window.installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
    applyTabOrder();
  }

  void setKeys(WindowKeys keys) {
    keys_ = std::move(keys);
    applyTabOrder();
  }

  [[nodiscard]] QWidget* firstFocus() const {
    QList<QWidget*> order = keys_.tabOrder;
    if (order.isEmpty()) {
      // No order given: Qt's focus chain, which follows creation.
      for (QWidget* w = window_.nextInFocusChain(); w != nullptr && w != &window_; w = w->nextInFocusChain()) {
        if (w->window() == &window_) order.push_back(w);
      }
    }
    QWidget* focusable = nullptr;
    for (QWidget* w : order) {
      if (!Usable(w) || !TakesFocus(w)) continue;
      if (TakesText(w)) return w;
      if (focusable == nullptr) focusable = w;
    }
    return focusable;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_) {
      switch (event->type()) {
        case QEvent::ShowToParent:
          // After the window's own show handling, which may change the
          // fields shown.
          if (QWidget* first = firstFocus()) first->setFocus(Qt::TabFocusReason);
          placeRing();
          break;
        case QEvent::KeyPress:
          if (handleKey(*static_cast<QKeyEvent*>(event))) return true;
          break;
        case QEvent::Resize:
        case QEvent::LayoutRequest:
          placeRing();
          break;
        default:
          break;
      }
    } else if (watched == followed_) {
      switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
          placeRing();
          break;
        default:
          break;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void applyTabOrder() {
    QWidget* previous = nullptr;
    for (QWidget* w : keys_.tabOrder) {
      if (w == nullptr || w->window() != &window_) continue;
      if (previous != nullptr) QWidget::setTabOrder(previous, w);
      previous = w;
    }
  }

  // Keys no control used reach the window.
  bool handleKey(const QKeyEvent& key) {
    const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier) return false;
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) {
      QWidget* focus = window_.focusWidget();
      if (Usable(focus) && IsPushButton(focus)) {
        static_cast<QAbstractButton*>(focus)->click();
        return true;
      }
      for (QAbstractButton* button : keys_.defaultButtons) {
        if (Usable(button)) {
          button->click();
          return true;
        }
      }
      if (QPushButton* button = formDefault(focus)) {
        button->click();
        return true;
      }
      return false;
    }
    if (key.key() == Qt::Key_Escape && keys_.escapeCancels) {
      if (keys_.cancel) {
        keys_.cancel();
      } else {
        window_.close();
      }
      return true;
    }
    return false;
  }

  // The push button a form marked as its default (QPushButton::setDefault,
  // which only a QDialog honours by itself) answers Enter from any control
  // of the widget it sits in, so a plain window's form submits as a
  // dialog's does.  The innermost such form around the focus wins: a pane's
  // button is not pressed from a field outside its pane.
  [[nodiscard]] QPushButton* formDefault(QWidget* focus) const {
    QPushButton* best = nullptr;
    int bestDepth = -1;
    for (QPushButton* button : window_.findChildren<QPushButton*>()) {
      if (!button->isDefault() || !Usable(button) || button->window() != &window_) continue;
      QWidget* form = button->parentWidget();
      if (form == nullptr || (focus != nullptr && focus != form && !form->isAncestorOf(focus))) continue;
      int depth = 0;
      for (QWidget* w = form; w != nullptr && w != &window_; w = w->parentWidget()) ++depth;
      if (depth > bestDepth) {
        best = button;
        bestDepth = depth;
      }
    }
    return best;
  }

  void follow(QWidget* now) {
    if (followed_) followed_->removeEventFilter(this);
    followed_ = now != nullptr && now != ring_ && now->window() == &window_ ? now : nullptr;
    if (followed_) followed_->installEventFilter(this);
    placeRing();
  }

  void placeRing() {
    if (ring_.isNull()) return;
    QWidget* focus = followed_.data();
    if (focus == nullptr || !focus->isVisible() || focus == &window_) {
      ring_->hide();
      return;
    }
    const QRect around(focus->mapTo(&window_, QPoint(0, 0)), focus->size());
    ring_->setGeometry(around.adjusted(-kRingWidth, -kRingWidth, kRingWidth, kRingWidth) & window_.rect());
    ring_->raise();
    ring_->show();
    ring_->update();
  }

  QWidget& window_;
  WindowKeys keys_;
  QPointer<FocusRing> ring_;
  QPointer<QWidget> followed_;
};

}  // namespace

void ZVInstallWindowKeys(QWidget& window, WindowKeys keys) {
  if (auto* agent = ZVWidgetState<WindowKeysAgent>(window, kAgentProperty)) {
    agent->setKeys(std::move(keys));
    return;
  }
  new WindowKeysAgent(window, std::move(keys));
}

namespace {

class EveryWindowKeys final : public QObject {
 public:
  explicit EveryWindowKeys(QObject& app) { ZVSetWidgetState(app, kEveryWindowProperty, this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (!w->isWindow() || w->windowType() != Qt::Window || qobject_cast<QDialog*>(w) != nullptr) return false;
    if (ZVWidgetState<WindowKeysAgent>(*w, kAgentProperty) != nullptr) return false;
    // Installed before the window's own show handling ends, so its first
    // focus is placed as for any window.
    ZVInstallWindowKeys(*w, {});
    return false;
  }
};

}  // namespace

void ZVGiveEveryWindowKeys(QApplication& app) {
  if (ZVWidgetState<EveryWindowKeys>(app, kEveryWindowProperty) != nullptr) return;
  app.installEventFilter(new EveryWindowKeys(app));
}

QWidget* ZVFirstFocus(const QWidget& window) {
  const auto* agent = ZVWidgetState<WindowKeysAgent>(window, kAgentProperty);
  return agent != nullptr ? agent->firstFocus() : nullptr;
}
