/*
 * Checks the frame manager and the frames it hands out: how GetVideoFrame sizes a picture from its
 * width, height, colour-space group and requested strides, how FourCC and PCM flags map, and how
 * buffer, compressed, sized and wrapped frames report their lengths. Test hooks read reference
 * counts and per-pool counts, with pool 0 taking video frames and pool 1 buffer frames, to follow
 * frames back into the pools on release, their reuse for an equal byte size, the pool limits,
 * dropping of idle frames and the manager's lifetime. The last test traces
 * CZVAVFrame_CopyRectToBuffer's clipping of a planar rectangle.
 */
#include "av_com/video/CZVAVFrameManager_C.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "av_com/comHelper/ZVTime.h"
#include "av_com/video/ZVColorSpace.h"
#include "ComHelperTestHooks.h"
#include "VideoTestHooks.h"

namespace {

// The manager under test plus a handle that releases a frame.
struct FrameDeleter {
  // A null frame is allowed and skipped, so FramePtr can hold a failed allocation.
  void operator()(IZVAVFrameInterface_C* f) const {
    if (f != nullptr) f->Release();
  }
};
using FramePtr = std::unique_ptr<IZVAVFrameInterface_C, FrameDeleter>;

ZVComPtr<IZVAVFrameManagerInterface_C> MakeManager() {
  ZVComPtr<IZVAVFrameManagerInterface_C> m;
  EXPECT_EQ(CZVAVFrameManager_C_CreateInstance(nullptr, CLSID_ZVAVFrameManager, m.OutPtr()), kZV_OK);
  return m;
}

// Both overloads cast to the concrete classes, so they assume the objects came from this manager.
int64_t RefCount(IZVAVFrameInterface_C* f) { return VideoTestHooks::RefCount(*static_cast<CZVAVFrame_C*>(f)); }
int64_t RefCount(IZVAVFrameManagerInterface_C* m) {
  return ComHelperTestHooks::RefCount(*static_cast<CZVAVFrameManager_C*>(m));
}

TEST(ZVAVFrameManager, SizesPicturesByColourSpaceGroup) {
  struct Row {
    const char* name;
    int32_t w, h;
    uint32_t csp;
    int32_t req_y, req_uv;
    bool made;
    uint16_t y_stride, uv_stride;
    uint32_t size;
  };
  // Planar: size = y_stride * even height + 2 * uv_stride * half that height, e.g. 352 * 288 + 2 *
  // 176 * 144 = 152064, and 176 * 146 + 2 * 88 * 73 = 38544 for height 145. Packed YUV: stride *
  // height * 2, e.g. 176 * 10 * 2 = 3520. RGB: row bytes padded to 4 times height, uv_stride being
  // half of y_stride, e.g. 176 * 3 = 528 * 10 = 5280, and 10 * 3 = 30 → 32 * 2 = 64.
  const Row rows[] = {
      {"I420 CIF", 352, 288, 0x2, 0, 0, true, 352, 176, 152064},
      {"I420 odd width rounds up to even", 175, 144, 0x2, 0, 0, true, 176, 88, 38016},
      {"I420 odd height takes half rows rounded up", 176, 145, 0x2, 0, 0, true, 176, 88, 38544},
      {"YV12 with larger requested strides", 320, 240, 0x4, 384, 200, true, 384, 200, 140160},
      {"flipped I420 keeps the planar group", 64, 48, 0x80000002u, 0, 0, true, 64, 32, 4608},
      {"H.264 picture sized like planar", 352, 288, 0x8000, 0, 0, true, 352, 176, 152064},
      {"H.263 picture sized like planar", 176, 144, 0x40000, 0, 0, true, 176, 88, 38016},
      {"YUY2", 320, 240, 0x8, 0, 0, true, 320, 320, 153600},
      {"UYVY odd width", 175, 10, 0x10, 0, 0, true, 176, 176, 3520},
      {"YVYU", 16, 2, 0x20, 0, 0, true, 16, 16, 64},
      {"BGR rows padded to 4 bytes", 175, 10, 0x200, 0, 0, true, 176, 88, 5280},
      {"bottom-up BGR", 320, 240, 0x80000200u, 0, 0, true, 320, 160, 230400},
      {"24-bit group by 0x10000", 10, 2, 0x10000, 0, 0, true, 10, 5, 64},
      {"RGB565 odd width", 175, 10, 0x800, 0, 0, true, 176, 88, 3520},
      {"bottom-up BGRA", 320, 240, 0x80000040u, 0, 0, true, 320, 160, 307200},
      {"ABGR odd width", 175, 3, 0x80, 0, 0, true, 175, 87, 2100},
      {"RGBA with requested stride", 100, 2, 0x100, 128, 0, true, 128, 64, 1024},
      {"no picture", 320, 240, 0x4000, 0, 0, false, 0, 0, 0},
      {"RGB555 has no size group", 320, 240, 0x80000400u, 0, 0, false, 0, 0, 0},
      {"unknown colour space", 320, 240, 0x1000, 0, 0, false, 0, 0, 0},
      {"width beyond the 16-bit field", 70000, 2, 0x2, 0, 0, false, 0, 0, 0},
      {"negative height", 16, -2, 0x2, 0, 0, false, 0, 0, 0},
      {"requested stride beyond the 16-bit field", 64, 2, 0x2, 70000, 0, false, 0, 0, 0},
  };
  auto m = MakeManager();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FramePtr f(m->GetVideoFrame(r.w, r.h, r.csp, r.req_y, r.req_uv));
    // Rows with made = false check that no frame is returned.
    ASSERT_EQ(f != nullptr, r.made);
    if (!r.made) continue;
    const ZV_VIDEO_FORMAT_* fmt = f->GetVideoFormat();
    EXPECT_EQ(fmt->csp, r.csp);
    EXPECT_EQ(fmt->width, r.w);
    EXPECT_EQ(fmt->height, r.h);
    EXPECT_EQ(fmt->y_stride, r.y_stride);
    EXPECT_EQ(fmt->uv_stride, r.uv_stride);
    EXPECT_EQ(fmt->size, r.size);
    EXPECT_EQ(f->GetLength(), static_cast<int32_t>(r.size));
    EXPECT_EQ(f->GetKind(), kZVFrameKindVideo);
    EXPECT_EQ(f->GetFrameFlag(), 0);
    EXPECT_EQ(f->IsExternalData(), 0);
    EXPECT_EQ(RefCount(f.get()), 1);
    // The whole buffer is writable (ASan checks the allocation's size).
    std::memset(f->GetData(), 0x5A, r.size);
  }
}

