// The view factory: the one way the SDK object makes the window-system part
// of every view it hands to the application (image data, screen, remote
// video and, later, camera and whiteboard views).  The view's logic lives in
// widget-free classes of the facade; each owns the platform view it was
// given here and drives it through the small interfaces below.  The
// application hands a factory in with dARazaravARA::SetPlatform: the Qt one
// (sdk/facade/qt) in the desktop application, the headless one
// (ZVHeadlessViewFactory) in tests and programs without windows, where it
// records what would be shown.
//
// Threads: the factory and every platform view are used on the main thread
// only (the GUI thread under Qt).  A resize handler runs there too.
// RendererComponent is read once by InitSDK.  The factory outlives every
// view it made and the SDK object's initialised time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "av_com/comHelper/CZVComManager_C.h"
#include "sdk/facade/IZVCameraSource.h"

struct CGlobal;
class ZVEWBGraphsOverlay;

// A rectangle in the parent's coordinates, origin at the top left (the
// frames the application gives and the views report).
struct ZVRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const ZVRect&) const = default;
};

// A picture to show: width x height pixels of 4 bytes R, G, B, unused, rows
// of width x 4 bytes from the top.  Shared, never changed once made.
// A plain page instead has fill set (0xRRGGBB) and no pixels: it keeps its
// size, which is what places strokes on a whiteboard page, without holding
// width x height x 4 bytes of one colour (the whiteboard's white paper
// would take 4.9 MB in every room window).
struct ZVImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
  std::optional<uint32_t> fill;
};

// The window-system part of one view.
class IZVPlatformView {
 public:
  virtual ~IZVPlatformView() = default;

  // Position and size in the parent.
  virtual void SetFrame(const ZVRect& frame) = 0;
  // The current frame, as the application's layout may have changed it.
  virtual ZVRect Frame() const = 0;
  // Called whenever the view's size changes (SetFrame or a layout); the
  // argument is the new frame.  Null clears.
  virtual void SetResizeHandler(std::function<void(const ZVRect&)> handler) = 0;
  // Hides or shows the view (its subviews with it).
  virtual void SetHidden(bool hidden) = 0;
  // The native view: a QWidget* under Qt (what the application places in
  // its windows and what the video renderer draws into); the headless
  // record otherwise.  Null once the window system destroyed the widget.
  virtual void* NativeView() = 0;
};

// A view that shows one picture in a rectangle of its own (the image view
// inside the image data view).
class IZVImagePlatformView : public IZVPlatformView {
 public:
  // Where the picture goes, in the view's own coordinates.
  virtual void SetImageRect(const ZVRect& rect) = 0;
  // The picture to show from now on; null shows none.
  virtual void SetImage(std::shared_ptr<const ZVImage> image) = 0;
  // Whether pictures given to the view are ever painted.  Fixed for the
  // view's life, so any thread may ask: a producer of a picture per camera
  // frame spares the conversion (and the hop to the main thread) when
  // nobody will see it.
  virtual bool PaintsPictures() const { return true; }
};

class IZVViewFactory {
 public:
  virtual ~IZVViewFactory() = default;

  // An image view; name is the class name the view carries (objectName
  // under Qt: "ZVImageDataView", "ZVScreenView", ...).
  virtual std::unique_ptr<IZVImagePlatformView> CreateImageView(const char* name) = 0;
  // The surface of the remote video at the display index, into which the
  // video renderer puts its drawing view as a child.
  virtual std::unique_ptr<IZVPlatformView> CreateRVideoView(int32_t index) = 0;
  // The registration row of the video renderer ("iOS OpenGL Video
  // Render") whose drawing views suit this factory's surfaces.
  virtual ZVComBuiltInProvider RendererComponent() = 0;
  // The camera the camera view takes its frames from.
  virtual std::unique_ptr<IZVCameraSource> CreateCameraSource() = 0;

  // ---- The whiteboard (ZVEWBView) ----
  // The drawing overlay over the page view's image view: under Qt a
  // transparent child of its widget.  The record is not owned.
  virtual std::unique_ptr<ZVEWBGraphsOverlay> CreateEWBGraphsView(IZVImagePlatformView& image_view,
                                                                  CGlobal* global) = 0;
  // The picture in a downloaded page file; null when the file cannot be
  // read as one.  The headless factory records the path and reads nothing.
  virtual std::shared_ptr<const ZVImage> LoadImageFile(const std::string& path) = 0;
};
