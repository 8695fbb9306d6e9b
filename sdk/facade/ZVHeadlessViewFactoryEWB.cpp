// The headless view factory's whiteboard part: an overlay with no window
// that keeps its frame and counts the redraws it was asked for (the core
// calls behind pen, undo and flush still run), and page files recorded by
// path and shown as pictures of no size.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/facade/ZVEWBGraphsOverlay.h"
#include "sdk/facade/ZVHeadlessViewFactory.h"

namespace {

class HeadlessEWBGraphsView final : public ZVEWBGraphsOverlay {
 public:
  using ZVEWBGraphsOverlay::ZVEWBGraphsOverlay;
  void SetFrame(const ZVRect& frame) override { frame_ = frame; }
  void setNeedsDisplay() override { ++redraws_; }
  void* NativeView() override { return this; }

 private:
  ZVRect frame_;
  int redraws_ = 0;
};

}  // namespace

std::unique_ptr<ZVEWBGraphsOverlay> ZVHeadlessViewFactory::CreateEWBGraphsView(IZVImagePlatformView& image_view,
                                                                               CGlobal* global) {
  (void)image_view;
  return std::make_unique<HeadlessEWBGraphsView>(global);
}

std::shared_ptr<const ZVImage> ZVHeadlessViewFactory::LoadImageFile(const std::string& path) {
  {
    std::scoped_lock lock(files_lock_);
    image_files_.push_back(path);
  }
  return std::make_shared<const ZVImage>();
}

std::vector<std::string> ZVHeadlessViewFactory::ImageFiles() const {
  std::scoped_lock lock(files_lock_);
  return image_files_;
}