TEST(ZVAVFrameManager, MapsFourCCToColourSpace) {
  struct Row {
    const char* name;
    uint32_t fourcc;
    int32_t bits;
    uint32_t csp;
  };
  const Row rows[] = {
      {"I420", ZVMakeFourCC('I', '4', '2', '0'), 12, 0x2},
      {"IYUV", ZVMakeFourCC('I', 'Y', 'U', 'V'), 0, 0x2},
      {"YV12", ZVMakeFourCC('Y', 'V', '1', '2'), 12, 0x4},
      {"YUY2", ZVMakeFourCC('Y', 'U', 'Y', '2'), 16, 0x8},
      {"YUYV", ZVMakeFourCC('Y', 'U', 'Y', 'V'), 16, 0x8},
      {"UYVY", ZVMakeFourCC('U', 'Y', 'V', 'Y'), 16, 0x10},
      {"YVYU", ZVMakeFourCC('Y', 'V', 'Y', 'U'), 16, 0x20},
      {"RGB 16 bits", 0, 16, 0x80000400u},
      {"RGB 24 bits", 0, 24, 0x80000200u},
      {"RGB 32 bits", 0, 32, 0x80000040u},
      {"RGB 8 bits", 0, 8, 0x4000},
      {"NV12", ZVMakeFourCC('N', 'V', '1', '2'), 12, 0x4000},
      {"MJPG", ZVMakeFourCC('M', 'J', 'P', 'G'), 24, 0x4000},
  };
  auto m = MakeManager();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The manager method and the free function must agree on every row.
    EXPECT_EQ(m->FourCCToCsp(r.fourcc, r.bits), r.csp);
    EXPECT_EQ(ZVColorSpace_FourCCToCsp(r.fourcc, r.bits), r.csp);
  }
}

