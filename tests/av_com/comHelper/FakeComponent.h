// A minimal component for tests of the component model and the registry.
#pragma once

#include <atomic>
#include <cstdint>

#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVComManagerInterface.h"

// Identifiers outside the system's table.
inline constexpr GUID CLSID_FakeA = {0x0FA4E001, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr GUID CLSID_FakeB = {0x0FA4E002, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

// One own operation, so that a test can find it at slot 6.
class IFakeInterface : public IZVComObject {
 public:
  virtual int32_t Own(int32_t x) = 0;

 protected:
  ~IFakeInterface() = default;
};

class FakeComponent final : public ZVComponent<FakeComponent, IFakeInterface> {
 public:
  explicit FakeComponent(const GUID& clsid, int32_t tag = 0) : ZVComponent(Info(), {IID_IUnknown, clsid}), tag_(tag) {
    live.fetch_add(1);
  }
  int32_t Own(int32_t x) override { return x + tag_; }
  int32_t tag() const { return tag_; }

  static const ZV_COM_OBJ_INFO_* Info() {
    static const ZV_COM_OBJ_INFO_ info = [] {
      ZV_COM_OBJ_INFO_ i;
      ZVFillComObjInfo(&i, CLSID_FakeA, "Fake component", kZVCatGeneral, 1);
      return i;
    }();
    return &info;
  }

  // Objects alive; tests reset it and read it after releasing.
  static inline std::atomic<int> live{0};

 private:
  friend class ZVComponent<FakeComponent, IFakeInterface>;
  ~FakeComponent() { live.fetch_sub(1); }
  int32_t tag_;
};

// Create functions of the registry's form.
inline ZVHRESULT FakeCreateTag1(ZVComManagerInterface*, const GUID& clsid, void** out) {
  *out = static_cast<IFakeInterface*>(new FakeComponent(clsid, 1));
  return kZV_OK;
}
inline ZVHRESULT FakeCreateTag2(ZVComManagerInterface*, const GUID& clsid, void** out) {
  *out = static_cast<IFakeInterface*>(new FakeComponent(clsid, 2));
  return kZV_OK;
}
// Reports success but makes nothing: the registry must look at *out only.
inline ZVHRESULT FakeCreateNothing(ZVComManagerInterface*, const GUID&, void** out) {
  *out = nullptr;
  return kZV_OK;
}
inline const ZV_COM_OBJ_INFO_* FakeInfo() { return FakeComponent::Info(); }
