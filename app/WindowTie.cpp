#include "app/WindowTie.h"

#include <QEvent>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <vector>

#include "app/widgets/WidgetState.h"

namespace {

// Properties of a tied window (its owner) and of an owner (its tie).
constexpr char kOwnerProperty[] = "zvTiedOwner";
constexpr char kTieProperty[] = "zvWindowTie";

// Sits on the owner as its child: sees its close, and its end.
class WindowTie final : public QObject {
 public:
  explicit WindowTie(QWidget& owner) {
    ZVSetWidgetState(owner, kTieProperty, this);
    owner.installEventFilter(this);
  }
  ~WindowTie() override { CloseAll(); }
  void Add(QWidget* window) { windows_.emplace_back(window); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Close) CloseAll();
    return false;
  }

 private:
  void CloseAll() {
    std::vector<QPointer<QWidget>> windows;
    windows.swap(windows_);
    for (const QPointer<QWidget>& w : windows) {
      if (!w) continue;
      // The owner may go now: the window no longer names it.
      w->setProperty(kOwnerProperty, QVariant());
      w->close();
    }
  }
  std::vector<QPointer<QWidget>> windows_;
};

}  // namespace

void ZVApp_TieWindow(QWidget* owner, QWidget* window) {
  if (owner == nullptr || window == nullptr || owner == window) return;
  window->setProperty(kOwnerProperty, QVariant::fromValue<QObject*>(owner));
  auto* tie = ZVWidgetState<WindowTie>(*owner, kTieProperty);
  if (tie == nullptr) tie = new WindowTie(*owner);
  tie->Add(window);
}

void ZVApp_PassWindow(QWidget* from, QWidget* window) {
  if (from == nullptr) return;
  // Without an owner the window stands on its own.
  auto* owner = qobject_cast<QWidget*>(from->property(kOwnerProperty).value<QObject*>());
  if (owner != nullptr) ZVApp_TieWindow(owner, window);
}
