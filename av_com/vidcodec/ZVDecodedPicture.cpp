/*
 * Wraps a decoded picture that already lies packed in a shared decoder buffer as a
 * reference-counted AV frame. ZVDecodedPicture_Wrap checks the packed layout against what
 * ZVComputeVideoFrameLayout reports for the size and colour space, then builds the frame's format
 * from it. The frame starts with the caller's single reference, and its last Release hands the
 * buffer back through XAVDec_ReleasePicture. Every call takes over the buffer: a refused size or a
 * failed allocation gives it back at once.
 */
#include "av_com/vidcodec/ZVDecodedPicture.h"

#include <new>

#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/vidcodec/xavcodec.h"

namespace {

class ZVDecodedPicture final : public IZVAVFrameInterface_C {
 public:
  ZVDecodedPicture(void* buffer, uint8_t* data, const ZV_VIDEO_FORMAT_& format)
      : buffer_(buffer), data_(data), format_(format) {}

  ZVHRESULT QueryInterface(const GUID& iid, void** out) override {
    if (out == nullptr) return kZV_E_POINTER;
    // Only IUnknown and the AV frame identifier are answered; a success adds a reference the
    // caller must release.
    if (iid != IID_IUnknown && iid != CLSID_ZVAVFrame) return kZV_E_NOINTERFACE;
    AddRef();
    *out = static_cast<IZVAVFrameInterface_C*>(this);
    return kZV_OK;
  }
  int64_t AddRef() override { return ZVComAddRef(&ref_count_); }
  ZVHRESULT Release() override {
    if (ZVComReleaseRef(&ref_count_) == 0) delete this;
    return kZV_OK;
  }
  const ZV_COM_OBJ_INFO_* GetComObjInfo() override { return CZVAVFrame_C_GetComObjInfo(); }
  int32_t SetOption(int32_t, intptr_t) override { return 0; }
  int32_t GetOption(int32_t) override { return 0; }

  uint8_t IsExternalData() override { return 0; }
  uint8_t* GetData() override { return data_; }
  int32_t GetTimeStamp() override { return time_stamp_; }
  int32_t GetKind() override { return kind_; }
  void SetTimeStamp(int32_t time_stamp) override { time_stamp_ = time_stamp; }
  void Touch() override {}
  uint16_t GetWidth() override { return format_.width; }
  uint16_t GetHeight() override { return format_.height; }
  uint32_t GetDataSize() override { return format_.size; }
  ZV_VIDEO_FORMAT_* GetVideoFormat() override { return &format_; }
  int32_t GetLength() override { return length_; }
  void SetLength(int32_t length) override {
    // Lengths outside 0 ... the picture size are ignored, so the length never claims bytes past
    // the packed buffer.
    if (length >= 0 && static_cast<uint32_t>(length) <= format_.size) length_ = length;
  }
  uint32_t GetPCMFlag() override { return pcm_flag_; }
  void SetPCMFlag(uint32_t flag) override { pcm_flag_ = flag; }
  int32_t GetWaveFormat(uint32_t flag, ZV_WAVE_FORMAT_* format) override { return ZVFlagToWaveFormat_C(flag, format); }
  void SetFrameFlag(uint8_t flag) override { frame_flag_ = flag; }
  uint8_t GetFrameFlag() override { return frame_flag_; }
  void SetUserData(void* user) override { user_ = user; }
  void* GetUserData() override { return user_; }
  void SetKind(int32_t kind) override { kind_ = kind; }

 private:
  // Only the last Release destroys it.
  ~ZVDecodedPicture() { XAVDec_ReleasePicture(buffer_); }
  ZVDecodedPicture(const ZVDecodedPicture&) = delete;
  ZVDecodedPicture& operator=(const ZVDecodedPicture&) = delete;

  volatile int64_t ref_count_ = 1;
  void* buffer_;
  uint8_t* data_;
  ZV_VIDEO_FORMAT_ format_;
  // format_ is declared before length_, so it is already set when this reads it: a new frame
  // reports its whole picture.
  int32_t length_ = static_cast<int32_t>(format_.size);
  int32_t time_stamp_ = 0;
  int32_t kind_ = kZVFrameKindVideo;
  uint32_t pcm_flag_ = 0;
  uint8_t frame_flag_ = 0;
  void* user_ = nullptr;
};

}  // namespace

IZVAVFrameInterface_C* ZVDecodedPicture_Wrap(void* buffer, uint8_t* data, int32_t width, int32_t height, uint32_t csp) {
  if (buffer == nullptr) return nullptr;
  ZVVideoFrameLayout layout{};
  // Only what the packed buffer holds: planar 4:2:0 with rows of width and
  // width / 2 bytes.
  if (data == nullptr || width <= 0 || height <= 0 || (width & 1) != 0 || (height & 1) != 0 ||
      !ZVComputeVideoFrameLayout(width, height, csp, width, width / 2, &layout) ||
      layout.y_stride != static_cast<uint32_t>(width) || layout.uv_stride != static_cast<uint32_t>(width / 2) ||
      layout.size != static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 3 / 2) {
    XAVDec_ReleasePicture(buffer);
    return nullptr;
  }
  ZV_VIDEO_FORMAT_ format{};
  format.csp = csp;
  format.width = static_cast<uint16_t>(width);
  format.height = static_cast<uint16_t>(height);
  format.size = layout.size;
  format.y_stride = static_cast<uint16_t>(layout.y_stride);
  format.uv_stride = static_cast<uint16_t>(layout.uv_stride);
  auto* picture = new (std::nothrow) ZVDecodedPicture(buffer, data, format);
  // On allocation failure the buffer is given back here, as on the refused paths, so the caller
  // never frees it.
  if (picture == nullptr) XAVDec_ReleasePicture(buffer);
  return picture;
}
