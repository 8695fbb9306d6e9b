// A registry made from built-in rows with the shared frame manager made and
// handed to it, as the SDK core sets it up at start-up, for tests of the
// components that take frames from it.
#pragma once

#include <initializer_list>
#include <vector>

#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/video/ZVAVFrameInterface.h"

class ZvFrameComEnv {
 public:
  // rows: the built-in classes after the frame manager, in their order.
  explicit ZvFrameComEnv(std::initializer_list<ZVComBuiltInProvider> rows = {}) {
    std::vector<ZVComBuiltInProvider> all{CZVAVFrameManager_C_BuiltIn()};
    all.insert(all.end(), rows.begin(), rows.end());
    registry_ = ZVComPtr<ZVComManagerInterface>::Adopt(ZVInitComManager_C(all.data(), all.size()));
    (void)registry_->CreateInstance(CLSID_ZVAVFrameManager, frames_.OutPtr());
    frames_->SetComManager(registry_.get());
    registry_->SetAVFrameManager(frames_.get());
  }
  ~ZvFrameComEnv() { registry_->SetAVFrameManager(nullptr); }
  ZvFrameComEnv(const ZvFrameComEnv&) = delete;
  ZvFrameComEnv& operator=(const ZvFrameComEnv&) = delete;

  ZVComManagerInterface* registry() const { return registry_.get(); }
  IZVAVFrameManagerInterface_C* frames() const { return frames_.get(); }

  // A new object by class identifier, or null.
  template <class T>
  ZVComPtr<T> Create(const GUID& clsid) const {
    ZVComPtr<T> p;
    (void)registry_->CreateInstance(clsid, p.OutPtr());
    return p;
  }

 private:
  ZVComPtr<ZVComManagerInterface> registry_;
  ZVComPtr<IZVAVFrameManagerInterface_C> frames_;
};