TEST(ZVAVFrameManager, ConvertsPcmFlagsBothWays) {
  struct Row {
    uint32_t flag;
    uint32_t rate;
    uint16_t channels;
    uint16_t bits;
  };
  // Each bit stands for one rate, channel count and sample size; block align and bytes per second
  // are derived from them, e.g. 0x800 is 44100 * 2 * 16 / 8 = 176400 bytes per second.
  const Row rows[] = {
      {0x1, 11025, 1, 8},         {0x2, 11025, 2, 8},        {0x4, 11025, 1, 16},         {0x8, 11025, 2, 16},
      {0x10, 22050, 1, 8},        {0x20, 22050, 2, 8},       {0x40, 22050, 1, 16},        {0x80, 22050, 2, 16},
      {0x100, 44100, 1, 8},       {0x200, 44100, 2, 8},      {0x400, 44100, 1, 16},       {0x800, 44100, 2, 16},
      {0x4000, 48000, 1, 16},     {0x8000, 48000, 2, 16},    {0x1000000, 32000, 1, 16},   {0x10000000, 8000, 1, 16},
      {0x20000000, 16000, 1, 16}, {0x40000000, 7949, 1, 16}, {0x80000000u, 32000, 2, 16},
  };
  auto m = MakeManager();
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "flag 0x" << std::hex << r.flag);
    ZV_WAVE_FORMAT_ wf{};
    // Preset so the test can see GetWaveFormat leaves cbSize as it was.
    wf.cbSize = 77;
    ASSERT_EQ(m->GetWaveFormat(r.flag, &wf), 1);
    EXPECT_EQ(wf.wFormatTag, 1);
    EXPECT_EQ(wf.nSamplesPerSec, r.rate);
    EXPECT_EQ(wf.nChannels, r.channels);
    EXPECT_EQ(wf.wBitsPerSample, r.bits);
    EXPECT_EQ(wf.nBlockAlign, r.channels * r.bits / 8);
    EXPECT_EQ(wf.nAvgBytesPerSec, r.rate * r.channels * r.bits / 8);
    EXPECT_EQ(wf.cbSize, 77);  // untouched
    // 7949 Hz is only ever given, never found.
    EXPECT_EQ(ZVWaveFormatToFlag_C(&wf), r.flag == 0x40000000 ? 0u : r.flag);
  }
  ZV_WAVE_FORMAT_ wf{};
  // Two bits at once (0x1 | 0x2) fail with 0, yet the format tag is already written.
  EXPECT_EQ(ZVFlagToWaveFormat_C(0x3, &wf), 0);
  EXPECT_EQ(wf.wFormatTag, 1);
  // Three channels, format tag 2, and rate 12000 each give no flag.
  ZV_WAVE_FORMAT_ bad = {1, 3, 11025, 0, 0, 16, 0};
  EXPECT_EQ(ZVWaveFormatToFlag_C(&bad), 0u);
  bad = {2, 1, 11025, 0, 0, 16, 0};
  EXPECT_EQ(ZVWaveFormatToFlag_C(&bad), 0u);
  bad = {1, 1, 12000, 0, 0, 16, 0};
  EXPECT_EQ(ZVWaveFormatToFlag_C(&bad), 0u);
}

