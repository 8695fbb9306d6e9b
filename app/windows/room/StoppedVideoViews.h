// The remote video views whose stream the SDK stopped: each is hidden where
// it is and stays hidden while the window pages or swaps it (a move shows a
// widget again; this puts it back out of sight at once, before anything is
// painted), until its next stream starts.
//
// GUI thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

class StoppedVideoViews : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  void stop(QWidget* view);
  // Shows the view again when it was stopped (where its place shows it).
  void start(QWidget* view);
  [[nodiscard]] bool isStopped(const QWidget* view) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QList<QPointer<QWidget>> stopped_;
};
