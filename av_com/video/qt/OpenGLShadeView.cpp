#include "av_com/video/qt/OpenGLShadeView.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QSurfaceFormat>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "av_com/comHelper/ZVLog.h"

namespace {

// The shader texts are given verbatim; they are GLSL of the compatibility
// profile (attribute, varying, texture2D, gl_FragColor, no #version line).
constexpr const char* kVertexShader =
    "attribute vec4 position;attribute vec4 textureCoordinate;varying  vec2 coordinate;void main(){    gl_Position "
    "= position;    coordinate = textureCoordinate.xy;}";
// Full-range luma and the BT.709 matrix.
constexpr const char* kFragmentShader =
    "uniform sampler2D SamplerY;uniform sampler2D SamplerU;uniform sampler2D SamplerV;varying vec2 coordinate;void "
    "main(){vec3 yuv;vec3 rgb;yuv.x = texture2D(SamplerY, coordinate).r;yuv.y = texture2D(SamplerU, coordinate).r - "
    "0.5;yuv.z = texture2D(SamplerV, coordinate).r - 0.5;rgb = mat3( 1, 1, 1,0, -.18732, 1.8556,1.57481, -.46813, 0) "
    "* yuv;gl_FragColor = vec4(rgb, 1);}";

// Four vertices {x, y, z, s, t}: texture row 0 (the picture's top) at the
// top of the view.
constexpr GLfloat kVertices[] = {
    1,  -1, 0, 1, 1,  //
    1,  1,  0, 1, 0,  //
    -1, 1,  0, 0, 0,  //
    -1, -1, 0, 0, 1,
};
constexpr GLubyte kIndices[] = {0, 1, 2, 2, 3, 0};
constexpr GLsizei kVertexStride = 5 * sizeof(GLfloat);
constexpr uintptr_t kTexCoordOffset = 3 * sizeof(GLfloat);

// Shader and program logs are cut to this many characters.
constexpr GLsizei kInfoLogSize = 256;

// double buffer, colour 24, alpha 8, depth 24, swap interval 1; the default
// (compatibility) profile, which the shader texts need.
QSurfaceFormat ShadeViewFormat() {
  QSurfaceFormat format;
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  format.setRedBufferSize(8);
  format.setGreenBufferSize(8);
  format.setBlueBufferSize(8);
  format.setAlphaBufferSize(8);
  format.setDepthBufferSize(24);
  format.setSwapInterval(1);
  return format;
}

// The container's property that holds its view.
constexpr const char* kViewProperty = "zvShadeView";

// A coordinate from the render interface (a difference of two 32-bit
// values) as a widget coordinate; Qt's widgets stop at QWIDGETSIZE_MAX.
int ToWidgetUnits(double value) {
  return static_cast<int>(std::lround(std::clamp(value, -double{QWIDGETSIZE_MAX}, double{QWIDGETSIZE_MAX})));
}

}  // namespace

OpenGLShadeView::OpenGLShadeView(QWidget* parent, std::shared_ptr<vout_display_sys_t_> display)
    : QOpenGLWindow(QOpenGLWindow::NoPartialUpdate), sys(std::move(display)) {
  setObjectName(kObjectName);
  setFormat(ShadeViewFormat());
  container_ = QWidget::createWindowContainer(this, parent);
  container_->setObjectName(kObjectName);
  container_->setProperty(kViewProperty, QVariant::fromValue(static_cast<QObject*>(this)));
  // A video takes no keyboard focus, as the widget it replaces did not.
  container_->setFocusPolicy(Qt::NoFocus);
  const QRect bounds = parent != nullptr ? parent->rect() : QRect(0, 0, 0, 0);
  sys->frame = {static_cast<double>(bounds.x()), static_cast<double>(bounds.y()), static_cast<double>(bounds.width()),
                static_cast<double>(bounds.height())};
  container_->setGeometry(bounds);
  _rtViewPoint = sys->frame;
}

OpenGLShadeView::~OpenGLShadeView() {
  // The base class destroys the context after this body; the teardown runs
  // here, while the view is still whole.
  tearDownGL();
}

OpenGLShadeView* OpenGLShadeView::OfContainer(const QWidget* widget) {
  if (widget == nullptr) return nullptr;
  return dynamic_cast<OpenGLShadeView*>(widget->property(kViewProperty).value<QObject*>());
}

OpenGLShadeView* OpenGLShadeView::FindIn(const QWidget& ancestor) {
  for (const QWidget* w : ancestor.findChildren<QWidget*>(kObjectName)) {
    if (OpenGLShadeView* view = OfContainer(w)) return view;
  }
  return nullptr;
}

