// The AV frame object.  Frames are made, recycled and destroyed only by the
// frame manager that owns them.
#pragma once

#include <cstdint>

#include "av_com/video/ZVAVFrameInterface.h"

class CZVAVFrameManager_C;

// Not built on ZVComponent: a frame's last release goes back to its manager,
// which may keep the frame for reuse, instead of destroying it.
class CZVAVFrame_C final : public IZVAVFrameInterface_C {
 public:
  ZVHRESULT QueryInterface(const GUID& iid, void** out) override;
  int64_t AddRef() override;
  // At the last reference the frame goes back to its owner's FreeFrame.
  ZVHRESULT Release() override;
  const ZV_COM_OBJ_INFO_* GetComObjInfo() override { return info_; }
  int32_t SetOption(int32_t, intptr_t) override { return 0; }
  int32_t GetOption(int32_t) override { return 0; }

  uint8_t IsExternalData() override { return external_; }
  uint8_t* GetData() override { return data_; }
  int32_t GetTimeStamp() override { return time_stamp_; }
  int32_t GetKind() override { return kind_; }
  void SetTimeStamp(int32_t time_stamp) override { time_stamp_ = time_stamp; }
  void Touch() override;
  uint16_t GetWidth() override { return format_.width; }
  uint16_t GetHeight() override { return format_.height; }
  uint32_t GetDataSize() override;
  ZV_VIDEO_FORMAT_* GetVideoFormat() override { return &format_; }
  int32_t GetLength() override { return length_; }
  void SetLength(int32_t length) override;
  uint32_t GetPCMFlag() override { return pcm_flag_; }
  void SetPCMFlag(uint32_t flag) override { pcm_flag_ = flag; }
  int32_t GetWaveFormat(uint32_t flag, ZV_WAVE_FORMAT_* format) override;
  void SetFrameFlag(uint8_t flag) override { frame_flag_ = flag; }
  uint8_t GetFrameFlag() override { return frame_flag_; }
  void SetUserData(void* user) override { user_ = user; }
  void* GetUserData() override { return user_; }
  void SetKind(int32_t kind) override { kind_ = kind; }

 private:
  friend class CZVAVFrameManager_C;
  friend struct VideoTestHooks;

  explicit CZVAVFrame_C(CZVAVFrameManager_C* owner);
  ~CZVAVFrame_C();
  // Read atomically: other threads may be counting at the same time.
  int64_t RefCount() const { return __atomic_load_n(&ref_count_, __ATOMIC_SEQ_CST); }
  CZVAVFrame_C(const CZVAVFrame_C&) = delete;
  CZVAVFrame_C& operator=(const CZVAVFrame_C&) = delete;

  const ZV_COM_OBJ_INFO_* info_;
  volatile int64_t ref_count_ = 0;
  uint8_t* data_ = nullptr;
  ZV_VIDEO_FORMAT_ format_{};
  uint8_t frame_flag_ = 0;
  uint32_t pcm_flag_ = 0;
  int32_t length_ = 0;
  int32_t time_stamp_ = 0;
  int32_t kind_ = kZVFrameKindVideo;
  uint32_t last_use_ = 0;
  uint8_t external_ = 0;
  void* user_ = nullptr;
  CZVAVFrameManager_C* owner_;
  GUID answered_[2];
  // Bytes actually allocated for an owned buffer (0 for wrapped data): the
  // format record is writable by holders, so reuse never trusts it alone.
  uint32_t capacity_ = 0;
  // While handed out a frame keeps its manager alive, so a frame released
  // after the manager's creator let go still has somewhere to return to.
  bool holds_owner_ = false;
};
