// The renderer component without a window system: a fake surface factory
// stands in for the view and shows what the renderer hands on.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ZvLogCapture.h"
#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/video/CZVGLVideoRender_C.h"

namespace {

using RendererPtr = ZVComPtr<IZVVideoRenderInterface_C>;

// What the fake surfaces saw.  The fake keeps the records it was given, as
// a view does, so the test can look at them after the renderer let go.
struct SurfaceLog {
  // The value FakeSurface::TakesPictures reports. A test turns it off and back on between frames
  // to see whether the renderer skips the copy while the surface declines pictures.
  bool takes_pictures = true;
  // Counts only the surfaces actually made. A refused MakeSurface returns before this, so a test
  // can tell whether an Open got as far as the factory.
  int made = 0;
  int pictures = 0;
  // Counts Close calls on any surface of this factory; the close tests expect exactly one per
  // ended display.
  int closes = 0;
  // Every SetViewPoint rectangle, appended in call order.
  std::vector<ZVRenderRect> rects;
  // Shared copies of every display record handed to MakeSurface. They keep each record alive after
  // the renderer drops its reference, so TakePicture and the closed counter can still be read.
  std::vector<std::shared_ptr<vout_display_sys_t_>> records;
  // Filled only when FakeFactory::renderer is set, one entry per surface made, holding GetOpenFlag
  // as sampled inside MakeSurface.
  std::vector<uint8_t> open_flag_at_make;
};

// Forwards every surface call into the factory's SurfaceLog by reference. Each test declares the
// factory before the renderer, so the log outlives the surface the renderer owns.
class FakeSurface final : public IZVRenderSurface {
 public:
  explicit FakeSurface(SurfaceLog& log) : log_(log) {}
  void PictureReady() override { ++log_.pictures; }
  bool TakesPictures() const override { return log_.takes_pictures; }
  void SetViewPoint(const ZVRenderRect& rect) override { log_.rects.push_back(rect); }
  void Close() override { ++log_.closes; }

 private:
  // Reference into FakeFactory::log, shared by every surface this factory makes.
  SurfaceLog& log_;
};

class FakeFactory final : public IZVRenderSurfaceFactory {
 public:
  // Returns null without logging anything while refuse is set. Otherwise it counts the surface and
  // keeps its own copy of the display record. When renderer is set, it samples the open flag at
  // this moment, so a test can see what the flag holds in the middle of an open.
  std::unique_ptr<IZVRenderSurface> MakeSurface(void*, const std::shared_ptr<vout_display_sys_t_>& display) override {
    if (refuse) return nullptr;
    ++log.made;
    log.records.push_back(display);
    if (renderer != nullptr) log.open_flag_at_make.push_back(renderer->GLVideoRender_GetOpenFlag());
    return std::make_unique<FakeSurface>(log);
  }

  SurfaceLog log;
  bool refuse = false;
  // Non-owning and set only after the renderer exists, since the factory has to be passed into the
  // renderer's creation first.
  IZVVideoRenderInterface_C* renderer = nullptr;
};

// Creates the renderer through the constructor that takes a surface factory; a null factory is
// allowed and gives the no-factory cases. EXPECT is used rather than ASSERT because this helper
// returns a value, so on failure the caller gets an empty pointer.
RendererPtr MakeRenderer(IZVRenderSurfaceFactory* factory) {
  RendererPtr renderer;
  EXPECT_EQ(CZVGLVideoRender_C_CreateWithSurfaces(nullptr, factory, renderer.OutPtr()), kZV_OK);
  return renderer;
}

// An I420 buffer laid out with the given strides; every sample of the
// picture holds a value from its plane, row and column, padding holds 0xEE.
struct Layout {
  int32_t width;
  int32_t height;
  int32_t y_stride;
  int32_t uv_stride;
};

// Truncated to 8 bits, so neighbouring samples and planes differ: Sample(1, 0, 0) is 71 and
// Sample(2, 1, 2) is 142 + 13 + 14 = 169.
uint8_t Sample(int plane, int32_t row, int32_t col) { return static_cast<uint8_t>(plane * 71 + row * 13 + col * 7); }

// Y rows start at 0, y_stride apart; U follows height Y rows and V follows height / 2 U rows. For
// {352, 288, 384, 200}: U at 384 * 288 = 110592, V at 110592 + 200 * 144 = 139392. Chroma sizes
// round down, so 35 x 17 gives 17 x 8 chroma: U at 595, V at 595 + 17 * 8 = 731.
std::vector<uint8_t> MakeBuffer(const Layout& l) {
  const size_t u_offset = static_cast<size_t>(l.y_stride) * l.height;
  const size_t v_offset = u_offset + static_cast<size_t>(l.uv_stride) * (l.height / 2);
  // Sized to end exactly at V's last row. Filled with 0xEE first, so the bytes between a row's
  // picture samples and the next stride stay 0xEE.
  std::vector<uint8_t> buffer(v_offset + static_cast<size_t>(l.uv_stride) * (l.height / 2), 0xEE);
  for (int32_t r = 0; r < l.height; ++r) {
    for (int32_t c = 0; c < l.width; ++c) buffer[static_cast<size_t>(r) * l.y_stride + c] = Sample(0, r, c);
  }
  for (int32_t r = 0; r < l.height / 2; ++r) {
    for (int32_t c = 0; c < l.width / 2; ++c) {
      buffer[u_offset + static_cast<size_t>(r) * l.uv_stride + c] = Sample(1, r, c);
      buffer[v_offset + static_cast<size_t>(r) * l.uv_stride + c] = Sample(2, r, c);
    }
  }
  return buffer;
}

// Whether a packed plane of the picture holds the samples MakeBuffer wrote.
bool PlaneMatches(const std::vector<uint8_t>& plane, int index, int32_t width, int32_t height) {
  // The size must be exactly width * height, so a plane that still carries stride padding fails
  // here before any sample is compared.
  if (plane.size() != static_cast<size_t>(width) * height) return false;
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t c = 0; c < width; ++c) {
      if (plane[static_cast<size_t>(r) * width + c] != Sample(index, r, c)) return false;
    }
  }
  return true;
}

