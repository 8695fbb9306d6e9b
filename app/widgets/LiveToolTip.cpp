#include "app/widgets/LiveToolTip.h"

#include <QEvent>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

namespace {

constexpr const char* kWatchName = "zvLiveToolTip";

// Shows the widget's tool tip itself, so it knows where and that it is
// shown, and shows the new words when the tool tip changes meanwhile.
class LiveToolTipWatch final : public QObject {
 public:
  explicit LiveToolTipWatch(QWidget& widget) : QObject(&widget), widget_(widget) {
    setObjectName(kWatchName);
    widget.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &widget_) return false;
    switch (event->type()) {
      case QEvent::ToolTip: {
        const QString tip = widget_.toolTip();
        // Without a tip of its own the request goes on as for any widget
        // (to its parent).
        if (tip.isEmpty()) return false;
        shownAt_ = static_cast<QHelpEvent*>(event)->globalPos();
        QToolTip::showText(shownAt_, tip, &widget_, QRect(), widget_.toolTipDuration());
        shown_ = tip;
        return true;
      }
      case QEvent::ToolTipChange:
        // Only a tip of this widget with the words it showed: another
        // widget's tip, or one already gone, is left alone.
        if (!shown_.isEmpty() && QToolTip::isVisible() && QToolTip::text() == shown_) {
          shown_ = widget_.toolTip();
          if (shown_.isEmpty()) {
            QToolTip::hideText();
          } else {
            QToolTip::showText(shownAt_, shown_, &widget_, QRect(), widget_.toolTipDuration());
          }
        }
        return false;
      case QEvent::Leave:
      case QEvent::Hide:
      case QEvent::MouseButtonPress:
        shown_.clear();
        return false;
      default:
        return false;
    }
  }

 private:
  QWidget& widget_;
  QPoint shownAt_;
  // The words on screen while this widget's tip is shown; else empty.
  QString shown_;
};

}  // namespace

void ZVSetLiveToolTip(QWidget& widget, const QString& tip) {
  if (widget.findChild<LiveToolTipWatch*>(kWatchName, Qt::FindDirectChildrenOnly) == nullptr) {
    new LiveToolTipWatch(widget);
  }
  widget.setToolTip(tip);
}
