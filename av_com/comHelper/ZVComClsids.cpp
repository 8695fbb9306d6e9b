/*
 * Looks a class identifier up by a linear scan of kZVComClassTable, where the first match wins,
 * and fills descriptors from that row.
 */
#include "av_com/comHelper/ZVComClsids.h"

const ZVComClassInfo* ZVFindComClass(const GUID& clsid) {
  for (const ZVComClassInfo& c : kZVComClassTable) {
    if (c.clsid == clsid) return &c;
  }
  return nullptr;
}

bool ZVFillComObjInfoFromTable(ZV_COM_OBJ_INFO_* info, const GUID& clsid) {
  const ZVComClassInfo* c = ZVFindComClass(clsid);
  if (c == nullptr || info == nullptr) return false;
  ZVFillComObjInfo(info, c->clsid, c->name, c->category, c->version);
  return true;
}
