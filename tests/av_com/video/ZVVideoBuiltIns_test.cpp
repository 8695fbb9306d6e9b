/*
 * Builds a registry from the four video built-ins and checks where they land among its entries and
 * what each created object reports. It then wires the frame manager to the registry both ways, as
 * start-up does. It shows that the colour space is one shared instance, and converts a white
 * picture into a frame taken from that manager.
 */
#include <gtest/gtest.h>

#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/video/CZVAVFrameManager_C.h"
#include "av_com/video/ZVAVFilterInterface.h"
#include "av_com/video/ZVColorSpace.h"
#include "ComHelperTestHooks.h"

namespace {

// The video folder's four built-ins, as the SDK core hands them to the
// registry.
std::vector<ZVComBuiltInProvider> VideoProviders() {
  // The providers are listed in a different order from the one the registry ends up with, so the
  // order check shows that the registry imposes its own order.
  return {ZVColorSpace_BuiltIn(), CZVDeInterlace_BuiltIn(), CZVAVFilterChannel_BuiltIn(),
          CZVAVFrameManager_C_BuiltIn()};
}

TEST(ZVVideoBuiltIns, RegisterInTheirFixedPlaces) {
  const auto providers = VideoProviders();
  auto registry = ZVComPtr<ZVComManagerInterface>::Adopt(ZVInitComManager_C(providers.data(), providers.size()));
  ASSERT_TRUE(registry);
  auto* impl = static_cast<CZVComManager_C*>(registry.get());
  // Order among the registered classes follows the fixed built-in order.
  std::vector<GUID> video_order;
  // Other classes the registry may hold are filtered out, so only the relative order of these four
  // is compared.
  for (size_t i = 0; i < ComHelperTestHooks::EntryCount(*impl); ++i) {
    const GUID id = ComHelperTestHooks::EntryClsid(*impl, i);
    if (id == CLSID_ZVAVFrameManager || id == CLSID_ZVColorSpace || id == CLSID_ZVAVFilterChannel ||
        id == CLSID_ZVDeInterlace) {
      video_order.push_back(id);
    }
  }
  const std::vector<GUID> expected = {CLSID_ZVAVFrameManager, CLSID_ZVColorSpace, CLSID_ZVAVFilterChannel,
                                      CLSID_ZVDeInterlace};
  ASSERT_EQ(video_order.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(video_order[i] == expected[i]) << i;

  struct Row {
    const char* name;
    GUID clsid;
    uint32_t category;
  };
  const Row rows[] = {
      {"ZV AVFrame manager", CLSID_ZVAVFrameManager, 8},
      {"zVVideo ColorSpace", CLSID_ZVColorSpace, 1},
      {"AVFilter channel", CLSID_ZVAVFilterChannel, 8},
      {"zVVideo DeInterlace", CLSID_ZVDeInterlace, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVComPtr<IZVComObject> object;
    ASSERT_EQ(registry->CreateInstance(r.clsid, object.OutPtr()), kZV_OK);
    ASSERT_TRUE(object);
    const ZV_COM_OBJ_INFO_* info = object->GetComObjInfo();
    EXPECT_STREQ(info->name, r.name);
    EXPECT_EQ(info->clsid, r.clsid);
    EXPECT_EQ(info->category, r.category);
    EXPECT_EQ(info->version, 1u);
    // All four report the same version and info size; only name, clsid and category differ.
    EXPECT_EQ(info->size, 304u);
  }
}

TEST(ZVVideoBuiltIns, SharedFrameManagerAndColourSpace) {
  const auto providers = VideoProviders();
  auto registry = ZVComPtr<ZVComManagerInterface>::Adopt(ZVInitComManager_C(providers.data(), providers.size()));
  ASSERT_TRUE(registry);
  // As the SDK core does at start-up.
  ZVComPtr<IZVAVFrameManagerInterface_C> manager;
  ASSERT_EQ(registry->CreateInstance(CLSID_ZVAVFrameManager, manager.OutPtr()), kZV_OK);
  manager->SetComManager(registry.get());
  manager->SetPoolParam(3, 2000);
  // The link is set both ways: the manager holds the registry and the registry holds the manager.
  registry->SetAVFrameManager(manager.get());
  EXPECT_EQ(manager->GetComManager(), registry.get());

  ZVComPtr<IZVColorSpaceInterface_C> first;
  ZVComPtr<IZVColorSpaceInterface_C> second;
  ASSERT_EQ(registry->CreateInstance(CLSID_ZVColorSpace, first.OutPtr()), kZV_OK);
  ASSERT_EQ(registry->CreateInstance(CLSID_ZVColorSpace, second.OutPtr()), kZV_OK);
  // A second CreateInstance returns the same object, not a new one.
  EXPECT_EQ(first.get(), second.get());

  // A frame from the shared manager converted by the shared colour space.
  auto frame = ZVComPtr<IZVAVFrameInterface_C>::Adopt(manager->GetVideoFrame(16, 8, kZVCspI420, 0, 0));
  ASSERT_TRUE(frame);
  std::vector<uint8_t> white(16 * 8 * 4, 255);
  const ZV_VIDEO_FORMAT_* fmt = frame->GetVideoFormat();
  uint8_t* y = frame->GetData();
  // The planes sit back to back in the frame's buffer: U follows a Y plane of y_stride times
  // height bytes, and V follows a U plane of uv_stride times half the height.
  uint8_t* u = y + fmt->y_stride * fmt->height;
  uint8_t* v = u + fmt->uv_stride * (fmt->height / 2);
  // White input becomes luma 235 with neutral chroma 128, checked at the first sample of each
  // plane.
  EXPECT_EQ(first->Input(white.data(), 16, 0, y, u, v, fmt->y_stride, fmt->uv_stride, 16, 8, kZVCspBGRA), 1);
  EXPECT_EQ(y[0], 235);
  EXPECT_EQ(u[0], 128);
  EXPECT_EQ(v[0], 128);
  // Clears the registry's frame manager before the test's references go out of scope.
  registry->SetAVFrameManager(nullptr);
}

}  // namespace