// A renderer whose operations each leave a mark, so a call through a table
// slot shows which operation sits there.
ZV_COM_OBJ_INFO_ g_fake_info;
// Each override stores its own table slot number in mark, so the table-order test can tell which
// operation a slot reached.
class MarkingRenderer final : public ZVComponent<MarkingRenderer, IZVVideoRenderInterface_C> {
 public:
  MarkingRenderer() : ZVComponent(&g_fake_info, {IID_IUnknown}) {}
  void GLVideoRender_SetRect(int32_t, int32_t, int32_t, int32_t) override { mark = 6; }
  bool GLVideoRender_Open(void*, int32_t, int32_t) override { return (mark = 7) != 0; }
  int32_t GLVideoRender_RenderI420(const uint8_t*, uint8_t, int32_t, int32_t) override { return mark = 8; }
  int32_t GLVideoRender_RenderPlanes(const uint8_t*, const uint8_t*, const uint8_t*) override { return mark = 9; }
  bool GLVideoRender_OpenEx(void*, int32_t, int32_t) override { return (mark = 10) != 0; }
  bool GLVideoRender_IsOpen() override { return (mark = 11) != 0; }
  void GLVideoRender_Close() override { mark = 12; }
  uint8_t GLVideoRender_GetOpenFlag() override { return static_cast<uint8_t>(mark = 13); }
  int32_t mark = 0;

 private:
  friend class ZVComponent<MarkingRenderer, IZVVideoRenderInterface_C>;
  // With a private destructor and a friend base, only the component base can destroy the object,
  // so it has to be held through a ZVComPtr.
  ~MarkingRenderer() = default;
};