TEST(ZVAVFrameManager, SetLengthStaysWithinTheBuffer) {
  auto m = MakeManager();
  FramePtr f(m->GetBufferFrame(100, 0x4));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetKind(), kZVFrameKindBuffer);
  EXPECT_EQ(f->GetPCMFlag(), 0x4u);
  EXPECT_EQ(f->GetLength(), 100);
  // Lengths outside 0..100, the buffer's size, are ignored and the old length stays.
  f->SetLength(101);
  EXPECT_EQ(f->GetLength(), 100);
  f->SetLength(-1);
  EXPECT_EQ(f->GetLength(), 100);
  f->SetLength(0);
  EXPECT_EQ(f->GetLength(), 0);
  f->SetLength(100);
  EXPECT_EQ(f->GetLength(), 100);
  ZV_WAVE_FORMAT_ wf{};
  // Flag 0x8000 is 48000 Hz stereo 16-bit: 48000 * 2 * 2 = 192000 bytes per second and a block of
  // 4.
  EXPECT_EQ(f->GetWaveFormat(0x8000, &wf), 1);
  EXPECT_EQ(wf.nAvgBytesPerSec, 192000u);
  EXPECT_EQ(wf.nBlockAlign, 4);
}

TEST(ZVAVFrameManager, CompressedPictureSizeIsItsLength) {
  auto m = MakeManager();
  struct Row {
    const char* name;
    uint32_t csp;
    uint32_t expected;
  };
  const Row rows[] = {
      {"H.264", 0x8000, 1000},
      {"0x10000", 0x10000, 1000},
      {"H.263", 0x40000, 1000},
      {"0x80000", 0x80000, 1000},
      {"I420 keeps the buffer size", 0x2, 38016},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FramePtr f(m->GetVideoFrameBySize(176, 144, r.csp, 38016));
    ASSERT_NE(f, nullptr);
    f->SetLength(1000);
    // For the compressed colour spaces GetDataSize follows the length set, 1000; for I420 it stays
    // the buffer's 38016.
    EXPECT_EQ(f->GetDataSize(), r.expected);
  }
}

TEST(ZVAVFrameManager, FrameBySizeIsAPictureOverABufferOfThatSize) {
  auto m = MakeManager();
  FramePtr f(m->GetVideoFrameBySize(175, 144, 0x8000, 5000));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetKind(), kZVFrameKindVideo);
  EXPECT_EQ(f->GetWidth(), 175);
  EXPECT_EQ(f->GetHeight(), 144);
  // Sized frames do not round the width: stride 175, uv_stride 175 / 2 = 87, and the size is
  // exactly the 5000 asked for.
  EXPECT_EQ(f->GetVideoFormat()->y_stride, 175);
  EXPECT_EQ(f->GetVideoFormat()->uv_stride, 87);
  EXPECT_EQ(f->GetVideoFormat()->size, 5000u);
  EXPECT_EQ(f->GetVideoFormat()->csp, 0x8000u);
  EXPECT_EQ(f->GetLength(), 5000);
  EXPECT_EQ(f->GetPCMFlag(), 0u);
  // A negative size gives no frame.
  EXPECT_EQ(m->GetVideoFrameBySize(10, 10, 0x2, -1), nullptr);
}

