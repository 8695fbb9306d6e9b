// The room-join controller.  Its class operation getCurrentMeetingSDK makes
// the shared instance (the window factory's "loginV") at application start
// and starts the SDK object with it as the first delegate; the instance is
// kept in the application context and never shown.
//
// GUI thread only; an application context must be installed.
#pragma once

#include <QWidget>

#include "sdk/facade/dARazaravARADelegate.h"

class ZVLogViewController : public QWidget, public dARazaravARADelegate {
  Q_OBJECT

 public:
  explicit ZVLogViewController(QWidget* parent = nullptr);
  ~ZVLogViewController() override;

  // The shared instance; the first call makes it and calls InitSDK with
  // the desktop's application type and the instance as delegate.  Later
  // calls only return it.
  static ZVLogViewController& getCurrentMeetingSDK();
};
