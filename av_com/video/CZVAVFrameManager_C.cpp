/*
 * Hands out video and byte-buffer frames, and takes them back into three size-limited pools (owned
 * pictures, owned buffers, wrappers around caller memory) for reuse. ZVComputeVideoFrameLayout
 * turns a size and colour space into strides and a byte count. The Get and Wrap methods first try
 * a pooled frame, allocate only when none fits, fill the frame's fields and pass it through
 * HandOut. A frame's last release comes back through FreeFrame to Recycle, which picks the pool by
 * external_ and kind_, prunes idle frames when the pool is full, and keeps or destroys the frame.
 * Each handed-out frame holds one reference on the manager until it is recycled.
 */
#include "av_com/video/CZVAVFrameManager_C.h"

#include <algorithm>
#include <limits>
#include <new>

#include "av_com/comHelper/ZVTime.h"
#include "av_com/video/ZVColorSpace.h"

namespace {

// Built once on first call, so every manager shares one descriptor.
const ZV_COM_OBJ_INFO_* ManagerInfo() {
  static const ZV_COM_OBJ_INFO_ info = [] {
    ZV_COM_OBJ_INFO_ i;
    ZVFillComObjInfo(&i, CLSID_ZVAVFrameManager, "ZV AVFrame manager", kZVCatGeneral, 1);
    return i;
  }();
  return &info;
}

// Colour-space bit groups, tested in this order by ZVComputeVideoFrameLayout, so a value with bits
// from several groups takes the first group that matches.
constexpr uint32_t kPlanarGroup = 0x2 | 0x4 | 0x8000 | 0x40000 | 0x80000;
constexpr uint32_t kPacked422Group = 0x8 | 0x10 | 0x20;
constexpr uint32_t k24BitGroup = 0x200 | 0x10000 | 0x20000;
constexpr uint32_t k16BitGroup = 0x800;
constexpr uint32_t k32BitGroup = 0x40 | 0x80 | 0x100;

// The unsigned difference is read as signed, so a tick counter that wraps still gives a small age:
// now 5 and last_use 0xFFFFFFF0 give 21 ms.
bool IdleTooLong(uint32_t now, uint32_t last_use, int32_t idle_ms) {
  return static_cast<int32_t>(now - last_use) > idle_ms;
}

}  // namespace

const ZV_COM_OBJ_INFO_* CZVAVFrameManager_C_GetComObjInfo() { return ManagerInfo(); }

ZVComBuiltInProvider CZVAVFrameManager_C_BuiltIn() {
  return {CLSID_ZVAVFrameManager, CZVAVFrameManager_C_CreateInstance, CZVAVFrameManager_C_GetComObjInfo};
}

// When allocation fails, *out receives null and the result is kZV_NOT_REGISTERED.
ZVHRESULT CZVAVFrameManager_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  auto* manager = new (std::nothrow) CZVAVFrameManager_C(registry);
  *out = static_cast<IZVAVFrameManagerInterface_C*>(manager);
  return manager != nullptr ? kZV_OK : kZV_NOT_REGISTERED;
}

