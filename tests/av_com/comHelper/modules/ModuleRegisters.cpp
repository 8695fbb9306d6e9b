// A component library that registers two classes.  Its objects count with
// the host's global component mutex: the host exports ZVComAddRef and
// ZVComReleaseRef, which this library leaves undefined.
#include "av_com/comHelper/ZVComManagerInterface.h"
#include "tests/av_com/comHelper/modules/ModuleIds.h"

namespace {

class ModuleObject final : public ZVComponent<ModuleObject, IZVComObject> {
 public:
  explicit ModuleObject(const GUID& clsid) : ZVComponent(Info(), {IID_IUnknown, clsid}) {}

  static const ZV_COM_OBJ_INFO_* Info() { return &info_; }
  static ZV_COM_OBJ_INFO_ info_;

 private:
  friend class ZVComponent<ModuleObject, IZVComObject>;
  ~ModuleObject() = default;
};

ZV_COM_OBJ_INFO_ ModuleObject::info_ = {
    sizeof(ZV_COM_OBJ_INFO_), CLSID_ModuleFirst, "Module component", kZVCatGeneral, 1, {}};

ZVHRESULT Create(ZVComManagerInterface*, const GUID& clsid, void** out) {
  *out = new ModuleObject(clsid);
  return kZV_OK;
}

const ZV_COM_OBJ_INFO_* GetInfo() { return ModuleObject::Info(); }

}  // namespace

extern "C" __attribute__((visibility("default"))) void reg_com_manager_c(ZVComManagerInterface* registry,
                                                                         ZVComModuleRecord* module) {
  (void)registry->RegisterComponent(CLSID_ModuleFirst, &Create, &GetInfo, module);
  (void)registry->RegisterComponent(CLSID_ModuleSecond, &Create, &GetInfo, module);
}
