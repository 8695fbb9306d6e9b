/*
 * Exercises the de-interlace filter and the filter channel through their factory functions.
 * Helpers build I420 or YV12 frames whose luma rows are uniform, read one byte per row back, and
 * count references without changing them. The de-interlace cases trace how odd luma rows are
 * rebuilt in place and which frames are refused. A recording fake filter then shows the channel's
 * insertion order, skipping of disabled filters, logging of refusals and release of every
 * reference it took.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZvLogCapture.h"
#include "av_com/video/CZVAVFrameManager_C.h"
#include "av_com/video/ZVAVFilterInterface.h"

namespace {

ZVComPtr<IZVAVFrameManagerInterface_C> MakeManager() {
  ZVComPtr<IZVAVFrameManagerInterface_C> m;
  EXPECT_EQ(CZVAVFrameManager_C_CreateInstance(nullptr, CLSID_ZVAVFrameManager, m.OutPtr()), kZV_OK);
  return m;
}

ZVComPtr<IZVAVFilterInterface_C> MakeDeInterlace() {
  ZVComPtr<IZVAVFilterInterface_C> f;
  EXPECT_EQ(CZVDeInterlace_CreateInstance(nullptr, CLSID_ZVDeInterlace, f.OutPtr()), kZV_OK);
  return f;
}

ZVComPtr<IZVAVFilterChannelInterface_C> MakeChannel() {
  ZVComPtr<IZVAVFilterChannelInterface_C> c;
  EXPECT_EQ(CZVAVFilterChannel_CreateInstance(nullptr, CLSID_ZVAVFilterChannel, c.OutPtr()), kZV_OK);
  return c;
}

ZVComPtr<IZVAVFrameInterface_C> Adopt(IZVAVFrameInterface_C* f) { return ZVComPtr<IZVAVFrameInterface_C>::Adopt(f); }

// Reads the reference count without changing it: the second AddRef returns the count plus two, so
// a frame held once gives 1 → 2 → 3, and 3 - 2 = 1; both references are then dropped.
int64_t Count(IZVComObject* o) {
  o->AddRef();
  const int64_t n = o->AddRef() - 2;
  o->Release();
  o->Release();
  return n;
}

// Luma rows given by their first byte; each row is `width` copies.
ZVComPtr<IZVAVFrameInterface_C> LumaFrame(IZVAVFrameManagerInterface_C* m, uint32_t csp,
                                          const std::vector<uint8_t>& rows, int width = 4) {
  // A null frame is passed straight back so callers can ASSERT_TRUE on it; rows are written
  // through y_stride, so padding past `width` stays untouched.
  auto f = Adopt(m->GetVideoFrame(width, static_cast<int32_t>(rows.size()), csp, 0, 0));
  if (!f) return f;
  const int stride = f->GetVideoFormat()->y_stride;
  for (size_t r = 0; r < rows.size(); ++r)
    for (int x = 0; x < width; ++x) f->GetData()[r * stride + x] = rows[r];
  return f;
}

// Returns one byte per luma row, so the de-interlace tests compare a short column of numbers
// instead of whole planes.
std::vector<uint8_t> LumaColumn(IZVAVFrameInterface_C* f) {
  std::vector<uint8_t> out;
  const int stride = f->GetVideoFormat()->y_stride;
  for (int r = 0; r < f->GetHeight(); ++r) {
    // Every byte of a row must be equal; return the row's value.
    for (int x = 1; x < f->GetWidth(); ++x) EXPECT_EQ(f->GetData()[r * stride + x], f->GetData()[r * stride]);
    out.push_back(f->GetData()[r * stride]);
  }
  return out;
}

TEST(ZVDeInterlace, RebuildsOddLumaRows) {
  struct Row {
    const char* name;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
  };
  // Odd rows become the rounded-down mean of the even rows around them, and the last odd row
  // repeats the row above: {10, 99, 30, 77} gives row 1 = (10 + 30) / 2 = 20 and row 3 = 30; {1,
  // 0, 2, 0} gives (1 + 2) / 2 = 1.
  const Row rows[] = {
      {"four rows", {10, 99, 30, 77}, {10, 20, 30, 30}},
      {"six rows", {10, 99, 30, 99, 51, 99}, {10, 20, 30, 40, 51, 51}},
      {"rounds down", {1, 0, 2, 0}, {1, 1, 2, 2}},
      {"two rows", {8, 0}, {8, 8}},
      {"odd height averages every inner odd row", {10, 0, 20, 0, 40}, {10, 15, 20, 30, 40}},
  };
  auto m = MakeManager();
  auto d = MakeDeInterlace();
  EXPECT_EQ(d->Open(4, 4), 1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto f = LumaFrame(m.get(), kZVCspI420, r.in);
    ASSERT_TRUE(f);
    // Chroma is left alone.
    const int chroma_at = f->GetVideoFormat()->y_stride * f->GetHeight();
    f->GetData()[chroma_at] = 0x42;
    auto out = Adopt(d->Process(f.get()));
    // Processing works in place: the returned pointer is the input frame.
    ASSERT_EQ(out.get(), f.get());
    // Two references, the test's own and the one the filter handed back with its result.
    EXPECT_EQ(Count(f.get()), 2);
    EXPECT_EQ(LumaColumn(f.get()), r.out);
    EXPECT_EQ(f->GetData()[chroma_at], 0x42);
  }
  // YV12 is accepted as well, with the same luma result as I420.
  auto yv12 = LumaFrame(m.get(), kZVCspYV12, {10, 99, 30, 77});
  auto out = Adopt(d->Process(yv12.get()));
  ASSERT_TRUE(out);
  EXPECT_EQ(LumaColumn(out.get()), (std::vector<uint8_t>{10, 20, 30, 30}));
}

TEST(ZVDeInterlace, RefusesUnopenedAndPackedFrames) {
  auto m = MakeManager();
  auto d = MakeDeInterlace();
  auto i420 = LumaFrame(m.get(), kZVCspI420, {10, 99, 30, 77});
  // Open has not been called yet, so the frame is refused and its luma left as it was.
  EXPECT_EQ(d->Process(i420.get()), nullptr);  // not opened
  EXPECT_EQ(LumaColumn(i420.get()), (std::vector<uint8_t>{10, 99, 30, 77}));
  d->Open(4, 4);
  auto yuy2 = Adopt(m->GetVideoFrame(4, 4, kZVCspYUY2, 0, 0));
  // Packed YUY2 has no separate luma plane and is refused, as are vertically flipped and null
  // frames below.
  EXPECT_EQ(d->Process(yuy2.get()), nullptr);
  auto flipped = LumaFrame(m.get(), kZVCspI420 | kZVCspVFlip, {1, 2, 3, 4});
  EXPECT_EQ(d->Process(flipped.get()), nullptr);
  EXPECT_EQ(d->Process(nullptr), nullptr);
  // A refused frame gets no extra reference.
  EXPECT_EQ(Count(yuy2.get()), 1);
}

// The de-interlacer's other slots do nothing: constant answers, an enable
// flag that is only stored, and Convert hands the same frame back with a
// reference of its own.
TEST(ZVDeInterlace, FixedSlotsGiveConstantAnswersAndConvertPassesTheFrameThrough) {
  auto d = MakeDeInterlace();
  EXPECT_EQ(d->SetParam(nullptr, 0), 1);
  int32_t first = -1;
  // The returned record is non-null and the first value is written through the pointer as 0.
  const void* record = d->GetParam(&first);
  EXPECT_NE(record, nullptr);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(d->GetFilterType(), 4);
  EXPECT_EQ(d->Close(), 1);
  EXPECT_EQ(d->IsEnabled(), 0);
  d->SetEnable(7);
  EXPECT_EQ(d->IsEnabled(), 7);
  auto m = MakeManager();
  auto f = Adopt(m->GetBufferFrame(16, 0));
  auto same = Adopt(d->Convert(f.get()));
  EXPECT_EQ(same.get(), f.get());
  // Convert returns the input frame with one added reference, so the count goes from 1 to 2.
  EXPECT_EQ(Count(f.get()), 2);
  const ZV_COM_OBJ_INFO_* info = d->GetComObjInfo();
  EXPECT_STREQ(info->name, "zVVideo DeInterlace");
  EXPECT_EQ(info->clsid, CLSID_ZVDeInterlace);
  EXPECT_EQ(info->category, 1u);
  void* out = nullptr;
  EXPECT_EQ(d->QueryInterface(CLSID_ZVDeInterlace, &out), kZV_OK);
  static_cast<IZVComObject*>(out)->Release();
}

// A filter that records the order it ran in and may refuse frames.
class FakeFilter final : public ZVComponent<FakeFilter, IZVAVFilterInterface_C> {
 public:
  // The given name ends up in info_.name, which Process logs.
  FakeFilter(std::string name, std::vector<std::string>* log, bool refuse)
      : ZVComponent(&info_, {IID_IUnknown}), log_(log), refuse_(refuse) {
    ZVFillComObjInfo(&info_, GUID_NULL, name.c_str(), kZVCatVideoFilter, 1);
  }
  int32_t SetParam(const void*, int32_t) override { return 1; }
  const void* GetParam(int32_t*) override { return nullptr; }
  int32_t GetFilterType() override { return 0; }
  int32_t Open(int32_t, int32_t) override { return 1; }
  // Pushes its name before deciding, so refused frames still show in the log; an accepted frame is
  // returned with an added reference, as the channel expects of every filter.
  IZVAVFrameInterface_C* Process(IZVAVFrameInterface_C* frame) override {
    log_->push_back(info_.name);
    if (refuse_) return nullptr;
    frame->AddRef();
    return frame;
  }
  int32_t Close() override { return 1; }
  IZVAVFrameInterface_C* Convert(IZVAVFrameInterface_C* frame) override { return nullptr; }
  void SetEnable(int32_t enable) override { enable_ = enable; }
  int32_t IsEnabled() override { return enable_; }

 private:
  friend class ZVComponent<FakeFilter, IZVAVFilterInterface_C>;
  // Private destructor: the object goes away only through Release, which ZVComponent reaches as a
  // friend.
  ~FakeFilter() = default;
  ZV_COM_OBJ_INFO_ info_{};
  std::vector<std::string>* log_;
  bool refuse_;
  // Fakes start enabled, so the channel runs them unless SetEnable(0) is called.
  int32_t enable_ = 1;
};

ZVComPtr<IZVAVFilterInterface_C> Fake(const char* name, std::vector<std::string>* log, bool refuse = false) {
  // Adopt takes over the reference the new object starts with, so Count gives 1 once every other
  // holder has released.
  return ZVComPtr<IZVAVFilterInterface_C>::Adopt(new FakeFilter(name, log, refuse));
}

TEST(ZVAVFilterChannel, RunsEnabledFiltersInOrder) {
  std::vector<std::string> ran;
  auto a = Fake("A", &ran);
  auto b = Fake("B", &ran);
  auto c = Fake("C", &ran);
  auto channel = MakeChannel();
  // Each accepted filter returns 2; a null filter returns 0 and adds nothing. Index -1 or any
  // index past the end appends, and 0 inserts at the front, so the order becomes C, A, B.
  EXPECT_EQ(channel->AddFilter(a.get(), -1), 2);
  EXPECT_EQ(channel->AddFilter(b.get(), 5), 2);  // past the end: appended
  EXPECT_EQ(channel->AddFilter(c.get(), 0), 2);  // first
  EXPECT_EQ(channel->AddFilter(nullptr, 0), 0);
  auto m = MakeManager();
  auto frame = Adopt(m->GetBufferFrame(8, 0));
  // Capture starts before filtering, so the check below shows that skipping a disabled filter logs
  // nothing.
  ZvLogCapture log;
  auto out = Adopt(channel->Filter(frame.get()));
  EXPECT_EQ(out.get(), frame.get());
  EXPECT_EQ(ran, (std::vector<std::string>{"C", "A", "B"}));

  // A disabled filter is skipped without a log line.
  ran.clear();
  a->SetEnable(0);
  out = Adopt(channel->Filter(frame.get()));
  EXPECT_EQ(ran, (std::vector<std::string>{"C", "B"}));
  EXPECT_TRUE(log.Lines().empty());

  channel->RemoveFilter(c.get());
  // RemoveFilter released the channel's reference, leaving only the test's.
  EXPECT_EQ(Count(c.get()), 1);
  ran.clear();
  out = Adopt(channel->Filter(frame.get()));
  EXPECT_EQ(ran, (std::vector<std::string>{"B"}));
  out.reset();
  // After out is released the frame is back to one reference, so a run through the channel leaves
  // only the single reference it returned.
  EXPECT_EQ(Count(frame.get()), 1);

  channel->RemoveAll();
  EXPECT_EQ(Count(a.get()), 1);
  EXPECT_EQ(Count(b.get()), 1);
}

TEST(ZVAVFilterChannel, RefusedFrameIsLoggedAndGoesOnUnchanged) {
  std::vector<std::string> ran;
  auto m = MakeManager();
  auto deinterlace = MakeDeInterlace();
  deinterlace->Open(4, 4);
  deinterlace->SetEnable(1);
  auto after = Fake("after", &ran);
  auto channel = MakeChannel();
  channel->AddFilter(deinterlace.get(), -1);
  channel->AddFilter(after.get(), -1);

  // YUY2 is refused by the de-interlacer but still reaches the fake that follows.
  auto yuy2 = Adopt(m->GetVideoFrame(4, 4, kZVCspYUY2, 0, 0));
  std::memset(yuy2->GetData(), 0x33, yuy2->GetDataSize());
  ZvLogCapture log;
  auto out = Adopt(channel->Filter(yuy2.get()));
  EXPECT_EQ(out.get(), yuy2.get());
  // The frame keeps its bytes, so the refusal did not write partway through it.
  EXPECT_EQ(yuy2->GetData()[4], 0x33);
  // The log line names the refusing filter by its object-info name.
  EXPECT_TRUE(log.Contains("Filter:zVVideo DeInterlace process failed!!"));
  EXPECT_EQ(ran, (std::vector<std::string>{"after"}));
  out.reset();
  EXPECT_EQ(Count(yuy2.get()), 1);

  // An I420 frame is deinterlaced on its way through.
  log.Clear();
  auto i420 = LumaFrame(m.get(), kZVCspI420, {10, 99, 30, 77});
  out = Adopt(channel->Filter(i420.get()));
  // With luma planes the same channel de-interlaces, and no failure is logged.
  EXPECT_EQ(LumaColumn(out.get()), (std::vector<uint8_t>{10, 20, 30, 30}));
  EXPECT_TRUE(log.Lines().empty());
}

TEST(ZVAVFilterChannel, EmptyChannelReturnsTheFrameWithAReference) {
  auto channel = MakeChannel();
  auto m = MakeManager();
  auto frame = Adopt(m->GetBufferFrame(8, 0));
  auto out = Adopt(channel->Filter(frame.get()));
  EXPECT_EQ(out.get(), frame.get());
  // With no filters the channel still returns the frame with a reference of its own; a null frame
  // gives null.
  EXPECT_EQ(Count(frame.get()), 2);
  EXPECT_EQ(channel->Filter(nullptr), nullptr);
  EXPECT_STREQ(channel->GetComObjInfo()->name, "AVFilter channel");
  EXPECT_EQ(channel->GetComObjInfo()->category, 8u);
}

TEST(ZVAVFilterChannel, DestructionReleasesItsFilters) {
  std::vector<std::string> ran;
  auto a = Fake("A", &ran);
  {
    auto channel = MakeChannel();
    channel->AddFilter(a.get(), 0);
    // The channel holds its own reference to each added filter.
    EXPECT_EQ(Count(a.get()), 2);
  }
  EXPECT_EQ(Count(a.get()), 1);
}

}  // namespace