void OpenGLShadeView::setViewPoint(const ZVRenderRect& rect) {
  if (IsClosed()) return;
  const QSize before = container_->size();
  container_->setGeometry(ToWidgetUnits(rect.x), ToWidgetUnits(rect.y), std::max(0, ToWidgetUnits(rect.width)),
                          std::max(0, ToWidgetUnits(rect.height)));
  _rtViewPoint = rect;
  _bViewportChanged = 1;
  // A move keeps the drawn picture (the window system moves it); a new
  // size needs a draw at the new viewport.
  if (container_->size() != before) update();
}

void OpenGLShadeView::EndDisplay() {
  m_bClosed = 1;
  container_->hide();
}

bool OpenGLShadeView::IsClosed() const { return m_bClosed != 0 || sys->closed.load() != 0; }

QImage OpenGLShadeView::GrabPicture() {
  if (!gl_ready_ || mpContextObj == nullptr || !mpContextObj->makeCurrent(this)) return {};
  const double ratio = devicePixelRatio();
  const QSize size(std::max(0, ToWidgetUnits(_rtViewPoint.width * ratio)),
                   std::max(0, ToWidgetUnits(_rtViewPoint.height * ratio)));
  QImage image;
  if (!size.isEmpty()) {
    QOpenGLFramebufferObject target(size);
    if (target.bind()) {
      render();
      image = target.toImage();
      target.release();
    }
  }
  mpContextObj->doneCurrent();
  return image;
}

bool OpenGLShadeView::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
      // The window system gives the clicks on a video to its native
      // window; the widgets under it (a frame that swaps its view on a
      // press) get them as they would without a native view.
      const auto* mouse = static_cast<QMouseEvent*>(event);
      QMouseEvent forwarded(mouse->type(), mouse->position(), mouse->globalPosition(), mouse->button(),
                            mouse->buttons(), mouse->modifiers(), mouse->pointingDevice());
      QCoreApplication::sendEvent(container_, &forwarded);
      return true;
    }
    default:
      return QOpenGLWindow::event(event);
  }
}

void OpenGLShadeView::initializeGL() {
  initializeOpenGLFunctions();
  // A context of the view's ends with its surface (a window container
  // destroys the surface when its top-level window goes) and a new one is
  // made at the next expose; the old one's names go with it.
  mpContextObj = context();
  connect(
      mpContextObj, &QOpenGLContext::aboutToBeDestroyed, this, [this] { tearDownGL(); }, Qt::DirectConnection);
  _bViewportChanged = 0;
  gl_ready_ = compileShaders();
  if (gl_ready_) {
    setupVBOs();
    gl_ready_ = initTexture();
  }
  if (!gl_ready_) ZVLog_Printf(0, "OpenGLShadeView: no shaders or textures; the view stays dark");
}

void OpenGLShadeView::paintGL() {
  if (!gl_ready_ || IsClosed()) return;
  if (sys->TakePicture(picture_)) prepareTexture(picture_);
  render();
  ++paints_;
}

GLuint OpenGLShadeView::compileShader(const char* source, GLenum type) {
  const GLuint shader = glCreateShader(type);
  if (shader == 0) return 0;
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    char log[kInfoLogSize] = {};
    glGetShaderInfoLog(shader, kInfoLogSize, nullptr, log);
    ZVLog_Printf(0, "OpenGLShadeView: shader compile error: %s", log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

bool OpenGLShadeView::compileShaders() {
  const GLuint vertex = compileShader(kVertexShader, GL_VERTEX_SHADER);
  const GLuint fragment = compileShader(kFragmentShader, GL_FRAGMENT_SHADER);
  bool linked = false;
  if (vertex != 0 && fragment != 0) {
    _program = glCreateProgram();
    glAttachShader(_program, vertex);
    glAttachShader(_program, fragment);
    glLinkProgram(_program);
    GLint status = GL_FALSE;
    glGetProgramiv(_program, GL_LINK_STATUS, &status);
    linked = status == GL_TRUE;
    if (!linked) {
      char log[kInfoLogSize] = {};
      glGetProgramInfoLog(_program, kInfoLogSize, nullptr, log);
      ZVLog_Printf(0, "OpenGLShadeView: program link error: %s", log);
    }
    glDetachShader(_program, vertex);
    glDetachShader(_program, fragment);
  }
  if (vertex != 0) glDeleteShader(vertex);
  if (fragment != 0) glDeleteShader(fragment);
  if (!linked) {
    if (_program != 0) glDeleteProgram(_program);
    _program = 0;
    return false;
  }
  glUseProgram(_program);
  const GLint position = glGetAttribLocation(_program, "position");
  const GLint coordinate = glGetAttribLocation(_program, "textureCoordinate");
  if (position < 0 || coordinate < 0) {
    ZVLog_Printf(0, "OpenGLShadeView: shader attributes missing");
    return false;
  }
  _positionSlot = static_cast<GLuint>(position);
  _texCoordSlot = static_cast<GLuint>(coordinate);
  glEnableVertexAttribArray(_positionSlot);
  glEnableVertexAttribArray(_texCoordSlot);
  _textureUniformY = glGetUniformLocation(_program, "SamplerY");
  _textureUniformU = glGetUniformLocation(_program, "SamplerU");
  _textureUniformV = glGetUniformLocation(_program, "SamplerV");
  return true;
}

void OpenGLShadeView::setupVBOs() {
  glGenBuffers(1, &_vertexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, _vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kVertices), kVertices, GL_STATIC_DRAW);
  glGenBuffers(1, &_indexBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, _indexBuffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(kIndices), kIndices, GL_STATIC_DRAW);
}

GLuint OpenGLShadeView::inittexture(int32_t width, int32_t height, GLenum format) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (texture == 0) return 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format, GL_UNSIGNED_BYTE, nullptr);
  return texture;
}