TEST(ZVAVFrameManager, WrappedBytesStayTheCallers) {
  auto m = MakeManager();
  std::vector<uint8_t> bytes(4608, 7);
  ZV_VIDEO_FORMAT_ fmt{0x2, 64, 48, 4608, 64, 32};
  {
    FramePtr f(m->WrapVideoFrame(&fmt, bytes.data()));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->IsExternalData(), 1);
    EXPECT_EQ(f->GetData(), bytes.data());
    EXPECT_EQ(f->GetLength(), 4608);
    EXPECT_EQ(f->GetKind(), kZVFrameKindVideo);
    // The wrapped frame keeps an exact copy of the caller's format.
    EXPECT_EQ(std::memcmp(f->GetVideoFormat(), &fmt, sizeof(fmt)), 0);
  }
  {
    FramePtr f(m->WrapBuffer(bytes.data(), 480, 0x4));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->IsExternalData(), 1);
    EXPECT_EQ(f->GetKind(), kZVFrameKindBuffer);
    EXPECT_EQ(f->GetLength(), 480);
    EXPECT_EQ(f->GetDataSize(), 480u);
    EXPECT_EQ(f->GetPCMFlag(), 0x4u);
  }
  // Released frames never freed the vector's bytes (ASan would object to
  // the vector's own free otherwise), and they are still readable.
  EXPECT_EQ(bytes[4607], 7);
  // A null pointer, a negative length or a null format is refused.
  EXPECT_EQ(m->WrapBuffer(nullptr, 10, 0), nullptr);
  EXPECT_EQ(m->WrapBuffer(bytes.data(), -1, 0), nullptr);
  EXPECT_EQ(m->WrapVideoFrame(nullptr, bytes.data()), nullptr);
}

TEST(ZVAVFrameManager, FreeFrameDropsOneReference) {
  auto m = MakeManager();
  IZVAVFrameInterface_C* f = m->GetBufferFrame(64, 0);
  ASSERT_NE(f, nullptr);
  // The count is now 2, so the first FreeFrame leaves 1.
  EXPECT_EQ(f->AddRef(), 2);
  m->FreeFrame(f);
  EXPECT_EQ(RefCount(f), 1);
  m->FreeFrame(f);  // last reference: back to the manager, no longer the caller's
  // The last FreeFrame sends the buffer frame into pool 1; the test must not touch f afterwards.
  EXPECT_EQ(VideoTestHooks::PooledCount(*static_cast<CZVAVFrameManager_C*>(m.get()), 1), 1);
}

TEST(ZVAVFrameManager, ReusesReleasedFramesOfTheSameSize) {
  auto m = MakeManager();
  auto* impl = static_cast<CZVAVFrameManager_C*>(m.get());
  IZVAVFrameInterface_C* first = m->GetVideoFrame(64, 48, 0x2, 0, 0);
  ASSERT_NE(first, nullptr);
  first->SetFrameFlag(3);
  first->SetTimeStamp(1234);
  first->Release();
  EXPECT_EQ(VideoTestHooks::PooledCount(*impl, 0), 1);
  // 32 * 96 + 2 * 16 * 48 = 4608 bytes, the same as 64 * 48 I420, so the pooled frame comes back
  // despite the new size and colour space.
  FramePtr again(m->GetVideoFrame(32, 96, 0x4, 0, 0));  // same 4608 bytes
  EXPECT_EQ(again.get(), first);
  // Reuse clears the flag and timestamp and rewrites the format for the new request.
  EXPECT_EQ(again->GetFrameFlag(), 0);
  EXPECT_EQ(again->GetTimeStamp(), 0);
  EXPECT_EQ(again->GetVideoFormat()->csp, 0x4u);
  EXPECT_EQ(again->GetWidth(), 32);
  EXPECT_EQ(RefCount(again.get()), 1);
  EXPECT_EQ(VideoTestHooks::PooledCount(*impl, 0), 0);
}

TEST(ZVAVFrameManager, PoolsHoldAtMostTheirShare) {
  auto m = MakeManager();
  auto* impl = static_cast<CZVAVFrameManager_C*>(m.get());
  // With these settings eight released frames leave 3 in the video pool and 6 in the buffer pool;
  // the rest are freed.
  m->SetPoolParam(3, 2000);
  std::vector<IZVAVFrameInterface_C*> video;
  std::vector<IZVAVFrameInterface_C*> buffers;
  for (int i = 0; i < 8; ++i) {
    video.push_back(m->GetVideoFrame(16, 16, 0x2, 0, 0));
    buffers.push_back(m->GetBufferFrame(32, 0));
  }
  for (auto* f : video) f->Release();
  for (auto* f : buffers) f->Release();
  EXPECT_EQ(VideoTestHooks::PooledCount(*impl, 0), 3);
  EXPECT_EQ(VideoTestHooks::PooledCount(*impl, 1), 6);
  // FreeAll empties both pools.
  m->FreeAll();
  EXPECT_EQ(VideoTestHooks::PooledCount(*impl, 0), 0);
  EXPECT_EQ(VideoTestHooks::PooledCount(*impl, 1), 0);
}