bool ZVComputeVideoFrameLayout(int32_t width, int32_t height, uint32_t csp, int32_t y_stride, int32_t uv_stride,
                               ZVVideoFrameLayout* layout) {
  if (layout == nullptr || csp == kZVCspNull) return false;
  // The format record holds 16-bit sizes and strides and a signed 32-bit
  // length, so anything larger cannot be described and is refused.
  if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF) return false;
  const int64_t w = width;
  const int64_t h = height;
  // Width rounded up to even (5 becomes 6) and rows paired, rounding up (3 rows give 2 pairs).
  const int64_t even_w = (w + 1) & ~int64_t{1};
  const int64_t half_rows = (h + 1) / 2;
  int64_t ys = 0;
  int64_t uvs = 0;
  int64_t size = 0;
  if ((csp & kPlanarGroup) != 0) {
    ys = std::max<int64_t>(even_w, y_stride);
    uvs = std::max<int64_t>(ys / 2, uv_stride);
    // Each pair of rows holds two luma rows and two chroma strides: width 5, height 3 and no
    // strides give ys 6, uvs 3 and size 2 * (6 + 3) * 2 = 36.
    size = 2 * (ys + uvs) * half_rows;
  } else if ((csp & kPacked422Group) != 0) {
    ys = std::max<int64_t>(even_w, y_stride);
    uvs = std::max<int64_t>(ys, uv_stride);
    size = 2 * (ys + uvs) * half_rows;
  } else if ((csp & k24BitGroup) != 0) {
    // Three bytes a pixel, with the product plus 3 rounded down to a multiple of 4: width 5 gives
    // 18, then 16.
    const int64_t row = (3 * std::max<int64_t>(w, y_stride) + 3) & ~int64_t{3};
    ys = std::max<int64_t>(row / 3, y_stride);
    uvs = std::max<int64_t>(ys / 2, uv_stride);
    size = row * h;
  } else if ((csp & k16BitGroup) != 0) {
    // Two bytes a pixel in 4-byte units, rounded up: width 5 gives q 3, a stride of 6 and 12 bytes
    // a row.
    const int64_t q = (2 * std::max<int64_t>(w, y_stride) + 3) / 4;
    ys = std::max<int64_t>(2 * q, y_stride);
    uvs = std::max<int64_t>(ys / 2, uv_stride);
    size = 4 * q * h;
  } else if ((csp & k32BitGroup) != 0) {
    ys = std::max<int64_t>(w, y_stride);
    uvs = std::max<int64_t>(ys / 2, uv_stride);
    size = 4 * ys * h;
  } else {
    return false;
  }
  // Checked after the sums so that a caller's oversized stride is also refused.
  if (ys > 0xFFFF || uvs > 0xFFFF || size > std::numeric_limits<int32_t>::max()) return false;
  layout->y_stride = static_cast<uint32_t>(ys);
  layout->uv_stride = static_cast<uint32_t>(uvs);
  layout->size = static_cast<uint32_t>(size);
  return true;
}

CZVAVFrameManager_C::CZVAVFrameManager_C(ZVComManagerInterface* registry)
    : ZVComponent(ManagerInfo(), {IID_IUnknown, CLSID_ZVAVFrameManager}), registry_(registry) {}

CZVAVFrameManager_C::~CZVAVFrameManager_C() { FreeAll(); }

void CZVAVFrameManager_C::SetPoolParam(int32_t count, int32_t idle_ms) {
  pool_count_ = count;
  idle_ms_ = idle_ms;
}

// Walks the pool until the first fit; frames passed over on the way are destroyed if idle, while
// frames after the fit are not looked at.
CZVAVFrame_C* CZVAVFrameManager_C::TakeFromPool(Pool& pool, uint32_t size, bool match_data_size) {
  const uint32_t now = ZVGetTickCount_C();
  std::scoped_lock lock(pool.lock);
  ZVPOSITION pos = pool.frames.GetHeadPosition();
  while (pos != nullptr) {
    const ZVPOSITION current = pos;
    auto* frame = static_cast<CZVAVFrame_C*>(pool.frames.GetNext(pos));
    // Pictures match on GetDataSize, so compressed ones match on their length, while buffers match
    // on format_.size.
    const uint32_t frame_size = match_data_size ? frame->GetDataSize() : frame->format_.size;
    // Capacity is checked as well because holders can rewrite the format record.
    if (frame_size == size && frame->capacity_ >= size) {
      pool.frames.RemoveAt(current);
      return frame;
    }
    if (IdleTooLong(now, frame->last_use_, idle_ms_)) {
      pool.frames.RemoveAt(current);
      delete frame;
    }
  }
  return nullptr;
}

CZVAVFrame_C* CZVAVFrameManager_C::TakeWrapper() {
  std::scoped_lock lock(wrapper_.lock);
  return static_cast<CZVAVFrame_C*>(wrapper_.frames.RemoveHead());
}

// The reference count is reset first, so a reused frame always starts at exactly one reference.
IZVAVFrameInterface_C* CZVAVFrameManager_C::HandOut(CZVAVFrame_C* frame) {
  frame->frame_flag_ = 0;
  frame->last_use_ = ZVGetTickCount_C();
  frame->ref_count_ = 0;
  frame->AddRef();
  // Recycle reads this flag and drops the manager reference taken here.
  frame->holds_owner_ = true;
  AddRef();
  return frame;
}