bool OpenGLShadeView::initTexture() {
  _YPlanarTexture = inittexture(sys->width, sys->height, GL_LUMINANCE);
  _UPlanarTexture = inittexture(sys->width / 2, sys->height / 2, GL_RED);
  _VPlanarTexture = inittexture(sys->width / 2, sys->height / 2, GL_RED);
  return _YPlanarTexture != 0 && _UPlanarTexture != 0 && _VPlanarTexture != 0;
}

void OpenGLShadeView::prepareTexture(const ZVRenderPicture& picture) {
  // The record makes every picture at its own size; anything else would
  // read past the planes.
  if (picture.width != sys->width || picture.height != sys->height) return;
  const GLsizei width = picture.width;
  const GLsizei height = picture.height;
  // Rows are packed; a half-width chroma row need not be a multiple of 4.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, _YPlanarTexture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_LUMINANCE, GL_UNSIGNED_BYTE, picture.y.data());
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, _UPlanarTexture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width / 2, height / 2, GL_RED, GL_UNSIGNED_BYTE, picture.u.data());
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, _VPlanarTexture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width / 2, height / 2, GL_RED, GL_UNSIGNED_BYTE, picture.v.data());
  glUseProgram(_program);
  glUniform1i(_textureUniformY, 0);
  glUniform1i(_textureUniformU, 1);
  glUniform1i(_textureUniformV, 2);
  has_picture_ = true;
  ++pictures_shown_;
}

void OpenGLShadeView::render() {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  _bViewportChanged = 0;
  const double ratio = devicePixelRatio();
  glViewport(0, 0, std::max(0, ToWidgetUnits(_rtViewPoint.width * ratio)),
             std::max(0, ToWidgetUnits(_rtViewPoint.height * ratio)));
  if (!has_picture_) return;
  glUseProgram(_program);
  // A grab draws with this context too, so the state the draw needs is
  // bound here rather than trusted from the last paint.
  glBindBuffer(GL_ARRAY_BUFFER, _vertexBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, _indexBuffer);
  glVertexAttribPointer(_positionSlot, 3, GL_FLOAT, GL_FALSE, kVertexStride, nullptr);
  glVertexAttribPointer(_texCoordSlot, 2, GL_FLOAT, GL_FALSE, kVertexStride,
                        reinterpret_cast<const void*>(kTexCoordOffset));
  glEnableVertexAttribArray(_positionSlot);
  glEnableVertexAttribArray(_texCoordSlot);
  const GLuint textures[] = {_YPlanarTexture, _UPlanarTexture, _VPlanarTexture};
  for (GLenum unit = 0; unit < 3; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, textures[unit]);
  }
  // The picture is drawn once: the six indices cover the view.  A second
  // pass over the four vertices as a strip would give the same pixels the
  // same colours (the texture coordinates follow the positions linearly)
  // and double the shading, the whole cost of a draw in software OpenGL.
  glDrawElements(GL_TRIANGLES, sizeof(kIndices), GL_UNSIGNED_BYTE, nullptr);
  glFlush();
}

void OpenGLShadeView::tearDownGL() {
  if (mpContextObj == nullptr) return;
  QOpenGLContext* context = std::exchange(mpContextObj, nullptr);
  disconnect(context, nullptr, this, nullptr);
  // Without the surface (already gone) the names go with the context.
  if (context->makeCurrent(this)) {
    glDeleteBuffers(1, &_vertexBuffer);
    glDeleteBuffers(1, &_indexBuffer);
    const GLuint textures[] = {_YPlanarTexture, _UPlanarTexture, _VPlanarTexture};
    glDeleteTextures(3, textures);
    if (_program != 0) glDeleteProgram(_program);
    context->doneCurrent();
  }
  _vertexBuffer = _indexBuffer = _program = 0;
  _YPlanarTexture = _UPlanarTexture = _VPlanarTexture = 0;
  gl_ready_ = false;
  has_picture_ = false;
}
