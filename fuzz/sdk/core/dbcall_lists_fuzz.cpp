// The three DB-call answer readers (groups, users, gatekeepers) on arbitrary
// text, against one record whose lists they fill and empty.
#include <cstddef>
#include <cstdint>
#include <string>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalDirectory.h"

namespace {

// One record is built on the first call and kept for the whole run, so the group, user and
// gatekeeper lists that one input fills are the lists the next input's readers find and empty; all
// three are created ascending-sorted.
CGlobal* Record() {
  static CGlobal* g = [] {
    auto* r = new CGlobal();
    r->param = ZVMParam_Create();
    r->status = ZVMStatus_Create();
    r->status->MyUserInfo.dwUserID = 7;
    r->groups = new CZOvaPtrArray_C(kZVSortAscending);
    r->user_groups = new CZOvaPtrArray_C(kZVSortAscending);
    r->gatekeepers = new CZOvaPtrArray_C(kZVSortAscending);
    return r;
  }();
  return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte only selects the reader (data[0] % 3; for example, 4 selects the user list);
  // the readers get c_str(), so text after an embedded zero byte never reaches them.
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  CGlobal* g = Record();
  switch (data[0] % 3) {
    case 0:
      (void)CGlobal_DBCallBack_GetGroupList(g, text.c_str());
      break;
    case 1:
      (void)CGlobal_DBCallBack_GetUserList(g, text.c_str());
      break;
    default:
      (void)CGlobal_DBCallBack_GetGKList(g, text.c_str());
      break;
  }
  return 0;
}
