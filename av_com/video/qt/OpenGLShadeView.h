// The renderer's OpenGL view: a QOpenGLWidget that shows the newest picture
// of one display record, converting planar 4:2:0 to RGB in a fragment
// shader.
//
// GUI thread only, like every widget: the Qt render surface
// (ZVQtRenderSurface) makes, moves, ends and deletes it through queued calls.
// OpenGL runs only in initializeGL, paintGL and the context's teardown, where
// Qt has made the widget's context current on the GUI thread; the decode
// thread never touches GL, it leaves pictures in the record (PutPicture) and
// paintGL uploads the newest one.
#pragma once

#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <cstdint>
#include <memory>

#include "av_com/video/ZVRenderSurface.h"

class QOpenGLContext;

class OpenGLShadeView final : public QOpenGLWidget, protected QOpenGLFunctions {
 public:
  // initWithFrame:andVOutDisplay: - a child of parent covering its bounds
  // (null parent: a zero-size view), with the display's pixel format.  GL
  // resources are made when Qt first initialises the context.
  OpenGLShadeView(QWidget* parent, std::shared_ptr<vout_display_sys_t_> sys);
  ~OpenGLShadeView() override;
  OpenGLShadeView(const OpenGLShadeView&) = delete;
  OpenGLShadeView& operator=(const OpenGLShadeView&) = delete;

  // Moves and sizes the view in its parent; the viewport follows at the
  // next draw.
  void setViewPoint(const ZVRenderRect& rect);
  // The display ends: nothing is drawn any more and the view is hidden; the
  // caller then deletes it, which takes it from its parent.
  void EndDisplay();
  // Closed itself or its display record closed.
  bool IsClosed() const;
  // Pictures uploaded so far (each paint uploads at most the newest one).
  uint64_t PicturesShown() const { return pictures_shown_; }

  // The objectName every such view carries, for finding it in a window.
  static constexpr const char* kObjectName = "OpenGLShadeView";

 protected:
  void initializeGL() override;
  void paintGL() override;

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

  // All resources made in the current context; without them nothing draws.
  bool gl_ready_ = false;
  // Until the first upload the textures hold nothing worth showing.
  bool has_picture_ = false;
  uint64_t pictures_shown_ = 0;
  // Where paintGL takes pictures into; its buffers are swapped with the
  // record's, so steady state allocates nothing.
  ZVRenderPicture picture_;
};
