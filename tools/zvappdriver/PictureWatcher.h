// The first remote picture in each video frame of the meeting room window
// (the small frames "subVedioView<n>" and the big view "bigVedioView"): a
// frame holds a remote video while a video drawing view (a QOpenGLWidget)
// is visible in it; from then on the picture is grabbed every 20 ms until
// the synthetic camera's pattern shows in it ("event picture <frame>"),
// once per view.  When the view hides or goes, "event view-hidden <frame>",
// and the next view in that frame is watched again.  Our own camera's
// preview is an image view, not a remote video, and is never reported.
//
// GUI thread only.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

class QWidget;

class PictureWatcher final : public QObject {
 public:
  explicit PictureWatcher(QObject* parent = nullptr);

 private:
  struct Frame {
    bool hasView = false;
    bool reported = false;
  };
  void Poll();

  QHash<QString, Frame> frames_;  // by the frame's objectName
  QTimer poll_;
};
