// A drawer: a frameless window that hides behind one edge of a parent
// window and slides out beyond that edge when opened.  The drawer owns its
// window (BRDrawerWindow), works out the closed and open frames from the
// parent's frame and announces the four moments of a slide as signals.
//
// Frames are y-up screen frames (see SpecGeometry); contentWindowFrame is
// the pure rule, the window is placed through SpecGeometry::primary().
//
// On X11 a window cannot be kept stacked below its parent under every
// window manager, so the closed drawer is hidden.  Opening shows it at the
// closed frame with the part that overlaps the parent masked off, keeps
// the mask in step while it slides, so it comes out from behind the edge,
// and drops the mask when it is open; closing masks it again and hides it
// at the end.  The window's shadow is the window manager's business.
//
// GUI thread only, after the QApplication exists.  The parent window is
// not owned and may go at any time: the drawer window then goes out of
// sight at once, the drawer counts as closed and unprepared, and no signal
// is sent for it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <memory>

class BRDrawerWindow;
class QVariantAnimation;

class BRDrawer : public QObject {
  Q_OBJECT

 public:
  // The edge of the parent at which the drawer hides and opens.
  enum Edge : std::uint64_t { kLeftEdge = 0, kBottomEdge = 1, kRightEdge = 2, kTopEdge = 3 };
  enum State : std::uint64_t { kClosed = 0, kOpening = 1, kOpen = 2, kClosing = 3 };

  explicit BRDrawer(QObject* parent = nullptr);
  BRDrawer(const QSizeF& contentSize, std::uint64_t preferredEdge, QObject* parent = nullptr);
  ~BRDrawer() override;

  // The drawer window's frame for a parent frame, all y-up: centred on the
  // parent, then one coordinate moved to the edge (unknown edges stay
  // centred).  On the left and bottom a positive offset makes the open
  // drawer overlap the parent; on the right and top it makes the closed
  // drawer stick out.
  [[nodiscard]] static QRectF contentWindowFrame(const QRectF& parentFrame, const QSizeF& contentSize,
                                                 double offset, std::uint64_t edge, bool closed);
  // The same for this drawer's parent, settings and edge; the empty
  // rectangle without a parent window.
  [[nodiscard]] QRectF contentWindowFrameWithEdge(std::uint64_t edge, bool closed) const;

  [[nodiscard]] QSizeF contentSize() const { return contentSize_; }
  void setContentSize(const QSizeF& size) { contentSize_ = size; }
  [[nodiscard]] std::uint64_t preferredEdge() const { return preferredEdge_; }
  void setPreferredEdge(std::uint64_t edge) { preferredEdge_ = edge; }
  // Seconds a slide takes.
  [[nodiscard]] double animateDuration() const { return animateDuration_; }
  void setAnimateDuration(double seconds) { animateDuration_ = seconds; }
  [[nodiscard]] double offset() const { return offset_; }
  void setOffset(double offset) { offset_ = offset; }

  [[nodiscard]] QWidget* contentView() const;
  // The drawer window takes the view over; when the windows are not
  // prepared yet, this tries to prepare them.
  void setContentView(QWidget* view);
  [[nodiscard]] QWidget* parentWindow() const { return parentWindow_; }
  // Prepares the windows again for the new parent (or none).
  void setParentWindow(QWidget* window);

  [[nodiscard]] std::uint64_t state() const { return state_; }
  [[nodiscard]] BRDrawerWindow* drawerWindow() const { return window_.get(); }

  // Attaches the drawer window to the parent (transient for it) at the
  // closed frame, hidden.  False without a parent window.
  bool prepareWindows();

 public slots:
  // open: only when prepared and closed; close: only when prepared and
  // open; toggle: one or the other, nothing while a slide is under way.
  void open();
  void close();
  void toggle();

 signals:
  void drawerWillOpen(BRDrawer* drawer);
  void drawerDidOpen(BRDrawer* drawer);
  void drawerWillClose(BRDrawer* drawer);
  void drawerDidClose(BRDrawer* drawer);

 private:
  void slideTo(const QRectF& frame, bool opening);
  void slideFinished(bool opening);
  // One step of a slide: the window to the frame (Qt's coordinates).
  void moveTo(const QRect& frame);
  // Masks off the part of the drawer window that overlaps the parent.
  void maskBehindParent();
  // The part of a drawer window at the frame that lies beside the parent,
  // in the window's own coordinates.
  [[nodiscard]] QRegion visibleBesideParent(const QRect& frame) const;
  void setMaskShowing(const QRegion& visible);
  // The parent window is being destroyed.
  void parentGone();

  QSizeF contentSize_{100.0, 100.0};
  std::uint64_t preferredEdge_ = kBottomEdge;
  double animateDuration_ = 1.0;
  double offset_ = 0.0;
  QPointer<QWidget> parentWindow_;
  QMetaObject::Connection parentGoneWatch_;
  std::uint64_t state_ = kClosed;
  bool windowsPrepared_ = false;
  std::unique_ptr<BRDrawerWindow> window_;
  // Owned by the drawer window: the animation of its frame.
  QPointer<QVariantAnimation> slide_;
};