TEST(ZVAVFrameManager, IdleFramesOfOtherSizesAreDroppedDuringAWalk) {
  auto m = MakeManager();
  auto* impl = static_cast<CZVAVFrameManager_C*>(m.get());
  m->GetVideoFrame(16, 16, 0x2, 0, 0)->Release();
  ASSERT_EQ(VideoTestHooks::PooledCount(*impl, 0), 1);
  // Moving the tick clock forward makes the pooled 16x16 frame idle, so the 32x32 request drops it
  // while looking for a match; the offset is restored so later tests see normal time.
  ZVTime_SetTickOffset(2001);
  FramePtr other(m->GetVideoFrame(32, 32, 0x2, 0, 0));
  ZVTime_SetTickOffset(0);
  EXPECT_EQ(VideoTestHooks::PooledCount(*impl, 0), 0);
}

TEST(ZVAVFrameManager, OutstandingFramesKeepTheManagerAlive) {
  auto m = MakeManager();
  IZVAVFrameInterface_C* f = m->GetVideoFrame(16, 16, 0x2, 0, 0);
  ASSERT_NE(f, nullptr);
  // The outstanding frame holds one of the two manager references, so releasing m does not destroy
  // the manager.
  EXPECT_EQ(RefCount(m.get()), 2);
  m.reset();
  // The frame still reaches its manager on its last release; ASan checks
  // that nothing was freed under it.
  std::memset(f->GetData(), 1, f->GetDataSize());
  f->Release();
}