// Reads the object's first pointer-sized word as its function table and calls slots 6 to 13
// directly, passing the object as the first argument the way a C caller does. It then checks that
// the mark left behind equals the slot.
TEST(GLVideoRender, OperationsInTableOrder) {
  auto* renderer = new MarkingRenderer();
  // Adopt takes over the reference that new created, so the holder's release destroys the object.
  auto holder = ZVComPtr<IZVVideoRenderInterface_C>::Adopt(renderer);
  void* self = holder.get();
  void** table = nullptr;
  // memcpy reads the table pointer out of the object's first bytes without casting the object
  // pointer.
  std::memcpy(&table, self, sizeof(table));
  using SetRectFn = void (*)(void*, int32_t, int32_t, int32_t, int32_t);
  using OpenFn = bool (*)(void*, void*, int32_t, int32_t);
  using RenderI420Fn = int32_t (*)(void*, const uint8_t*, uint8_t, int32_t, int32_t);
  using RenderPlanesFn = int32_t (*)(void*, const uint8_t*, const uint8_t*, const uint8_t*);
  using BoolFn = bool (*)(void*);
  using VoidFn = void (*)(void*);
  using FlagFn = uint8_t (*)(void*);
  struct Row {
    const char* name;
    int slot;
    void (*call)(void* fn, void* self);
  };
  // The arguments are arbitrary, since MarkingRenderer ignores them; only the slot and the
  // function type matter.
  const Row rows[] = {
      {"GLVideoRender_SetRect", 6, [](void* fn, void* s) { reinterpret_cast<SetRectFn>(fn)(s, 0, 0, 1, 1); }},
      {"GLVideoRender_Open", 7, [](void* fn, void* s) { (void)reinterpret_cast<OpenFn>(fn)(s, nullptr, 2, 2); }},
      {"GLVideoRender_RenderI420", 8,
       [](void* fn, void* s) { (void)reinterpret_cast<RenderI420Fn>(fn)(s, nullptr, 0, 0, 0); }},
      {"GLVideoRender_RenderPlanes", 9,
       [](void* fn, void* s) { (void)reinterpret_cast<RenderPlanesFn>(fn)(s, nullptr, nullptr, nullptr); }},
      {"GLVideoRender_OpenEx", 10, [](void* fn, void* s) { (void)reinterpret_cast<OpenFn>(fn)(s, nullptr, 2, 2); }},
      {"GLVideoRender_IsOpen", 11, [](void* fn, void* s) { (void)reinterpret_cast<BoolFn>(fn)(s); }},
      {"GLVideoRender_Close", 12, [](void* fn, void* s) { reinterpret_cast<VoidFn>(fn)(s); }},
      {"GLVideoRender_GetOpenFlag", 13, [](void* fn, void* s) { (void)reinterpret_cast<FlagFn>(fn)(s); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Cleared before each call, so a slot that reached no marking operation leaves 0 and fails the
    // comparison.
    renderer->mark = 0;
    r.call(table[r.slot], self);
    EXPECT_EQ(renderer->mark, r.slot);
  }
}

// Goes through the manager: registers the built-in provider, creates by class id, and checks that
// the object's info is the very pointer the provider returns.
TEST(GLVideoRender, DescriptorInterfacesAndOptions) {
  // Registered and created as the SDK does: by class identifier.
  const ZVComBuiltInProvider row = CZVGLVideoRender_C_BuiltIn();
  EXPECT_EQ(row.clsid, CLSID_ZVOpenGLRender);
  auto registry = ZVComPtr<ZVComManagerInterface>::Adopt(ZVInitComManager_C());
  ASSERT_TRUE(registry);
  // RegisterBuiltIn answers 1 for this registration.
  ASSERT_EQ(registry->RegisterBuiltIn(row.clsid, row.create, row.info), 1);
  RendererPtr renderer;
  ASSERT_EQ(registry->CreateInstance(CLSID_ZVOpenGLRender, renderer.OutPtr()), kZV_OK);
  ASSERT_TRUE(renderer);
  const ZV_COM_OBJ_INFO_* info = renderer->GetComObjInfo();
  // Pointer equality: the object hands out the provider's own descriptor, not a copy.
  EXPECT_EQ(info, row.info());
  EXPECT_EQ(info->size, 304u);
  EXPECT_STREQ(info->name, "iOS OpenGL Video Render");
  EXPECT_EQ(info->category, 3u);
  EXPECT_EQ(info->version, 1u);
  // Both the base interface and the render class id are answered; the colour-space id below is
  // refused with kZV_E_NOINTERFACE.
  for (const GUID& id : {IID_IUnknown, CLSID_ZVOpenGLRender}) {
    ZVComPtr<IZVComObject> other;
    EXPECT_EQ(renderer->QueryInterface(id, other.OutPtr()), kZV_OK);
  }
  ZVComPtr<IZVComObject> other;
  EXPECT_EQ(renderer->QueryInterface(CLSID_ZVColorSpace, other.OutPtr()), kZV_E_NOINTERFACE);
  // Option 0 asks whether coded packets may be handed over undecoded: no.
  EXPECT_EQ(renderer->GetOption(0), 0);
  EXPECT_EQ(renderer->GetOption(1), 0);
}

// Each row gives the stride arguments passed to RenderI420 and the plane offsets worked out by
// hand. Stride arguments of 0 stand for packed strides, and a UV stride of 0 is taken as half the
// given Y stride. In the third row 192 / 2 = 96, so U sits at 192 * 144 = 27648 and V at 27648 +
// 96 * 72 = 34560.
TEST(GLVideoRender, PlanesAtTheirOffsets) {
  struct Row {
    const char* name;
    Layout layout;
    int32_t y_stride_arg;
    int32_t uv_stride_arg;
    size_t u_offset;
    size_t v_offset;
  };
  const Row rows[] = {
      {"strides 0 at 352 x 288", {352, 288, 352, 176}, 0, 0, 101376, 126720},
      {"padded strides", {352, 288, 384, 200}, 384, 200, 110592, 139392},
      {"UV stride 0 follows a padded Y stride", {176, 144, 192, 96}, 192, 0, 27648, 34560},
      {"odd size", {35, 17, 35, 17}, 35, 17, 595, 731},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeFactory factory;
    RendererPtr renderer = MakeRenderer(&factory);
    ASSERT_TRUE(renderer->GLVideoRender_Open(nullptr, r.layout.width, r.layout.height));
    const std::vector<uint8_t> buffer = MakeBuffer(r.layout);
    // The buffer is exactly as long as the layout, so a read past it shows
    // under AddressSanitizer.
    ASSERT_EQ(buffer[r.u_offset], Sample(1, 0, 0));
    ASSERT_EQ(buffer[r.v_offset], Sample(2, 0, 0));
    EXPECT_EQ(renderer->GLVideoRender_RenderI420(buffer.data(), 0, r.y_stride_arg, r.uv_stride_arg), 1);
    EXPECT_EQ(factory.log.pictures, 1);
    ZVRenderPicture picture;
    // The record hands back the latest picture copied out tightly packed, each plane exactly width
    // x height or half of that.
    ASSERT_TRUE(factory.log.records.at(0)->TakePicture(picture));
    EXPECT_TRUE(PlaneMatches(picture.y, 0, r.layout.width, r.layout.height));
    EXPECT_TRUE(PlaneMatches(picture.u, 1, r.layout.width / 2, r.layout.height / 2));
    EXPECT_TRUE(PlaneMatches(picture.v, 2, r.layout.width / 2, r.layout.height / 2));
  }
}

// RenderPlanes takes three plane pointers and no strides, so the planes must already be packed.
// With strides 64 and 32 MakeBuffer lays them out that way: U at 64 * 48 = 3072, V a further 32 *
// 24 = 768 on.
TEST(GLVideoRender, RenderPlanesTakesPackedPlanes) {
  FakeFactory factory;
  RendererPtr renderer = MakeRenderer(&factory);
  ASSERT_TRUE(renderer->GLVideoRender_Open(nullptr, 64, 48));
  const std::vector<uint8_t> buffer = MakeBuffer({64, 48, 64, 32});
  const uint8_t* u = buffer.data() + 64 * 48;
  EXPECT_EQ(renderer->GLVideoRender_RenderPlanes(buffer.data(), u, u + 32 * 24), 1);
  ZVRenderPicture picture;
  ASSERT_TRUE(factory.log.records.at(0)->TakePicture(picture));
  EXPECT_TRUE(PlaneMatches(picture.y, 0, 64, 48));
  EXPECT_TRUE(PlaneMatches(picture.u, 1, 32, 24));
  EXPECT_TRUE(PlaneMatches(picture.v, 2, 32, 24));
}

// GetOpenFlag reads 1 only inside MakeSurface during an OpenEx and 0 during a plain Open. It is
// back to 0 once either call returns, including an OpenEx the factory refused.
TEST(GLVideoRender, OpenExFlagHoldsOnlyWhileOpening) {
  struct Row {
    const char* name;
    bool ex;
    bool refuse;
    uint8_t flag_at_make;
  };
  const Row rows[] = {
      {"Open", false, false, 0},
      {"OpenEx", true, false, 1},
      {"OpenEx that fails", true, true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeFactory factory;
    factory.refuse = r.refuse;
    RendererPtr renderer = MakeRenderer(&factory);
    // Set after creation so MakeSurface can sample the flag during the Open below.
    factory.renderer = renderer.get();
    const bool opened =
        r.ex ? renderer->GLVideoRender_OpenEx(nullptr, 32, 32) : renderer->GLVideoRender_Open(nullptr, 32, 32);
    EXPECT_EQ(opened, !r.refuse);
    EXPECT_EQ(renderer->GLVideoRender_IsOpen(), !r.refuse);
    // A refused MakeSurface returns before sampling, so there is no entry to check in that row.
    if (!r.refuse) {
      ASSERT_EQ(factory.log.open_flag_at_make.size(), 1u);
      EXPECT_EQ(factory.log.open_flag_at_make[0], r.flag_at_make);
    }
    EXPECT_EQ(renderer->GLVideoRender_GetOpenFlag(), 0);
  }
}

// Four ways to end up without an open display. In each of them both render calls still return 1,
// but no picture, rectangle or copy reaches any surface or record.
TEST(GLVideoRender, NothingHandedOnWithoutAnOpenDisplay) {
  const std::vector<uint8_t> buffer = MakeBuffer({32, 32, 32, 16});
  struct Row {
    const char* name;
    bool with_factory;
    bool refuse;
    bool open;
    bool close;
  };
  const Row rows[] = {
      {"never opened", true, false, false, false},
      {"after Close", true, false, true, true},
      {"after an Open without a factory", false, false, true, false},
      {"after an Open the factory refused", true, true, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeFactory factory;
    factory.refuse = r.refuse;
    // Without a factory the local FakeFactory is never used, so its log stays empty and the record
    // loop below does nothing.
    RendererPtr renderer = MakeRenderer(r.with_factory ? &factory : nullptr);
    if (r.open) (void)renderer->GLVideoRender_Open(nullptr, 32, 32);
    if (r.close) renderer->GLVideoRender_Close();
    EXPECT_FALSE(renderer->GLVideoRender_IsOpen());
    EXPECT_EQ(renderer->GLVideoRender_RenderI420(buffer.data(), 0, 0, 0), 1);
    EXPECT_EQ(renderer->GLVideoRender_RenderPlanes(buffer.data(), buffer.data(), buffer.data()), 1);
    renderer->GLVideoRender_SetRect(0, 0, 10, 10);
    EXPECT_EQ(factory.log.pictures, 0);
    EXPECT_TRUE(factory.log.rects.empty());
    // Covers the after-Close row: the record made by the earlier Open must hold no picture from
    // the renders made after it was closed.
    for (const auto& record : factory.log.records) {
      ZVRenderPicture picture;
      EXPECT_FALSE(record->TakePicture(picture));
    }
  }
}

TEST(GLVideoRender, OpenWithoutFactoryFailsWithALogLine) {
  // The capture has to exist before the Open call for its line to be recorded.
  ZvLogCapture log;
  RendererPtr renderer = MakeRenderer(nullptr);
  EXPECT_FALSE(renderer->GLVideoRender_Open(nullptr, 352, 288));
  EXPECT_TRUE(log.Contains("GLVideoDisplay_Open: no render surface"));
}

// Sizes are checked before the factory is called, since made stays 0 for every refused row. 16384
// is accepted on a side and 16385 refused; negative sizes are refused too.
TEST(GLVideoRender, OpenRefusesSizesNoTextureTakes) {
  struct Row {
    const char* name;
    int32_t width;
    int32_t height;
    bool opens;
  };
  const Row rows[] = {
      {"negative width", -352, 288, false},
      {"negative height", 352, -1, false},
      {"wider than any texture", 16385, 16, false},
      {"largest side", 16384, 2, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeFactory factory;
    RendererPtr renderer = MakeRenderer(&factory);
    EXPECT_EQ(renderer->GLVideoRender_Open(nullptr, r.width, r.height), r.opens);
    EXPECT_EQ(factory.log.made, r.opens ? 1 : 0);
  }
}

// A Y stride of 32 and a UV stride of 16 are both narrower than the 64 x 48 picture and its 32 x
// 24 chroma. Each call still returns 1, but nothing is handed on.
TEST(GLVideoRender, ShortStridesAreRefused) {
  FakeFactory factory;
  RendererPtr renderer = MakeRenderer(&factory);
  ASSERT_TRUE(renderer->GLVideoRender_Open(nullptr, 64, 48));
  // A buffer of the open size read with rows shorter than the picture.
  const std::vector<uint8_t> buffer = MakeBuffer({64, 48, 64, 32});
  EXPECT_EQ(renderer->GLVideoRender_RenderI420(buffer.data(), 0, 32, 0), 1);
  EXPECT_EQ(renderer->GLVideoRender_RenderI420(buffer.data(), 0, 64, 16), 1);
  EXPECT_EQ(factory.log.pictures, 0);
}

// The record holds one picture slot: a second render overwrites the first, and a single
// TakePicture empties it.
TEST(GLVideoRender, NewestPictureWins) {
  FakeFactory factory;
  RendererPtr renderer = MakeRenderer(&factory);
  ASSERT_TRUE(renderer->GLVideoRender_Open(nullptr, 16, 16));
  std::vector<uint8_t> first(16 * 16 * 3 / 2, 10);
  std::vector<uint8_t> second(16 * 16 * 3 / 2, 20);
  EXPECT_EQ(renderer->GLVideoRender_RenderI420(first.data(), 0, 0, 0), 1);
  EXPECT_EQ(renderer->GLVideoRender_RenderI420(second.data(), 0, 0, 0), 1);
  ZVRenderPicture picture;
  ASSERT_TRUE(factory.log.records.at(0)->TakePicture(picture));
  EXPECT_EQ(picture.y, std::vector<uint8_t>(16 * 16, 20));
  EXPECT_EQ(picture.v, std::vector<uint8_t>(8 * 8, 20));
  EXPECT_FALSE(factory.log.records.at(0)->TakePicture(picture)) << "the first picture was replaced, not queued";
}

// While the surface reports that it takes no pictures, neither render path copies or signals. The
// first frame after it takes them again arrives complete.
TEST(GLVideoRender, ASurfaceThatTakesNoPicturesGetsNoneUntilItTakesThemAgain) {
  FakeFactory factory;
  RendererPtr renderer = MakeRenderer(&factory);
  ASSERT_TRUE(renderer->GLVideoRender_Open(nullptr, 64, 48));
  // Kept so the same record can be read before and after the switch.
  const std::shared_ptr<vout_display_sys_t_> record = factory.log.records.at(0);
  const std::vector<uint8_t> first(64 * 48 * 3 / 2, 10);
  const std::vector<uint8_t> second = MakeBuffer({64, 48, 64, 32});
  ZVRenderPicture picture;

  factory.log.takes_pictures = false;
  EXPECT_EQ(renderer->GLVideoRender_RenderI420(first.data(), 0, 0, 0), 1);
  EXPECT_EQ(renderer->GLVideoRender_RenderPlanes(first.data(), first.data(), first.data()), 1);
  EXPECT_EQ(factory.log.pictures, 0);
  EXPECT_FALSE(record->TakePicture(picture)) << "nothing was copied into the record";

  factory.log.takes_pictures = true;
  EXPECT_EQ(renderer->GLVideoRender_RenderI420(second.data(), 0, 0, 0), 1);
  EXPECT_EQ(factory.log.pictures, 1);
  ASSERT_TRUE(record->TakePicture(picture));
  EXPECT_TRUE(PlaneMatches(picture.y, 0, 64, 48));
  EXPECT_TRUE(PlaneMatches(picture.u, 1, 32, 24));
  EXPECT_TRUE(PlaneMatches(picture.v, 2, 32, 24));
}

// The four arguments are two corners, and the surface gets origin and size: 330 - 10 = 320 wide
// and 260 - 20 = 240 high.
TEST(GLVideoRender, SetRectGivesOriginAndSize) {
  FakeFactory factory;
  RendererPtr renderer = MakeRenderer(&factory);
  ASSERT_TRUE(renderer->GLVideoRender_Open(nullptr, 352, 288));
  renderer->GLVideoRender_SetRect(10, 20, 330, 260);
  ASSERT_EQ(factory.log.rects.size(), 1u);
  EXPECT_EQ(factory.log.rects[0].x, 10);
  EXPECT_EQ(factory.log.rects[0].y, 20);
  EXPECT_EQ(factory.log.rects[0].width, 320);
  EXPECT_EQ(factory.log.rects[0].height, 240);
}

// Close, a second Open and the last Release each mark the record closed exactly once and close its
// surface exactly once.
TEST(GLVideoRender, CloseReopenAndReleaseCloseTheRecord) {
  struct Row {
    const char* name;
    void (*end)(RendererPtr& renderer);
  };
  const Row rows[] = {
      {"Close", [](RendererPtr& r) { r->GLVideoRender_Close(); }},
      {"a new Open", [](RendererPtr& r) { (void)r->GLVideoRender_Open(nullptr, 8, 8); }},
      {"the last Release", [](RendererPtr& r) { r.reset(); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeFactory factory;
    RendererPtr renderer = MakeRenderer(&factory);
    ASSERT_TRUE(renderer->GLVideoRender_Open(nullptr, 16, 16));
    // This copy keeps the record readable after the last Release row destroys the renderer.
    const std::shared_ptr<vout_display_sys_t_> record = factory.log.records.at(0);
    EXPECT_EQ(record->closed.load(), 0);
    r.end(renderer);
    EXPECT_EQ(record->closed.load(), 1);
    EXPECT_EQ(factory.log.closes, 1);
  }
}

}  // namespace
