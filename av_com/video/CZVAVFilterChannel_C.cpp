/*
 * Keeps an ordered list of filter objects and passes each incoming frame through the enabled ones,
 * under one lock shared by all methods. Each filter's output replaces the current frame, so later
 * filters see earlier results. The channel holds one reference on every listed filter. That
 * reference is dropped outside the lock, on removal or when the channel is destroyed. Creation and
 * class information are exposed through the built-in provider record.
 */
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/video/ZVAVFilterInterface.h"

namespace {

const ZV_COM_OBJ_INFO_* FilterChannelInfo() {
  static const ZV_COM_OBJ_INFO_ info = [] {
    ZV_COM_OBJ_INFO_ i;
    ZVFillComObjInfo(&i, CLSID_ZVAVFilterChannel, "AVFilter channel", kZVCatGeneral, 1);
    return i;
  }();
  return &info;
}

class CZVAVFilterChannel_C final : public ZVComponent<CZVAVFilterChannel_C, IZVAVFilterChannelInterface_C> {
 public:
  explicit CZVAVFilterChannel_C(ZVComManagerInterface* registry)
      : ZVComponent(FilterChannelInfo(), {IID_IUnknown, CLSID_ZVAVFilterChannel}),
        frame_manager_(registry != nullptr ? registry->GetAVFrameManager() : nullptr) {}

  int64_t AddFilter(IZVAVFilterInterface_C* filter, int32_t position) override {
    if (filter == nullptr) return 0;
    std::scoped_lock lock(lock_);
    // A negative or past-the-end position appends; with three filters, position 5 adds at index 3.
    if (position < 0 || position >= filters_.GetSize()) {
      filters_.Add(filter, 0);
    } else {
      filters_.InsertAt(position, filter, 0);
    }
    // This reference is owned by the channel and is released by RemoveFilter, RemoveAll or the
    // destructor.
    return filter->AddRef();
  }

  void RemoveFilter(IZVAVFilterInterface_C* filter) override {
    IZVAVFilterInterface_C* removed = nullptr;
    {
      std::scoped_lock lock(lock_);
      for (int i = 0; i < filters_.GetSize(); ++i) {
        // Only the first matching entry is removed, so a filter added twice needs two calls.
        if (filters_.GetAt(i) == filter) {
          removed = filter;
          filters_.RemoveAt(i);
          break;
        }
      }
    }
    // Releasing after the lock is dropped keeps a filter's teardown from running while the channel
    // lock is held.
    if (removed != nullptr) removed->Release();
  }

  void RemoveAll() override {
    std::vector<IZVAVFilterInterface_C*> removed;
    {
      std::scoped_lock lock(lock_);
      for (int i = 0; i < filters_.GetSize(); ++i) {
        removed.push_back(static_cast<IZVAVFilterInterface_C*>(filters_.GetAt(i)));
      }
      filters_.RemoveAll();
    }
    for (IZVAVFilterInterface_C* f : removed) f->Release();
  }

  IZVAVFrameInterface_C* Filter(IZVAVFrameInterface_C* frame) override {
    if (frame == nullptr) return nullptr;
    // The extra reference makes the returned frame the caller's to release, even when no filter
    // replaces it; each replaced frame gives that reference back.
    frame->AddRef();
    IZVAVFrameInterface_C* current = frame;
    std::vector<std::string> refused;
    {
      std::scoped_lock lock(lock_);
      for (int i = 0; i < filters_.GetSize(); ++i) {
        auto* filter = static_cast<IZVAVFilterInterface_C*>(filters_.GetAt(i));
        if (filter->IsEnabled() == 0) continue;
        IZVAVFrameInterface_C* result = filter->Process(current);
        if (result != nullptr) {
          current->Release();
          current = result;
        } else {
          const ZV_COM_OBJ_INFO_* info = filter->GetComObjInfo();
          refused.emplace_back(info != nullptr ? info->name : "");
        }
      }
    }
    for (const std::string& name : refused) ZVLog_Printf(0, "Filter:%s process failed!!\n", name.c_str());
    return current;
  }

 private:
  friend class ZVComponent<CZVAVFilterChannel_C, IZVAVFilterChannelInterface_C>;
  ~CZVAVFilterChannel_C() { RemoveAll(); }

  CZOvaPtrArray_C filters_;
  // Shared, not owned: the registry's frame manager.
  IZVAVFrameManagerInterface_C* frame_manager_;
  CZVLocker_C lock_;
};

}  // namespace

ZVHRESULT CZVAVFilterChannel_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  auto* object = new (std::nothrow) CZVAVFilterChannel_C(registry);
  *out = static_cast<IZVAVFilterChannelInterface_C*>(object);
  return object != nullptr ? kZV_OK : kZV_NOT_REGISTERED;
}

const ZV_COM_OBJ_INFO_* CZVAVFilterChannel_GetComObjInfo() { return FilterChannelInfo(); }

ZVComBuiltInProvider CZVAVFilterChannel_BuiltIn() {
  return {CLSID_ZVAVFilterChannel, CZVAVFilterChannel_CreateInstance, CZVAVFilterChannel_GetComObjInfo};
}
