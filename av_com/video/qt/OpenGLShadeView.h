// The renderer's OpenGL view: a native OpenGL window (QOpenGLWindow) that
// shows the newest picture of one display record, converting planar 4:2:0
// to RGB in a fragment shader.
//
// The view has a surface of its own, embedded in its parent widget through
// a window container (Container()), rather than being a QOpenGLWidget: any
// QOpenGLWidget makes Qt compose the whole top-level window through OpenGL
// on every update of any widget in it, so each picture (and each repaint of
// a list or a meter beside it) cost a full-window texture upload, draw and
// swap.  Here a picture swaps only the view's own area and the window
// stays raster.  The price is the one of every native child: the view
// stacks above the widgets that are not native, so whatever must show over
// a video is made native and raised.
//
// GUI thread only, like every widget: the Qt render surface
// (ZVQtRenderSurface) makes, moves, ends and deletes it through queued calls.
// OpenGL runs only in initializeGL, paintGL, GrabPicture and the teardown,
// with the view's context current on the GUI thread; the decode thread never
// touches GL, it leaves pictures in the record (PutPicture) and paintGL
// uploads the newest one.
#pragma once

#include <QImage>
#include <QOpenGLFunctions>
#include <QOpenGLWindow>

#include <cstdint>
#include <memory>

#include "av_com/video/ZVRenderSurface.h"

class QOpenGLContext;
class QWidget;

class OpenGLShadeView final : public QOpenGLWindow, protected QOpenGLFunctions {
 public:
  // initWithFrame:andVOutDisplay: - a view in a container that is a child
  // of parent covering its bounds (null parent: a zero-size container that
  // is never shown), with the display's pixel format.  The container owns
  // the view: deleting the container (or its parent) deletes the view.  GL
  // resources are made when the view is first exposed.
  OpenGLShadeView(QWidget* parent, std::shared_ptr<vout_display_sys_t_> sys);
  ~OpenGLShadeView() override;
  OpenGLShadeView(const OpenGLShadeView&) = delete;
  OpenGLShadeView& operator=(const OpenGLShadeView&) = delete;

  // The widget that places the view in its parent; it carries kObjectName.
  QWidget* Container() const { return container_; }
  // The view a container made by this class holds, or null for any other
  // widget.
  static OpenGLShadeView* OfContainer(const QWidget* widget);
  // The first such view among the descendants of ancestor, or null.
  static OpenGLShadeView* FindIn(const QWidget& ancestor);

  // Moves and sizes the view in its parent; the viewport follows at the
  // next draw.
  void setViewPoint(const ZVRenderRect& rect);
  // The display ends: nothing is drawn any more and the view is hidden; the
  // caller then deletes the container, which takes it from its parent.
  void EndDisplay();
  // Closed itself or its display record closed.
  bool IsClosed() const;
  // Pictures uploaded so far (each paint uploads at most the newest one).
  uint64_t PicturesShown() const { return pictures_shown_; }
  // Times the view has drawn: a new picture, or an expose or resize that
  // needs the last one again.
  uint64_t Paints() const { return paints_; }
  // What the view shows now, drawn again into an image of its size (the
  // window's own buffers are not readable after a swap); null before the
  // view has its GL resources.  Uploads nothing.
  QImage GrabPicture();

  // The objectName every view's container carries, for finding it in a
  // window.
  static constexpr const char* kObjectName = "OpenGLShadeView";

 protected:
  void initializeGL() override;
  void paintGL() override;
  bool event(QEvent* event) override;

 private:
  bool compileShaders();
  GLuint compileShader(const char* source, GLenum type);
  void setupVBOs();
  bool initTexture();
  GLuint inittexture(int32_t width, int32_t height, GLenum format);
  void prepareTexture(const ZVRenderPicture& picture);
  void render();
  void tearDownGL();

  GLuint _vertexBuffer = 0;
  GLuint _indexBuffer = 0;
  GLuint _program = 0;
  GLuint _positionSlot = 0;
  GLuint _texCoordSlot = 0;
  GLint _textureUniformY = -1;
  GLint _textureUniformU = -1;
  GLint _textureUniformV = -1;
  std::shared_ptr<vout_display_sys_t_> sys;
  GLuint _YPlanarTexture = 0;
  GLuint _UPlanarTexture = 0;
  GLuint _VPlanarTexture = 0;
  uint8_t m_bClosed = 0;
  uint8_t _bViewportChanged = 0;
  ZVRenderRect _rtViewPoint;
  // The context the GL names belong to, while they exist.
  QOpenGLContext* mpContextObj = nullptr;

  // Owns this view (set in the constructor, lives until the view dies).
  QWidget* container_ = nullptr;
  // All resources made in the current context; without them nothing draws.
  bool gl_ready_ = false;
  // Until the first upload the textures hold nothing worth showing.
  bool has_picture_ = false;
  uint64_t pictures_shown_ = 0;
  uint64_t paints_ = 0;
  // Where paintGL takes pictures into; its buffers are swapped with the
  // record's, so steady state allocates nothing.
  ZVRenderPicture picture_;
};