TEST(ZVAVFrameManager, FrameAnswersItsTwoInterfaces) {
  auto m = MakeManager();
  FramePtr f(m->GetBufferFrame(8, 0));
  void* out = nullptr;
  EXPECT_EQ(f->QueryInterface(IID_IUnknown, &out), kZV_OK);
  EXPECT_EQ(out, f.get());
  EXPECT_EQ(f->QueryInterface(CLSID_ZVAVFrame, &out), kZV_OK);
  // Each successful QueryInterface adds a reference: 1 + 2 = 3, and the two Releases bring it back
  // to 1.
  EXPECT_EQ(RefCount(f.get()), 3);
  f->Release();
  f->Release();
  out = nullptr;
  // An unknown interface sets out to null; a null out pointer gives kZV_E_POINTER and takes no
  // reference.
  EXPECT_EQ(f->QueryInterface(CLSID_ZVAVFrameManager, &out), kZV_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(f->QueryInterface(IID_IUnknown, nullptr), kZV_E_POINTER);
  EXPECT_EQ(RefCount(f.get()), 1);
  EXPECT_STREQ(f->GetComObjInfo()->name, "ZV AVFrame");
  EXPECT_EQ(f->GetComObjInfo()->category, 8u);
  // SetOption and GetOption give 0 for option 1.
  EXPECT_EQ(f->SetOption(1, 2), 0);
  EXPECT_EQ(f->GetOption(1), 0);
  EXPECT_STREQ(m->GetComObjInfo()->name, "ZV AVFrame manager");
  EXPECT_EQ(m->GetComObjInfo()->clsid, CLSID_ZVAVFrameManager);
  EXPECT_EQ(m->GetComObjInfo()->version, 1u);
}

// A 8x4 frame with Y rows 10*r + c and chroma planes holding 100 + ... and
// 200 + ...; copies into a destination filled with 0xEE.
TEST(ZVAVFrame, CopyRectToBufferPlacesAndCutsTheRectangle) {
  auto m = MakeManager();
  // Luma occupies bytes 0..31, U bytes 32..39 and V bytes 40..47, each chroma plane 4 wide and 2
  // tall.
  FramePtr f(m->GetVideoFrame(8, 4, 0x2, 0, 0));
  ASSERT_NE(f, nullptr);
  uint8_t* d = f->GetData();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) d[r * 8 + c] = static_cast<uint8_t>(10 * r + c);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) {
      d[32 + r * 4 + c] = static_cast<uint8_t>(100 + 10 * r + c);
      d[40 + r * 4 + c] = static_cast<uint8_t>(200 + 10 * r + c);
    }
  struct Row {
    const char* name;
    int x, y, left, top, right, bottom;
    int y_changed;   // luma bytes written
    int uv_changed;  // bytes written in each chroma plane
  };
  // Destination is 6x4.
  const Row rows[] = {
      {"whole 4x4 block at the origin", 0, 0, 0, 0, 4, 4, 16, 4},
      {"cut at the right edge", 4, 0, 0, 0, 8, 4, 8, 2},
      {"cut at the bottom edge", 0, 3, 0, 0, 4, 4, 4, 0},
      {"one row copies no chroma", 0, 0, 0, 0, 4, 1, 4, 0},
      {"starts right of the picture", 6, 0, 0, 0, 4, 4, 0, 0},
      {"starts below the picture", 0, 4, 0, 0, 4, 4, 0, 0},
      {"negative position", -2, 0, 0, 0, 4, 4, 0, 0},
      {"empty source rectangle", 0, 0, 4, 0, 4, 4, 0, 0},
      {"source rectangle cut at the frame", 0, 0, 6, 2, 12, 9, 4, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A 6x4 luma area at 0..23, then 3x2 U at 24..29 and 3x2 V at 30..35.
    std::vector<uint8_t> dst(6 * 4 + 2 * 3 * 2, 0xEE);
    CZVAVFrame_CopyRectToBuffer(dst.data(), r.x, r.y, 6, 4, f.get(), r.left, r.top, r.right, r.bottom);
    int y_changed = 0;
    for (int i = 0; i < 24; ++i) y_changed += dst[i] != 0xEE;
    int u_changed = 0;
    int v_changed = 0;
    for (int i = 0; i < 6; ++i) {
      u_changed += dst[24 + i] != 0xEE;
      v_changed += dst[30 + i] != 0xEE;
    }
    EXPECT_EQ(y_changed, r.y_changed);
    EXPECT_EQ(u_changed, r.uv_changed);
    EXPECT_EQ(v_changed, r.uv_changed);
    if (r.y_changed > 0) {
      const int first = r.y * 6 + r.x;
      // The first luma byte written holds the source pixel at (left, top), whose value is 10 * top
      // + left.
      EXPECT_EQ(dst[first], 10 * r.top + r.left);
    }
  }
  // Exact placement of the cut copy: rows 0-3 of columns 0-1 land at x 4-5.
  std::vector<uint8_t> dst(36, 0xEE);
  // Source columns 2..7 are cut to the two that fit past x = 4, giving values 2, 3, 12, 13, …;
  // chroma lands at column 4 / 2 = 2 and reads source column 2 / 2 = 1, hence 101, 111 and 201.
  CZVAVFrame_CopyRectToBuffer(dst.data(), 4, 0, 6, 4, f.get(), 2, 0, 8, 4);
  const std::vector<uint8_t> luma = {0xEE, 0xEE, 0xEE, 0xEE, 2,  3,  0xEE, 0xEE, 0xEE, 0xEE, 12, 13,
                                     0xEE, 0xEE, 0xEE, 0xEE, 22, 23, 0xEE, 0xEE, 0xEE, 0xEE, 32, 33};
  EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 24), luma);
  EXPECT_EQ(dst[24 + 2], 101);
  EXPECT_EQ(dst[24 + 3 + 2], 111);
  EXPECT_EQ(dst[30 + 2], 201);
}

}  // namespace