IZVAVFrameInterface_C* CZVAVFrameManager_C::GetVideoFrame(int32_t width, int32_t height, uint32_t csp, int32_t y_stride,
                                                          int32_t uv_stride) {
  ZVVideoFrameLayout layout{};
  if (!ZVComputeVideoFrameLayout(width, height, csp, y_stride, uv_stride, &layout)) return nullptr;
  // Only the picture pool is searched; a miss allocates exactly layout.size bytes.
  CZVAVFrame_C* frame = TakeFromPool(video_, layout.size, true);
  if (frame == nullptr) {
    frame = new (std::nothrow) CZVAVFrame_C(this);
    if (frame == nullptr) return nullptr;
    // Not cleared: every producer writes the whole picture.
    frame->data_ = new (std::nothrow) uint8_t[layout.size];
    if (frame->data_ == nullptr) {
      delete frame;
      return nullptr;
    }
    frame->capacity_ = layout.size;
  }
  // Every field is written afresh, because a pooled frame still carries the values of its last
  // use.
  frame->kind_ = kZVFrameKindVideo;
  frame->format_.csp = csp;
  frame->format_.width = static_cast<uint16_t>(width);
  frame->format_.height = static_cast<uint16_t>(height);
  frame->format_.size = layout.size;
  frame->format_.y_stride = static_cast<uint16_t>(layout.y_stride);
  frame->format_.uv_stride = static_cast<uint16_t>(layout.uv_stride);
  frame->length_ = static_cast<int32_t>(layout.size);
  frame->time_stamp_ = 0;
  frame->pcm_flag_ = 0;
  frame->user_ = nullptr;
  return HandOut(frame);
}

IZVAVFrameInterface_C* CZVAVFrameManager_C::GetVideoFrameByFormat(const ZV_VIDEO_FORMAT_* format) {
  if (format == nullptr) return nullptr;
  return GetVideoFrame(format->width, format->height, format->csp, format->y_stride, format->uv_stride);
}

IZVAVFrameInterface_C* CZVAVFrameManager_C::WrapVideoFrame(const ZV_VIDEO_FORMAT_* format, uint8_t* data) {
  // The length is signed 32-bit; a frame that claims bytes without a
  // pointer would send its consumers to address 0.
  if (format == nullptr || format->size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
      (data == nullptr && format->size != 0)) {
    return nullptr;
  }
  // Wrappers are taken whatever their size, since they own no memory.
  CZVAVFrame_C* frame = TakeWrapper();
  if (frame == nullptr) frame = new (std::nothrow) CZVAVFrame_C(this);
  if (frame == nullptr) return nullptr;
  frame->data_ = data;
  frame->external_ = 1;
  // Zero capacity keeps a wrapper from ever matching an owned-buffer request.
  frame->capacity_ = 0;
  frame->format_ = *format;
  frame->length_ = static_cast<int32_t>(format->size);
  frame->kind_ = kZVFrameKindVideo;
  frame->pcm_flag_ = 0;
  frame->time_stamp_ = 0;
  frame->user_ = nullptr;
  return HandOut(frame);
}

IZVAVFrameInterface_C* CZVAVFrameManager_C::GetBufferFrame(int32_t size, uint32_t pcm_flag) {
  if (size < 0) return nullptr;
  const auto wanted = static_cast<uint32_t>(size);
  // Buffer frames match on format_.size, not on length.
  CZVAVFrame_C* frame = TakeFromPool(buffer_, wanted, false);
  if (frame == nullptr) {
    frame = new (std::nothrow) CZVAVFrame_C(this);
    if (frame == nullptr) return nullptr;
    frame->data_ = new (std::nothrow) uint8_t[wanted];
    if (frame->data_ == nullptr) {
      delete frame;
      return nullptr;
    }
    frame->capacity_ = wanted;
  }
  frame->kind_ = kZVFrameKindBuffer;
  // The format record is cleared except for its size, so stale picture fields do not carry over.
  frame->format_ = ZV_VIDEO_FORMAT_{};
  frame->format_.size = wanted;
  frame->length_ = size;
  frame->pcm_flag_ = pcm_flag;
  frame->time_stamp_ = 0;
  frame->user_ = nullptr;
  return HandOut(frame);
}

