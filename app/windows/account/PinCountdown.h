// The PIN button's countdown of the sign-up and password recovery windows:
// once the service has sent a PIN, the button shows 30, 29, ... 0, one
// Timing::pinCountdownStep each and disabled, so no second PIN is asked at
// once; then it shows "Get PIN" again and is enabled.  The sign-up window
// also opens its address field again then; the recovery window keeps its
// account field read-only.  The notices both windows show on their buttons
// are the application's short notices (ShowNotice).
//
// GUI thread only.  A child of its window, which owns the button and the
// field; stopping it (or the window's end) ends the countdown.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QAbstractButton;
class QLineEdit;

class PinCountdown final : public QObject {
  Q_OBJECT

 public:
  // The first value shown.
  static constexpr int kFrom = 30;

  // field: made editable at the end, or null to leave it as it is.
  PinCountdown(QAbstractButton* button, QLineEdit* field, QObject* parent);

  // Starts from kFrom (again, when one runs); a notice still running on
  // the button ends without putting its text back.
  void start();
  // Ends a running countdown where it stands: the button keeps its title
  // and stays disabled (the window is going).
  void stop();
  bool isRunning() const { return timer_.isActive(); }

 signals:
  // Each title the countdown gives the button, "Get PIN" last.
  void titleShown(const QString& title);

 private:
  void step();
  void show(const QString& title);

  QPointer<QAbstractButton> button_;
  QPointer<QLineEdit> field_;
  QTimer timer_;
  // Seconds left, as the button shows them.
  int value_ = kFrom;
};
