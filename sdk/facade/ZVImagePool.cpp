#include "sdk/facade/ZVImagePool.h"

#include <algorithm>
#include <utility>

ZVImagePool::ZVImagePool(size_t keep) : returned_(std::make_shared<Returned>()) { returned_->keep = keep; }

std::shared_ptr<ZVImage> ZVImagePool::Take(int32_t width, int32_t height) {
  const size_t bytes = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)) * 4;
  std::unique_ptr<ZVImage> image;
  {
    std::scoped_lock lock(returned_->lock);
    auto& images = returned_->images;
    // One of the same size first: its buffer needs no new allocation.
    auto same =
        std::find_if(images.begin(), images.end(), [bytes](const auto& i) { return i->pixels.size() == bytes; });
    if (same == images.end() && !images.empty()) same = images.begin();
    if (same != images.end()) {
      image = std::move(*same);
      images.erase(same);
    }
  }
  if (image == nullptr) image = std::make_unique<ZVImage>();
  image->width = width;
  image->height = height;
  image->pixels.resize(bytes);
  // The deleter holds the list, not the pool: a picture may outlive both.
  return std::shared_ptr<ZVImage>(image.release(), [returned = returned_](ZVImage* done) {
    std::unique_ptr<ZVImage> owned(done);
    std::scoped_lock lock(returned->lock);
    if (returned->images.size() < returned->keep) returned->images.push_back(std::move(owned));
  });
}