IZVAVFrameInterface_C* CZVAVFrameManager_C::WrapBuffer(uint8_t* data, int32_t size, uint32_t pcm_flag) {
  if (size < 0 || (data == nullptr && size != 0)) return nullptr;
  CZVAVFrame_C* frame = TakeWrapper();
  if (frame == nullptr) frame = new (std::nothrow) CZVAVFrame_C(this);
  if (frame == nullptr) return nullptr;
  frame->data_ = data;
  frame->external_ = 1;
  frame->capacity_ = 0;
  frame->format_ = ZV_VIDEO_FORMAT_{};
  frame->format_.size = static_cast<uint32_t>(size);
  frame->length_ = size;
  frame->kind_ = kZVFrameKindBuffer;
  frame->pcm_flag_ = pcm_flag;
  frame->time_stamp_ = 0;
  frame->user_ = nullptr;
  return HandOut(frame);
}

// Allocates a buffer of the given size, then relabels it as a picture with strides width and width
// / 2, whatever the size; at recycling it therefore goes to the picture pool.
IZVAVFrameInterface_C* CZVAVFrameManager_C::GetVideoFrameBySize(int32_t width, int32_t height, uint32_t csp,
                                                                int32_t size) {
  if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF) return nullptr;
  IZVAVFrameInterface_C* result = GetBufferFrame(size, 0);
  if (result == nullptr) return nullptr;
  auto* frame = static_cast<CZVAVFrame_C*>(result);
  frame->kind_ = kZVFrameKindVideo;
  frame->format_.csp = csp;
  frame->format_.width = static_cast<uint16_t>(width);
  frame->format_.height = static_cast<uint16_t>(height);
  frame->format_.y_stride = static_cast<uint16_t>(width);
  frame->format_.uv_stride = static_cast<uint16_t>(width / 2);
  return result;
}

// A frame still referenced loses one reference, and its own Release calls back here at zero; only
// a frame at zero is recycled.
void CZVAVFrameManager_C::FreeFrame(IZVAVFrameInterface_C* frame) {
  if (frame == nullptr) return;
  auto* f = static_cast<CZVAVFrame_C*>(frame);
  if (f->RefCount() > 0) {
    f->Release();
    return;
  }
  Recycle(f);
}

// Pictures may number up to pool_count_, and buffers and wrappers up to twice that; a frame that
// finds no room is destroyed.
void CZVAVFrameManager_C::Recycle(CZVAVFrame_C* frame) {
  const bool held_manager = frame->holds_owner_;
  frame->holds_owner_ = false;
  Pool* pool = &video_;
  int32_t limit = pool_count_;
  if (frame->external_ != 0) {
    pool = &wrapper_;
    limit = 2 * pool_count_;
    // A pooled wrapper must not keep pointing at memory its caller owns.
    frame->data_ = nullptr;
  } else if (frame->kind_ != kZVFrameKindVideo) {
    pool = &buffer_;
    limit = 2 * pool_count_;
  }
  {
    const uint32_t now = ZVGetTickCount_C();
    std::scoped_lock lock(pool->lock);
    // A full pool first sheds its idle frames, and the frame waits only if that makes room.
    if (pool->frames.GetCount() >= limit) {
      ZVPOSITION pos = pool->frames.GetHeadPosition();
      while (pos != nullptr) {
        const ZVPOSITION current = pos;
        auto* old = static_cast<CZVAVFrame_C*>(pool->frames.GetNext(pos));
        if (IdleTooLong(now, old->last_use_, idle_ms_)) {
          pool->frames.RemoveAt(current);
          delete old;
        }
      }
    }
    if (pool->frames.GetCount() < limit) {
      frame->last_use_ = now;
      pool->frames.AddTail(frame);
      frame = nullptr;
    }
  }
  // Deletes null when the frame went into the pool.
  delete frame;
  // Last: this may be the manager's final reference.
  if (held_manager) Release();
}

// Deletes every waiting frame under the pool's lock; frames still handed out are untouched.
void CZVAVFrameManager_C::DrainPool(Pool& pool) {
  std::scoped_lock lock(pool.lock);
  while (pool.frames.GetCount() > 0) delete static_cast<CZVAVFrame_C*>(pool.frames.RemoveHead());
}

void CZVAVFrameManager_C::FreeAll() {
  DrainPool(video_);
  DrainPool(buffer_);
  DrainPool(wrapper_);
}

int32_t CZVAVFrameManager_C::GetWaveFormat(uint32_t flag, ZV_WAVE_FORMAT_* format) {
  return ZVFlagToWaveFormat_C(flag, format);
}

uint32_t CZVAVFrameManager_C::FourCCToCsp(uint32_t fourcc, int32_t bit_count) {
  return ZVColorSpace_FourCCToCsp(fourcc, bit_count);
}
