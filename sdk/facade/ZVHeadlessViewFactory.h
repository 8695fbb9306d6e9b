// The view factory of tests and programs without windows: every view is a
// record of what it would show (its frame, the picture and where the
// picture goes), kept by the factory in the order the views were made, so
// a test reads what a user would see.  Its renderer row has no surfaces:
// remote videos decode, nothing draws (unless a test hands in a renderer
// row of its own, such as a recording fake).  Its camera is the synthetic
// test pattern.
//
// Threads: main thread only, like every view; Views may also be read from
// a test's thread while the main thread is idle (a lock guards the list
// and the records).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/facade/IZVViewFactory.h"
#include "av_com/comHelper/ZVMutex.h"

// What one headless view shows.
struct ZVHeadlessViewState {
  std::string name;    // "ZVRView", or the image view's class name
  int32_t index = -1;  // remote video views: the display index
  ZVRect frame;
  ZVRect image_rect;
  std::shared_ptr<const ZVImage> image;
  int images_set = 0;  // pictures handed in so far
  bool alive = true;   // false once the view was destroyed
  bool hidden = false;
};

class ZVHeadlessViewFactory final : public IZVViewFactory {
 public:
  // renderer: the row RendererComponent gives; none: the renderer without
  // surfaces.
  explicit ZVHeadlessViewFactory(std::optional<ZVComBuiltInProvider> renderer = std::nullopt);
  ~ZVHeadlessViewFactory() override;

  std::unique_ptr<IZVImagePlatformView> CreateImageView(const char* name) override;
  std::unique_ptr<IZVPlatformView> CreateRVideoView(int32_t index) override;
  ZVComBuiltInProvider RendererComponent() override;
  // The synthetic test pattern; a test may hand in a maker of its own.
  std::unique_ptr<IZVCameraSource> CreateCameraSource() override;
  void SetCameraMaker(std::function<std::unique_ptr<IZVCameraSource>()> maker) { camera_maker_ = std::move(maker); }

  // Copies of every view's state, in the order made.
  std::vector<ZVHeadlessViewState> Views() const;
  // The state of the view whose NativeView() this is; nullopt for another.
  std::optional<ZVHeadlessViewState> ViewOf(const void* native) const;

  // The whiteboard: an overlay that counts its redraws; page files are
  // recorded (ImageFiles, in order) and shown as pictures of no size.
  std::unique_ptr<ZVEWBGraphsOverlay> CreateEWBGraphsView(IZVImagePlatformView& image_view, CGlobal* global) override;
  std::shared_ptr<const ZVImage> LoadImageFile(const std::string& path) override;
  std::vector<std::string> ImageFiles() const;

  struct Book;

 private:
  std::shared_ptr<Book> book_;
  std::optional<ZVComBuiltInProvider> renderer_;
  std::function<std::unique_ptr<IZVCameraSource>()> camera_maker_;
  mutable ZVMutex files_lock_;
  std::vector<std::string> image_files_ ZV_GUARDED_BY(files_lock_);
};
