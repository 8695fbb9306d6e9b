// The first remote picture in each video frame of the meeting room window
// (the small frames "subVedioView<n>" and the big view "bigVedioView"): a
// frame holds a remote video while a video drawing view (an OpenGLShadeView)
// is visible in it; while the room window shows (SetWatching), the frames
// are looked at 20 ms after any widget of the room window shows, hides,
// comes or goes, and a view's picture is grabbed every 20 ms until the
// synthetic camera's pattern shows in it ("event picture <frame>"), once
// per view.  Frames whose views have all shown the pattern are not looked
// at again until the room window changes, so the driver adds no wake-ups to
// what a benchmark counts of the client.  When the view hides or goes, "event view-hidden <frame>",
// and the next view in that frame is watched again.  Our own camera's
// preview is an image view, not a remote video, and is never reported.
//
// With --views headless the remote videos draw nothing and HeadlessVideo
// reports their pictures; this watcher then stays off.
//
// GUI thread only.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QWidget;

// The name of the room's video frame that holds widget (itself or an
// ancestor); empty when none does.
QString DriverVideoFrameName(const QWidget* widget);

class PictureWatcher final : public QObject {
 public:
  explicit PictureWatcher(QObject* parent = nullptr);
  ~PictureWatcher() override;

  // Watches while on; switched off, it looks once more (views gone are told)
  // and then rests.
  void SetWatching(bool on);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Frame {
    bool hasView = false;
    // The view watched; a frame whose view was replaced between two looks
    // holds another (or this one went null with its view).
    QPointer<QObject> view;
    bool reported = false;
  };
  void Poll();

  QHash<QString, Frame> frames_;  // by the frame's objectName
  QTimer poll_;                   // single shot: the next look
  bool watching_ = false;
};
