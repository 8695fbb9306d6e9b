/*
 * Makes headless views that write every setting into a ZVHeadlessViewState record under one shared
 * lock. Each Create call adds a new record to the shared book before it hands out the view. The
 * view keeps the book and its record alive through shared pointers, so its destructor only marks
 * the record dead, and the list keeps every view made, in order. Views and ViewOf read the records
 * under the same lock and return copies.
 */
#include "sdk/facade/ZVHeadlessViewFactory.h"

#include <utility>

#include "av_com/video/CZVGLVideoRender_C.h"
#include "sdk/facade/ZVSyntheticCameraSource.h"
#include "av_com/comHelper/ZVMutex.h"

// The records live in the book, shared with every view, so a view may
// outlive its factory's last look at it and the book still reads safely.
struct ZVHeadlessViewFactory::Book {
  // Guards both the list and the fields of every record in it, since the views write their records
  // through this same lock.
  mutable ZVMutex lock;
  std::vector<std::shared_ptr<ZVHeadlessViewState>> views ZV_GUARDED_BY(lock);
};

namespace {

template <class Base>
class HeadlessView : public Base {
 public:
  HeadlessView(std::shared_ptr<ZVHeadlessViewFactory::Book> book, std::shared_ptr<ZVHeadlessViewState> state)
      : book_(std::move(book)), state_(std::move(state)) {}
  // The record is not removed from the book, only marked, so Views still lists a destroyed view
  // and its last state.
  ~HeadlessView() override {
    std::scoped_lock lock(book_->lock);
    state_->alive = false;
  }

  void SetFrame(const ZVRect& frame) override {
    bool resized = false;
    {
      std::scoped_lock lock(book_->lock);
      // Only a change of size counts: moving a 100x50 frame from origin 0,0 to 10,10 calls no
      // handler, while widening it to 120x50 does.
      resized = frame.width != state_->frame.width || frame.height != state_->frame.height;
      state_->frame = frame;
    }
    // The handler runs after the lock is released, so it may call Frame or the other setters,
    // which take the same lock.
    if (resized && handler_) handler_(frame);
  }
  ZVRect Frame() const override {
    std::scoped_lock lock(book_->lock);
    return state_->frame;
  }
  void SetResizeHandler(std::function<void(const ZVRect&)> handler) override { handler_ = std::move(handler); }
  void SetHidden(bool hidden) override {
    std::scoped_lock lock(book_->lock);
    state_->hidden = hidden;
  }
  // The record's address is the native handle, which ViewOf matches against the book.
  void* NativeView() override { return state_.get(); }

 protected:
  std::shared_ptr<ZVHeadlessViewFactory::Book> book_;
  std::shared_ptr<ZVHeadlessViewState> state_;
  std::function<void(const ZVRect&)> handler_;
};

class HeadlessImageView final : public HeadlessView<IZVImagePlatformView> {
 public:
  using HeadlessView::HeadlessView;
  void SetImageRect(const ZVRect& rect) override {
    std::scoped_lock lock(book_->lock);
    state_->image_rect = rect;
  }
  void SetImage(std::shared_ptr<const ZVImage> image) override {
    std::scoped_lock lock(book_->lock);
    state_->image = std::move(image);
    // Counts every picture handed in, a null one included.
    ++state_->images_set;
  }
};

}  // namespace

ZVHeadlessViewFactory::ZVHeadlessViewFactory(std::optional<ZVComBuiltInProvider> renderer)
    : book_(std::make_shared<Book>()), renderer_(renderer) {}

ZVHeadlessViewFactory::~ZVHeadlessViewFactory() = default;

std::unique_ptr<IZVImagePlatformView> ZVHeadlessViewFactory::CreateImageView(const char* name) {
  auto state = std::make_shared<ZVHeadlessViewState>();
  // A null name is kept as an empty string.
  state->name = name != nullptr ? name : "";
  {
    std::scoped_lock lock(book_->lock);
    book_->views.push_back(state);
  }
  return std::make_unique<HeadlessImageView>(book_, std::move(state));
}

std::unique_ptr<IZVPlatformView> ZVHeadlessViewFactory::CreateRVideoView(int32_t index) {
  auto state = std::make_shared<ZVHeadlessViewState>();
  state->name = "ZVRView";
  state->index = index;
  {
    std::scoped_lock lock(book_->lock);
    book_->views.push_back(state);
  }
  return std::make_unique<HeadlessView<IZVPlatformView>>(book_, std::move(state));
}

ZVComBuiltInProvider ZVHeadlessViewFactory::RendererComponent() {
  return renderer_ ? *renderer_ : CZVGLVideoRender_C_BuiltIn();
}

std::unique_ptr<IZVCameraSource> ZVHeadlessViewFactory::CreateCameraSource() {
  if (camera_maker_) return camera_maker_();
  return std::make_unique<ZVSyntheticCameraSource>();
}

std::vector<ZVHeadlessViewState> ZVHeadlessViewFactory::Views() const {
  std::scoped_lock lock(book_->lock);
  std::vector<ZVHeadlessViewState> out;
  out.reserve(book_->views.size());
  // The copies are made under the lock, so the caller reads them without it while the views keep
  // changing.
  for (const auto& v : book_->views) out.push_back(*v);
  return out;
}

std::optional<ZVHeadlessViewState> ZVHeadlessViewFactory::ViewOf(const void* native) const {
  std::scoped_lock lock(book_->lock);
  for (const auto& v : book_->views) {
    if (v.get() == native) return *v;
  }
  return std::nullopt;
}
